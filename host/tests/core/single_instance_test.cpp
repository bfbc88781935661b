/*
 * Tests the single-instance channel. A later launch passes its URLs to the first launch over a
 * Unix socket kept in a 0700 directory. The frame is a magic prefix, a 4-byte URL count, then a
 * 4-byte length before each URL, checked by encode_launch and LaunchDecoder. InstanceServer::claim
 * makes the process primary or secondary. hand_over_launch connects and sends, while the primary
 * accepts and feeds bytes to a LaunchConnection until it reports Done or Invalid. serve_one plays
 * the primary's event loop on a worker thread, so the handover and the serving run at once.
 */
#include "core/single_instance.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <future>
#include <memory>

namespace wendro {
namespace {

namespace fs = std::filesystem;
using Status = LaunchDecoder::Status;
using namespace std::chrono_literals;

// Big-endian four bytes, the same layout as the count and length fields in the hand-built frames
// below; 10 gives bytes 00 00 00 0A.
std::string u32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// Each single byte except the last must report NeedMore, so the decoder buffers across partial
// reads and finishes only on the final byte. The third list holds a NUL, a newline, 0xFF and an
// empty URL, which works only because URLs are framed by length rather than split on a delimiter.
TEST(LaunchProtocolTest, RoundTripsWholeAndByteByByte) {
  const std::vector<std::vector<std::string>> lists = {
      {}, {"wendro://c/123"}, {"wendro://a", std::string("x\0\n\xFFy", 5), ""}};
  for (const auto& urls : lists) {
    std::string wire = encode_launch(urls);
    LaunchDecoder whole;
    EXPECT_EQ(whole.feed(wire), Status::Done);
    EXPECT_EQ(whole.urls(), urls);
    LaunchDecoder bytes;
    for (std::size_t i = 0; i + 1 < wire.size(); ++i) {
      ASSERT_EQ(bytes.feed(wire.substr(i, 1)), Status::NeedMore) << i;
    }
    EXPECT_EQ(bytes.feed(wire.substr(wire.size() - 1)), Status::Done);
    EXPECT_EQ(bytes.urls(), urls);
  }
}

// The over-long URL is dropped and the list is cut to kMaxLaunchUrls, so the encoder produces a
// frame the decoder accepts.
TEST(LaunchProtocolTest, OversizedUrlsAreLeftOutWhenEncoding) {
  std::vector<std::string> urls(kMaxLaunchUrls + 5, "wendro://c/1");
  urls[0] = std::string(kMaxLaunchUrlBytes + 1, 'a');
  LaunchDecoder d;
  ASSERT_EQ(d.feed(encode_launch(urls)), Status::Done);
  EXPECT_EQ(d.urls().size(), kMaxLaunchUrls);
}

TEST(LaunchProtocolTest, GarbageIsRefused) {
  const std::string magic(kLaunchMagic);
  struct Case {
    const char* what;
    std::string bytes;
    Status status;
  };
  // A count over kMaxLaunchUrls or a length over kMaxLaunchUrlBytes is refused as soon as its
  // header field arrives, without waiting for data. A correct but short prefix is only NeedMore.
  // The endless case sends more than kMaxLaunchBytes in total and is refused.
  const Case cases[] = {
      {"http request", "GET / HTTP/1.1\r\n\r\n", Status::Invalid},
      {"first byte wrong", "X", Status::Invalid},
      {"magic prefix only", magic.substr(0, 5), Status::NeedMore},
      {"too many urls", magic + u32(kMaxLaunchUrls + 1), Status::Invalid},
      {"url too long", magic + u32(1) + u32(kMaxLaunchUrlBytes + 1), Status::Invalid},
      {"length without bytes", magic + u32(1) + u32(10) + "abc", Status::NeedMore},
      {"trailing bytes", encode_launch({"wendro://c/1"}) + "x", Status::Invalid},
      {"endless stream", magic + u32(1) + u32(8000) + std::string(kMaxLaunchBytes, 'a'),
       Status::Invalid},
  };
  for (const auto& c : cases) {
    LaunchDecoder d;
    EXPECT_EQ(d.feed(c.bytes), c.status) << c.what;
  }
  // After Done, any further byte is Invalid; a decoder takes one frame only.
  LaunchDecoder after_done;
  after_done.feed(encode_launch({"wendro://c/1"}));
  EXPECT_EQ(after_done.feed("more"), Status::Invalid);
}

class SingleInstanceTest : public testing::Test {
 protected:
  void SetUp() override {
    // Short: socket addresses hold about a hundred bytes.
    static int n = 0;
    // The static counter gives each test in this process its own folder.
    dir_ = fs::path("/tmp") / ("wsi-" + std::to_string(getpid()) + "-" + std::to_string(++n)) /
           "com.wendro.desktop";
    fs::remove_all(dir_.parent_path());
    fs::create_directories(dir_.parent_path());
  }
  void TearDown() override { fs::remove_all(dir_.parent_path()); }

