#pragma once

#include "core/command_table.h"
#include "core/event_hub.h"
#include "core/pending_path.h"
#include "platform/platform.h"

namespace wendro {

// What the command handlers act on; all of it lives as long as the application.
struct HostContext {
  platform::Platform& platform;
  PendingPath& pending_path;
  EventHub& events;
};

// take_pending_path, secret_get, secret_set, copy_image, set_theme.
void add_host_commands(CommandTable& table, HostContext& ctx);

// app.*, opener.openUrl, event.*, window.*, notification.*.
void add_builtin_operations(CommandTable& table, HostContext& ctx);

// "opener.openUrl" accepts only these kinds of URL.
bool is_openable_url(std::string_view url);

}  // namespace wendro
