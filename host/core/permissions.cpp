/*
 * Maps each operation name the page may call to an access class, using one lookup table built on
 * the first call. Names missing from the table come back as Unknown. Unknown is kept apart from
 * Refused, so a caller can tell a name listed as denied from one that does not exist.
 */
#include "core/permissions.h"

#include <string_view>
#include <unordered_map>

namespace wendro {

namespace {

const std::unordered_map<std::string_view, Access>& table() {
  // The keys are string_views over string literals, so they stay valid for the whole run. The
  // function-local static is initialized exactly once, even when the first calls happen at the
  // same time.
  static const std::unordered_map<std::string_view, Access> kTable = {
      // The host's own commands.
      {"take_pending_path", Access::HostCommand},
      {"secret_get", Access::HostCommand},
      {"secret_set", Access::HostCommand},
      {"copy_image", Access::HostCommand},
      {"set_theme", Access::HostCommand},
      // Built-in operations the client uses.
      {"app.version", Access::Permitted},
      {"opener.openUrl", Access::Permitted},
      {"event.listen", Access::Permitted},
      {"event.unlisten", Access::Permitted},
      {"event.emit", Access::Permitted},
      {"event.emitTo", Access::Permitted},
      {"window.scaleFactor", Access::Permitted},
      {"window.innerSize", Access::Permitted},
      {"window.outerPosition", Access::Permitted},
      {"window.setSize", Access::Permitted},
      {"window.setMinSize", Access::Permitted},
      {"window.setPosition", Access::Permitted},
      {"window.setAlwaysOnTop", Access::Permitted},
      {"window.show", Access::Permitted},
      {"window.unminimize", Access::Permitted},
      {"window.setFocus", Access::Permitted},
      {"window.setBadgeCount", Access::Permitted},
      {"window.requestUserAttention", Access::Permitted},
      {"notification.notify", Access::Permitted},
      {"notification.requestPermission", Access::Permitted},
      {"notification.isPermissionGranted", Access::Permitted},
      // Read-only window queries.
      {"window.title", Access::Permitted},
      {"window.theme", Access::Permitted},
      {"window.isVisible", Access::Permitted},
      {"window.isFocused", Access::Permitted},
      {"window.isMinimized", Access::Permitted},
      {"window.isMaximized", Access::Permitted},
      {"window.isFullscreen", Access::Permitted},
      // Kept from the page: window state, local paths, creating and closing windows.
      {"window-state.save", Access::Refused},
      {"window-state.restore", Access::Refused},
      {"opener.openPath", Access::Refused},
      {"opener.revealItemInDir", Access::Refused},
      {"window.create", Access::Refused},
      {"window.close", Access::Refused},
      {"window.destroy", Access::Refused},
      {"webview.create", Access::Refused},
  };
  return kTable;
}

}  // namespace

// The match is exact and case-sensitive: "Window.show" or "window.show " yields Unknown, not
// Permitted.
Access access_for(std::string_view name) {
  auto it = table().find(name);
  return it == table().end() ? Access::Unknown : it->second;
}

}  // namespace wendro