  // Serves one launch connection the way the host's event loop does, on another thread.
  static std::future<std::optional<std::vector<std::string>>> serve_one(InstanceServer& server) {
    return std::async(std::launch::async, [&server]() -> std::optional<std::vector<std::string>> {
      std::unique_ptr<LaunchConnection> conn;
      auto deadline = std::chrono::steady_clock::now() + 5s;
      while (std::chrono::steady_clock::now() < deadline) {
        // Until a connection exists the poll watches the listening socket, then the connection.
        // The 50 ms wait lets the 5 s deadline end the loop when nothing arrives.
        pollfd p{conn ? conn->fd() : server.listen_fd(), POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) {
          continue;
        }
        if (!conn) {
          // A negative fd from accept_connection, for example when the peer is refused, just goes
          // back to polling.
          int fd = server.accept_connection();
          if (fd >= 0) {
            conn = std::make_unique<LaunchConnection>(fd);
          }
          continue;
        }
        Status s = conn->on_readable();
        if (s == Status::Done) {
          return conn->urls();
        }
        if (s == Status::Invalid) {
          return std::nullopt;
        }
      }
      return std::nullopt;
    });
  }

  fs::path dir_;
};

TEST_F(SingleInstanceTest, FirstClaimsLaterFindsItAndHandsOver) {
  auto first = InstanceServer::claim(dir_);
  // error() is printed only when the claim is not primary, to show why.
  ASSERT_EQ(first.role(), InstanceServer::Role::Primary) << first.error();
  EXPECT_EQ(InstanceServer::claim(dir_).role(), InstanceServer::Role::Secondary);

  // The directory must be exactly 0700, and the socket file must carry no group or other
  // permission bits.
  struct stat st {};
  ASSERT_EQ(::stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir_ / "instance.sock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0077, 0u);

  auto served = serve_one(first);
  // The handover must complete within 3 s, and the primary must receive the list unchanged,
  // including the non-app URL.
  EXPECT_TRUE(hand_over_launch(dir_, {"wendro://c/123", "mailto:x@y"}, 3s));
  EXPECT_EQ(served.get(), (std::vector<std::string>{"wendro://c/123", "mailto:x@y"}));
}

TEST_F(SingleInstanceTest, GarbageWriterIsDroppedAndTheNextLaunchStillGetsThrough) {
  auto server = InstanceServer::claim(dir_);
  ASSERT_EQ(server.role(), InstanceServer::Role::Primary);
  auto served = serve_one(server);
  // A raw client sends an HTTP request instead of a frame. The server drops it without replying,
  // and a fresh serve_one then takes a real handover, so one bad client does not block later
  // launches.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (dir_ / "instance.sock").c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_GT(::send(fd, "GET / HTTP/1.1\r\n\r\n", 18, MSG_NOSIGNAL), 0);
  EXPECT_EQ(served.get(), std::nullopt);
  char buf[4];
  // recv returns 0 or -1 here, meaning the server closed the connection or sent nothing back.
  EXPECT_LE(::recv(fd, buf, sizeof buf, 0), 0) << "no ack for garbage";
  ::close(fd);

  served = serve_one(server);
  EXPECT_TRUE(hand_over_launch(dir_, {"wendro://c/9"}, 3s));
  EXPECT_EQ(served.get(), std::vector<std::string>{"wendro://c/9"});
}

// Two kinds of leftover sit at the socket path: a socket file with no listener behind it, and a
// plain file. In both, a handover fails within its short timeout, and claim still becomes primary
// at the same path, so the later handover succeeds.
TEST_F(SingleInstanceTest, LeftoversOfACrashNeverBlockTheNextStart) {
  for (bool leave_socket : {true, false}) {
    fs::create_directories(dir_);
    fs::path sock = dir_ / "instance.sock";
    fs::remove(sock);
    if (leave_socket) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, sock.c_str());
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ::close(fd);  // a dead listener's file stays behind
    } else {
      std::ofstream(sock) << "junk";
    }
    EXPECT_FALSE(hand_over_launch(dir_, {"wendro://c/1"}, 100ms));
    auto server = InstanceServer::claim(dir_);
    ASSERT_EQ(server.role(), InstanceServer::Role::Primary) << server.error();
    auto served = serve_one(server);
    EXPECT_TRUE(hand_over_launch(dir_, {"wendro://c/1"}, 3s));
    EXPECT_TRUE(served.get());
  }
  {
    // The scoped server is destroyed at the closing brace, and the check below requires that to
    // remove the socket file.
    auto gone = InstanceServer::claim(dir_);
    ASSERT_EQ(gone.role(), InstanceServer::Role::Primary);
  }
  EXPECT_FALSE(fs::exists(dir_ / "instance.sock")) << "a clean exit removes the socket";
  EXPECT_EQ(InstanceServer::claim(dir_).role(), InstanceServer::Role::Primary);
}

// instance_directory uses the given runtime folder only when it is absolute and owner-only, else a
// per-user folder in /tmp named by the effective uid. prepare_private_directory tightens a loose
// folder to owner-only but returns an error for a symlink or a regular file.
TEST_F(SingleInstanceTest, DirectoryRules) {
  fs::path open_dir = dir_.parent_path() / "open";
  fs::create_directories(open_dir);
  fs::permissions(open_dir, fs::perms::all);
  fs::path private_dir = dir_.parent_path() / "private";
  fs::create_directories(private_dir);
  fs::permissions(private_dir, fs::perms::owner_all);
  std::string tmp_fallback = "/tmp/com.wendro.desktop-" + std::to_string(geteuid());

  EXPECT_EQ(instance_directory(private_dir.string()), private_dir / "com.wendro.desktop");
  EXPECT_EQ(instance_directory(std::nullopt), tmp_fallback);
  EXPECT_EQ(instance_directory(""), tmp_fallback);
  EXPECT_EQ(instance_directory("relative/run"), tmp_fallback);
  EXPECT_EQ(instance_directory(open_dir.string()), tmp_fallback);

  fs::path loose = dir_.parent_path() / "loose";
  fs::create_directories(loose);
  fs::permissions(loose, fs::perms::all);
  EXPECT_EQ(prepare_private_directory(loose), std::nullopt);
  EXPECT_EQ(fs::status(loose).permissions(), fs::perms::owner_all) << "tightened";
  fs::create_directory_symlink(private_dir, dir_.parent_path() / "link");
  EXPECT_NE(prepare_private_directory(dir_.parent_path() / "link"), std::nullopt);
  std::ofstream(dir_.parent_path() / "file") << "x";
  EXPECT_NE(prepare_private_directory(dir_.parent_path() / "file"), std::nullopt);
}

// Another user must not reach the channel: the folder shuts them out, and a connection from
// them on any socket is refused by its credentials.
TEST_F(SingleInstanceTest, AnotherUserCannotHandOver) {
  // Switching to uid and gid 65534 requires root, so the test is skipped otherwise.
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as another user";
  }
  auto server = InstanceServer::claim(dir_);
  ASSERT_EQ(server.role(), InstanceServer::Role::Primary);
  // Opening the parent to everyone leaves only the instance directory's own 0700 mode between the
  // other user and the socket.
  fs::permissions(dir_.parent_path(), fs::perms::all);

