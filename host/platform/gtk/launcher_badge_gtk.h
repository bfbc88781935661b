// The launcher's unread badge: the desktop's launcher-entry signal on the session bus, which
// docks and panels that show counts listen to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace wendro::gtk {

// A count shows the badge; nothing hides it. Without a session bus this does nothing.
void update_launcher_badge(const std::string& desktop_entry_id, std::optional<std::int64_t> count);

}  // namespace wendro::gtk
