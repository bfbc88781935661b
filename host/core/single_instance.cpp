/*
 * Keeps one running copy per user with a flock'd lock file and a Unix stream socket in a private
 * per-user directory. InstanceServer::claim lets the lock decide the role, and only a Primary
 * binds the socket. A Secondary calls hand_over_launch, which encodes its URLs with encode_launch
 * and waits for the ack. The Primary watches listen_fd, takes peers with accept_connection and
 * wraps each in a LaunchConnection. Its on_readable feeds a LaunchDecoder that reassembles the
 * message across partial reads.
 */
#include "core/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "core/identity.h"

namespace wendro {
namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";

// Appends v in big-endian order: 300 becomes the bytes 00 00 01 2C.
void put_u32(std::string& out, std::uint32_t v) {
  out += static_cast<char>((v >> 24) & 0xFF);
  out += static_cast<char>((v >> 16) & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

// Callers check that at + 4 fits in the input before calling.
std::uint32_t get_u32(std::string_view in, std::size_t at) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i]));
  };
  return (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
}

// sun_path must also hold the terminating NUL, so a path whose length equals the array size is
// refused.
bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.size() >= sizeof addr.sun_path) {
    return false;
  }
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}

// lstat makes a symlink fail S_ISDIR instead of being followed. Only group and other write bits
// are rejected: mode 0755 passes, 0775 does not.
bool directory_is_private_and_ours(const std::string& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 0022) == 0;
}

// MSG_NOSIGNAL turns a closed peer into a failed send instead of SIGPIPE. An SO_SNDTIMEO timeout
// also shows up as EAGAIN, so the loop polls for the time left and retries until the deadline. A
// send that returns 0 ends in failure.
bool write_all(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return false;
      }
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

// An unset, empty, relative or group- or other-writable runtime directory falls back to a /tmp
// name that includes the uid. prepare_private_directory still checks that path before use.
std::filesystem::path instance_directory(const std::optional<std::string>& xdg_runtime_dir) {
  if (xdg_runtime_dir && !xdg_runtime_dir->empty() && (*xdg_runtime_dir)[0] == '/' &&
      directory_is_private_and_ours(*xdg_runtime_dir)) {
    return std::filesystem::path(*xdg_runtime_dir) / identity::kBundleId;
  }
  return std::filesystem::path("/tmp") /
         (std::string(identity::kBundleId) + "-" + std::to_string(::geteuid()));
}

// An existing entry is accepted only once lstat shows a directory owned by this user. Any other
// mode, such as 0755, is then tightened to 0700.
std::optional<std::string> prepare_private_directory(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return "cannot create " + dir.string() + ": " + std::strerror(errno);
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return dir.string() + " is not a directory of this user";
  }
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return "cannot restrict " + dir.string() + ": " + std::strerror(errno);
  }
  return std::nullopt;
}

// URLs that do not fit are skipped, not a stop to the loop, so a later short URL can still get in.
// Example: seven 8192-byte URLs take 57372 bytes plus the header. An eighth would add 8196 and
// pass 65536, so it is dropped, while a following 100-byte URL is kept. The count written is
// kept.size().
std::string encode_launch(const std::vector<std::string>& urls) {
  std::vector<const std::string*> kept;
  std::size_t total = kLaunchMagic.size() + 4;
  for (const auto& url : urls) {
    if (kept.size() == kMaxLaunchUrls || url.size() > kMaxLaunchUrlBytes) {
      continue;
    }
    if (total + 4 + url.size() > kMaxLaunchBytes) {
      continue;
    }
    total += 4 + url.size();
    kept.push_back(&url);
  }
  std::string out(kLaunchMagic);
  put_u32(out, static_cast<std::uint32_t>(kept.size()));
  for (const auto* url : kept) {
    put_u32(out, static_cast<std::uint32_t>(url->size()));
    out += *url;
  }
  return out;
}

// Empty bytes after Done leave the decoder Done. The byte total is checked before appending, so
// buffer_ never grows past kMaxLaunchBytes. parse restarts from the first byte on each call.
LaunchDecoder::Status LaunchDecoder::feed(std::string_view bytes) {
  if (status_ == Status::Invalid) {
    return status_;
  }
  if (status_ == Status::Done) {
    if (!bytes.empty()) {
      status_ = Status::Invalid;
    }
    return status_;
  }
  received_ += bytes.size();
  if (received_ > kMaxLaunchBytes) {
    return status_ = Status::Invalid;
  }
  buffer_.append(bytes);
  return status_ = parse();
}

LaunchDecoder::Status LaunchDecoder::parse() {
  std::string_view in(buffer_);
  // Only the part of the magic received so far is compared, so wrong leading bytes are refused at
  // once.
  std::size_t magic = std::min(in.size(), kLaunchMagic.size());
  if (in.substr(0, magic) != kLaunchMagic.substr(0, magic)) {
    return Status::Invalid;
  }
  if (in.size() < kLaunchMagic.size() + 4) {
    return Status::NeedMore;
  }
  // A count of 0 is a complete message with no URLs.
  std::uint32_t count = get_u32(in, kLaunchMagic.size());
  if (count > kMaxLaunchUrls) {
    return Status::Invalid;
  }
  std::size_t at = kLaunchMagic.size() + 4;
  std::vector<std::string> urls;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (in.size() < at + 4) {
      return Status::NeedMore;
    }
    std::uint32_t len = get_u32(in, at);
    if (len > kMaxLaunchUrlBytes) {
      return Status::Invalid;
    }
    at += 4;
    if (in.size() < at + len) {
      return Status::NeedMore;
    }
    urls.emplace_back(in.substr(at, len));
    at += len;
  }
  // Bytes after the last URL make the message Invalid, even when they arrived in the same read.
  if (at != in.size()) {
    return Status::Invalid;
  }
  urls_ = std::move(urls);
  buffer_.clear();
  return Status::Done;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
         cred.uid == ::geteuid();
}

