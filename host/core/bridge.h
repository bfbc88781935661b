#pragma once

#include <string>
#include <string_view>

#include "core/command_table.h"

namespace wendro {

// True for URIs of the content origin (app://localhost).
bool is_content_origin(std::string_view uri);

// Name of the web view's script-message channel the bridge script posts to.
inline constexpr const char* kBridgeChannel = "wendroBridge";

// Receives the page's raw bridge messages. The message channel is visible to every page, so a
// message is answered only when the top page is of the content origin and it carries the
// per-process token that only the injected bridge script knows.
class Bridge {
 public:
  Bridge(const CommandTable& commands, std::string token)
      : commands_(commands), token_(std::move(token)) {}

  // `raw` is {"token", "cmd", "args"} as JSON text. The reply is JSON text:
  // {"ok": true, "value": ...} or {"ok": false, "error": "..."}.
  std::string handle(std::string_view page_uri, std::string_view raw) const;

  const std::string& token() const { return token_; }

 private:
  const CommandTable& commands_;
  std::string token_;
};

// A fresh random token for one process.
std::string make_bridge_token();

// The script injected before any page script on content-origin pages: it defines
// __HOST_BRIDGE__ (invoke, registerCallback, windowLabel) and __HOST_EVENTS__.
std::string bridge_script(const std::string& token, const std::string& window_label);

// Script that runs page callback `handler` with `message`.
std::string callback_script(std::int64_t handler, const nlohmann::json& message);

}  // namespace wendro
