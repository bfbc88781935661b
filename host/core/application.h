#pragma once

#include <string>

#include "core/asset_server.h"
#include "core/asset_table.h"
#include "core/bridge.h"
#include "core/command_table.h"
#include "core/event_hub.h"
#include "core/host_commands.h"
#include "core/pending_path.h"
#include "platform/platform.h"

namespace wendro {

// The host put together: shared state, commands, the bridge and the start-up order. The
// platform supplies every system call.
class Application {
 public:
  Application(platform::Platform& platform, const AssetTable& assets);

  struct Outcome {
    int exit_code = 0;
    platform::MaybeError start_error;  // set when start-up failed
  };
  // Installs the platform services (single instance first), runs setup and the event loop.
  Outcome run();

  // Sends an event to every page listener of the name.
  void emit(std::string_view event, const nlohmann::json& payload);

  // Brings the main window forward: un-minimise, show, focus.
  void bring_main_window_forward();

  // One list of deep links, as launched or handed over: each accepted one fills the pending
  // path and is announced, then the main window comes forward.
  void open_deep_links(const std::vector<std::string>& urls);

  PendingPath& pending_path() { return pending_path_; }
  EventHub& events() { return events_; }
  const Bridge& bridge() const { return bridge_; }
  const CommandTable& commands() const { return commands_; }
  platform::Platform& platform() { return platform_; }

  // The setup routine; public for tests.
  platform::MaybeError setup();

 private:
  platform::WindowOptions main_window_options(platform::WindowTheme theme);
  // Close, navigation, new-window and download handling of the main window.
  void add_window_policies(platform::WindowOptions& o);
  platform::MaybeError create_tray();

  platform::Platform& platform_;
  AssetServer assets_;
  PendingPath pending_path_;
  EventHub events_;
  CommandTable commands_;
  HostContext context_;
  Bridge bridge_;
};

}  // namespace wendro