  // A socket anyone may connect to, so the parent can check that peer_is_same_user rejects the
  // other user on credentials alone.
  fs::path public_sock = dir_.parent_path() / "public.sock";
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un pub{};
  pub.sun_family = AF_UNIX;
  std::strcpy(pub.sun_path, public_sock.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&pub), sizeof pub), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ::chmod(public_sock.c_str(), 0777);

  pid_t child = ::fork();
  // Child exit codes: 3 if dropping privileges failed, 1 if it reached the instance socket by
  // connect or handover, 0 if it was kept out but reached the public socket, 2 if it reached
  // neither.
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
      ::_exit(3);
    }
    sockaddr_un own{};
    own.sun_family = AF_UNIX;
    std::strcpy(own.sun_path, (dir_ / "instance.sock").c_str());
    int probe = ::socket(AF_UNIX, SOCK_STREAM, 0);
    bool handed = ::connect(probe, reinterpret_cast<sockaddr*>(&own), sizeof own) == 0 ||
                  hand_over_launch(dir_, {"wendro://c/1"}, 200ms);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    bool reached_public = ::connect(fd, reinterpret_cast<sockaddr*>(&pub), sizeof pub) == 0;
    ::_exit(handed ? 1 : reached_public ? 0 : 2);
  }
  // accept blocks until the child connects to the public socket.
  int fd = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(peer_is_same_user(fd));
  ::close(fd);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reached the channel as another user; 2/3: setup failed";
  // No launch connection reached the instance socket, so accept_connection gives -1.
  EXPECT_EQ(server.accept_connection(), -1);
  ::close(listener);
}

}  // namespace
}  // namespace wendro
