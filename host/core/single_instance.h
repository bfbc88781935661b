// One running copy per user: a lock and a local socket in the user's runtime directory. The
// first launch holds the lock and listens; a later launch hands its deep links over the socket
// and ends before making any window. Works without a session bus.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro {

// $XDG_RUNTIME_DIR/<bundle id> when the runtime directory is usable (absolute, ours, not open to
// others), else /tmp/<bundle id>-<uid>.
std::filesystem::path instance_directory(const std::optional<std::string>& xdg_runtime_dir);

// Creates `dir` owner-only (0700) or checks an existing one is a real directory of ours and
// tightens it; an error text when it cannot be trusted.
std::optional<std::string> prepare_private_directory(const std::filesystem::path& dir);

// Wire form of one hand-over: a magic line, a count, then length-prefixed URLs (big-endian
// 32-bit lengths). Bounded so a stray writer cannot make the first instance hoard memory.
inline constexpr std::string_view kLaunchMagic = "WENDRO-LAUNCH/1\n";
inline constexpr std::string_view kLaunchAck = "OK\n";
inline constexpr std::size_t kMaxLaunchUrls = 64;
inline constexpr std::size_t kMaxLaunchUrlBytes = 8192;
inline constexpr std::size_t kMaxLaunchBytes = 65536;

// URLs beyond the limits are left out rather than failing the whole hand-over.
std::string encode_launch(const std::vector<std::string>& urls);

class LaunchDecoder {
 public:
  enum class Status { NeedMore, Done, Invalid };
  // Feeds received bytes; once Done or Invalid further bytes change nothing but bytes after a
  // complete message make it Invalid.
  Status feed(std::string_view bytes);
  Status status() const { return status_; }
  const std::vector<std::string>& urls() const { return urls_; }

 private:
  Status parse();
  std::string buffer_;
  std::size_t received_ = 0;
  std::vector<std::string> urls_;
  Status status_ = Status::NeedMore;
};

// True when the process at the other end of a connected local socket runs as this user.
bool peer_is_same_user(int fd);

// The first instance's side.
class InstanceServer {
 public:
  enum class Role { Primary, Secondary, Failed };

  // Takes the lock in `dir`. Primary: the lock is held and the socket listens (a socket left by
  // a crashed run is replaced). Secondary: another process holds the lock.
  static InstanceServer claim(const std::filesystem::path& dir);

  InstanceServer(InstanceServer&& other) noexcept;
  InstanceServer& operator=(InstanceServer&&) = delete;
  ~InstanceServer();

  Role role() const { return role_; }
  const std::string& error() const { return error_; }
  // The non-blocking listening socket (primary only), to watch for readability.
  int listen_fd() const { return listen_fd_; }
  // Accepts one pending connection from this user; -1 when there is none or it was refused.
  int accept_connection();

 private:
  InstanceServer() = default;
  Role role_ = Role::Failed;
  std::string error_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
};

// One accepted connection, read as data arrives. On a complete message it answers the ack.
class LaunchConnection {
 public:
  explicit LaunchConnection(int fd);  // takes ownership; the fd is made non-blocking
  LaunchConnection(const LaunchConnection&) = delete;
  LaunchConnection& operator=(const LaunchConnection&) = delete;
  ~LaunchConnection();

  int fd() const { return fd_; }
  // Reads what is available. Done: urls() holds the hand-over; Invalid: drop the connection
  // (garbage, too big, or closed early); NeedMore: wait for more.
  LaunchDecoder::Status on_readable();
  const std::vector<std::string>& urls() const { return decoder_.urls(); }

 private:
  int fd_;
  LaunchDecoder decoder_;
};

// The later launch's side: connects (retrying while the first instance is still starting),
// sends the URLs and waits for the ack. False when nobody answered in time.
bool hand_over_launch(const std::filesystem::path& dir, const std::vector<std::string>& urls,
                      std::chrono::milliseconds timeout);

}  // namespace wendro
