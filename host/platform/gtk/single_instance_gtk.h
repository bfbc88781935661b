// The per-user single-instance channel on the GLib main loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wendro::gtk {

// The deep links among the process's own arguments, read from /proc/self/cmdline so the
// entry point needs to pass nothing.
std::vector<std::string> launch_deep_links();

class InstanceChannel {
 public:
  using LaunchHandler = std::function<void(const std::vector<std::string>& urls)>;

  enum class Outcome {
    First,        // this process is the one instance; `channel` listens for later launches
    HandedOver,   // another instance runs and took this launch's deep links: end now
    Unanswered,   // another instance holds the lock but did not answer
    Unavailable,  // the runtime folder cannot be used; nothing is known of other instances
  };

  // Claims the instance for this user. `urls` are this launch's deep links, handed over when
  // another instance runs.
  static Outcome claim(const std::vector<std::string>& urls,
                       std::unique_ptr<InstanceChannel>& channel, std::string& error);

  virtual ~InstanceChannel() = default;
  // Launches that arrive before a handler is set wait for it.
  virtual void set_handler(LaunchHandler handler) = 0;
};

}  // namespace wendro::gtk
