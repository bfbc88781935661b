/*
 * Checks and dispatches the messages posted by the page's bridge script. handle accepts only
 * content-origin pages that carry the process token; it then parses cmd and args, consults
 * access_for and the command table, and turns the handler's result or exception into a JSON reply.
 * make_bridge_token produces the token that bridge_script bakes into the injected script.
 * callback_script is how host events reach the callbacks a page registered through that script.
 */
#include "core/bridge.h"

#include <random>

#include "core/identity.h"
#include "core/permissions.h"

namespace wendro {

namespace {

// Dumps with the replace error handler, so invalid UTF-8 in a message becomes replacement
// characters instead of a thrown exception.
std::string reply_error(std::string_view error) {
  return nlohmann::json{{"ok", false}, {"error", error}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Every byte pair is compared even after a mismatch, so the time taken depends only on the length;
// strings of different lengths return at once.
bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

}  // namespace

bool is_content_origin(std::string_view uri) {
  std::string_view origin = identity::kContentOrigin;
  if (uri.substr(0, origin.size()) != origin) {
    return false;
  }
  if (uri.size() == origin.size()) {
    return true;
  }
  char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

std::string Bridge::handle(std::string_view page_uri, std::string_view raw) const {
  if (!is_content_origin(page_uri)) {
    return reply_error("bridge refused: foreign origin");
  }
  nlohmann::json msg = nlohmann::json::parse(raw, nullptr, /*allow_exceptions=*/false);
  if (msg.is_discarded() || !msg.is_object()) {
    return reply_error("bridge: malformed message");
  }
  auto token = msg.find("token");
  // A wrong token gets the same reply as a foreign page, so the sender cannot tell the two cases
  // apart.
  if (token == msg.end() || !token->is_string() ||
      !constant_time_equal(token->get_ref<const std::string&>(), token_)) {
    return reply_error("bridge refused: foreign origin");
  }
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) {
    return reply_error("bridge: malformed message");
  }
  const std::string& name = cmd->get_ref<const std::string&>();

  nlohmann::json args = nlohmann::json::object();
  // Missing or null args become an empty object; anything other than an object is refused before
  // the command is looked up.
  if (auto a = msg.find("args"); a != msg.end() && !a->is_null()) {
    if (!a->is_object()) {
      return reply_error("bridge: arguments must be an object");
    }
    args = *a;
  }

  Access access = access_for(name);
  if (access == Access::Unknown) {
    return reply_error("unknown command: " + name);
  }
  if (access == Access::Refused) {
    return reply_error("not allowed: " + name);
  }
  // A name the permissions know but the table lacks is still reported as unknown.
  const CommandHandler* handler = commands_.find(name);
  if (handler == nullptr) {
    return reply_error("unknown command: " + name);
  }

  CommandResult result;
  try {
    // Argument and JSON errors are prefixed with the command name, while other standard exceptions
    // pass their message as is. Exceptions not derived from std::exception are not caught here.
    result = (*handler)(args);
  } catch (const ArgumentError& e) {
    return reply_error("invalid arguments for " + name + ": " + e.what());
  } catch (const nlohmann::json::exception& e) {
    return reply_error("invalid arguments for " + name + ": " + e.what());
  } catch (const std::exception& e) {
    return reply_error(e.what());
  }
  if (!result.ok) {
    return reply_error(result.error);
  }
  return nlohmann::json{{"ok", true}, {"value", result.value}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string make_bridge_token() {
  std::random_device rd;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    // Eight 32-bit draws, each written as eight hex digits lowest nibble first, give a token of 64
    // characters.
    std::uint32_t v = rd();
    for (int j = 0; j < 8; ++j) {
      out += kHex[v & 0xf];
      v >>= 4;
    }
  }
  return out;
}

std::string bridge_script(const std::string& token, const std::string& window_label) {
  // Everything the bridge needs is captured before page scripts run, so a page that replaces
  // JSON, Promise or the message channel later cannot intercept it.
  std::string s = R"JS((function () {
  'use strict';
  if (window.__HOST_BRIDGE__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[@CHANNEL@];
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify, parse = JSON.parse;
  var token = @TOKEN@;
  var callbacks = new Map();
  var nextHandle = 1;
  function invoke(cmd, args, _options) {
    var text;
    try {
      text = stringify({ token: token, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject('invalid arguments: ' + (e && e.message));
    }
    return post(text).then(function (replyText) {
      var reply = parse(replyText);
      if (reply.ok) return reply.value;
      throw reply.error;
    });
  }
  function registerCallback(callback, once) {
    var handle = nextHandle++;
    callbacks.set(handle, { fn: callback, once: !!once });
    return handle;
  }
  function runCallback(handle, value) {
    var entry = callbacks.get(handle);
    if (!entry) return;
    if (entry.once) callbacks.delete(handle);
    entry.fn(value);
  }
  var bridge = {};
  Object.defineProperty(bridge, 'invoke', { value: invoke, enumerable: true });
  Object.defineProperty(bridge, 'registerCallback', { value: registerCallback, enumerable: true });
  Object.defineProperty(bridge, 'windowLabel', { value: @LABEL@, enumerable: true });
  Object.defineProperty(bridge, 'runCallback', { value: runCallback });
  Object.freeze(bridge);
  var events = Object.freeze({
    unregisterListener: function (_event, handle) { callbacks.delete(handle); }
  });
  Object.defineProperty(window, '__HOST_BRIDGE__', { value: bridge });
  Object.defineProperty(window, '__HOST_EVENTS__', { value: events });
})();
)JS";
  // Each marker occurs once in the script, and only its first occurrence is replaced. Values go in
  // as JSON strings, so they form valid quoted script literals.
  auto replace = [&s](std::string_view marker, const std::string& value) {
    auto at = s.find(marker);
    s.replace(at, marker.size(), value);
  };
  replace("@CHANNEL@", nlohmann::json(kBridgeChannel).dump());
  replace("@TOKEN@", nlohmann::json(token).dump());
  replace("@LABEL@", nlohmann::json(window_label).dump());
  return s;
}

// The guard skips pages without the bridge, and runCallback ignores handles it does not know,
// deleting a once-only callback before running it.
std::string callback_script(std::int64_t handler, const nlohmann::json& message) {
  return "window.__HOST_BRIDGE__&&window.__HOST_BRIDGE__.runCallback(" + std::to_string(handler) +
         "," + message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

}  // namespace wendro