// The lock file is opened only inside a checked directory, and the socket is touched only while
// the lock is held. EWOULDBLOCK gives Secondary with no error text. Any other failure leaves
// Failed with error_ set. Closing lock_fd_ or the process exiting releases the flock, so a crashed
// run does not block the next one.
InstanceServer InstanceServer::claim(const std::filesystem::path& dir) {
  InstanceServer server;
  if (auto err = prepare_private_directory(dir)) {
    server.error_ = *err;
    return server;
  }
  std::filesystem::path lock_path = dir / kLockName;
  server.lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (server.lock_fd_ < 0) {
    server.error_ = "cannot open " + lock_path.string() + ": " + std::strerror(errno);
    return server;
  }
  if (::flock(server.lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      server.role_ = Role::Secondary;
    } else {
      server.error_ = "cannot lock " + lock_path.string() + ": " + std::strerror(errno);
    }
    return server;
  }

  // The lock is ours, so whatever sits at the socket path was left by a run that ended.
  std::filesystem::path socket_path = dir / kSocketName;
  ::unlink(socket_path.c_str());
  sockaddr_un addr{};
  if (!fill_address(socket_path, addr)) {
    server.error_ = "socket path too long: " + socket_path.string();
    return server;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    server.error_ = std::string("cannot make a socket: ") + std::strerror(errno);
    return server;
  }
  // Owner-only from the moment it exists, not just after a chmod.
  mode_t old_mask = ::umask(0077);
  // The umask is narrowed only around bind, which creates the socket file, then restored for the
  // rest of the process.
  int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old_mask);
  if (bound != 0 || ::listen(fd, 16) != 0) {
    server.error_ = "cannot listen on " + socket_path.string() + ": " + std::strerror(errno);
    ::close(fd);
    return server;
  }
  ::chmod(socket_path.c_str(), 0600);
  server.listen_fd_ = fd;
  server.socket_path_ = socket_path;
  server.role_ = Role::Primary;
  return server;
}

// The source gives up its fds and its socket path, so its destructor closes and unlinks nothing.
InstanceServer::InstanceServer(InstanceServer&& other) noexcept
    : role_(other.role_),
      error_(std::move(other.error_)),
      lock_fd_(std::exchange(other.lock_fd_, -1)),
      listen_fd_(std::exchange(other.listen_fd_, -1)),
      socket_path_(std::move(other.socket_path_)) {
  other.socket_path_.clear();
}

// Only the instance that bound the socket unlinks it, and it does so before releasing the lock.
InstanceServer::~InstanceServer() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
  }
}

// Closes connections from other users and keeps going, so one call may discard several peers.
// EAGAIN means no connection is pending and gives -1.
int InstanceServer::accept_connection() {
  if (listen_fd_ < 0) {
    return -1;
  }
  while (true) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) {
        continue;
      }
      return -1;
    }
    if (peer_is_same_user(fd)) {
      return fd;
    }
    ::close(fd);
  }
}

LaunchConnection::LaunchConnection(int fd) : fd_(fd) {
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) {
    ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  }
}

LaunchConnection::~LaunchConnection() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

// Reads until the decoder leaves NeedMore or the socket would block. If the peer closes early,
// this returns Invalid while decoder_ still reports NeedMore, so callers must act on the returned
// value.
LaunchDecoder::Status LaunchConnection::on_readable() {
  char buf[4096];
  while (decoder_.status() == LaunchDecoder::Status::NeedMore) {
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      decoder_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return LaunchDecoder::Status::NeedMore;
    }
    return LaunchDecoder::Status::Invalid;  // closed before a whole message arrived
  }
  // The ack is sent without blocking and its result is ignored; a sender that never gets it
  // reports failure.
  if (decoder_.status() == LaunchDecoder::Status::Done) {
    ::send(fd_, kLaunchAck.data(), kLaunchAck.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
  return decoder_.status();
}

// One deadline covers all attempts. ENOENT (no socket yet) and ECONNREFUSED (nothing listening)
// retry every 25 ms until the deadline; other errors fail at once. After a successful connect
// there is no retry.
bool hand_over_launch(const std::filesystem::path& dir, const std::vector<std::string>& urls,
                      std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + timeout;
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  };
  sockaddr_un addr{};
  if (!fill_address(dir / kSocketName, addr)) {
    return false;
  }
  const std::string message = encode_launch(urls);

  while (true) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      return false;
    }
    // Blocking calls bounded by the time that is left.
    auto remaining = std::max(left(), std::chrono::microseconds(1000));
    // The time left is clamped to at least 1 ms, because a zero timeval would mean no timeout.
    // Example: 1500000 µs left gives tv {1, 500000}.
    timeval tv{static_cast<time_t>(remaining.count() / 1000000),
               static_cast<suseconds_t>(remaining.count() % 1000000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      bool ok = write_all(fd, message, deadline);
      std::string reply;
      while (ok && reply.size() < kLaunchAck.size()) {
        char buf[8];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) {
          continue;
        }
        if (n <= 0) {
          break;
        }
        reply.append(buf, static_cast<std::size_t>(n));
      }
      ::close(fd);
      return reply == kLaunchAck;
    }
    int err = errno;
    ::close(fd);
    // Not listening yet (the first instance holds the lock but is still starting) or gone.
    if (err != ENOENT && err != ECONNREFUSED) {
      return false;
    }
    if (left().count() <= 0) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

}  // namespace wendro
