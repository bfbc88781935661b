// The page's Notification interface, replaced before any page script by a thin forwarder to the
// host's notification operations.
#pragma once

#include <string_view>

namespace wendro {

// Constructing a Notification sends "notification.notify" with the options and the title and
// returns at once; the object has no methods and raises no events. `permission` is read-only,
// "default" until the page has loaded, then set from "notification.isPermissionGranted".
// Needs the bridge global, so it is injected after the bridge script.
std::string_view notification_forwarder_script();

}  // namespace wendro
