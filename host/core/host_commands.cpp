/*
 * Registers the page-callable commands on a CommandTable: host commands for the pending deep-link
 * path, the stored secret, clipboard images and the theme, and built-in operations for the
 * version, opening URLs, events, windows and notifications. Each handler reads its arguments with
 * the ArgumentError-throwing readers, calls into the platform or the EventHub held by HostContext,
 * and turns a platform MaybeError into a CommandResult through from(). The handlers capture the
 * context by reference, so it must outlive the table.
 */
#include "core/host_commands.h"

#include <cmath>

#include "core/clipboard_image.h"
#include "core/identity.h"
#include "core/theme.h"

namespace wendro {

using nlohmann::json;
using platform::MaybeError;

namespace {

// A MaybeError holding a text becomes a failure with that text; an empty one becomes a success
// with a null value.
CommandResult from(const MaybeError& err) {
  return err ? CommandResult::failure(*err) : CommandResult::success();
}

std::vector<std::uint8_t> byte_array_arg(const json& args, const char* name) {
  const json& v = arg(args, name);
  if (!v.is_array()) {
    throw ArgumentError(std::string("argument `") + name + "` must be an array");
  }
  // Checked before copying so an oversized array is refused without holding it twice.
  if (v.size() > kMaxClipboardPngBytes) {
    // The zero-filled vector is one byte over kMaxClipboardPngBytes, so the size check in
    // decode_clipboard_png answers "Image too large" without the elements being read.
    return std::vector<std::uint8_t>(kMaxClipboardPngBytes + 1);
  }
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const json& b : v) {
    // Each element must be a JSON integer from 0 to 255; 1.0, -1 or "7" throw.
    if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) {
      throw ArgumentError(std::string("argument `") + name + "` must hold numbers 0 to 255");
    }
    out.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
  }
  return out;
}

// {"Logical": {...}} or {"Physical": {...}}, converted to logical units.
template <typename T>
T logical_value(const json& value, double scale, const char* a, const char* b) {
  // The object must have exactly one member; if it is not "Physical", arg throws unless it is
  // "Logical". Example: {"Physical": {"width": 1600, "height": 1200}} at scale 2 gives 800 by 600,
  // while a scale of 0 or below leaves physical values undivided.
  if (!value.is_object() || value.size() != 1) {
    throw ArgumentError("argument `value` must be {Logical: ...} or {Physical: ...}");
  }
  bool physical = value.contains("Physical");
  const json& inner = physical ? value.at("Physical") : arg(value, "Logical");
  const json& va = arg(inner, a);
  const json& vb = arg(inner, b);
  if (!va.is_number() || !vb.is_number()) {
    throw ArgumentError("window values must be numbers");
  }
  double div = physical && scale > 0 ? scale : 1.0;
  return T{va.get<double>() / div, vb.get<double>() / div};
}

}  // namespace

bool is_openable_url(std::string_view url) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (url.size() >= prefix.size()) {
      bool match = true;
      for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') {
          c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
          match = false;
          break;
        }
      }
      if (match) {
        return true;
      }
    }
  }
  return false;
}

void add_host_commands(CommandTable& table, HostContext& ctx) {
  table.add("take_pending_path", [&ctx](const json&) {
    auto path = ctx.pending_path.take();
    // The page gets JSON null when take yields no path.
    return CommandResult::success(path ? json(*path) : json(nullptr));
  });

  table.add("secret_get", [&ctx](const json&) {
    auto secret = ctx.platform.keyring().get(identity::kBundleId, identity::kSecretAccount);
    return CommandResult::success(secret ? json(*secret) : json(nullptr));
  });

  table.add("secret_set", [&ctx](const json& args) {
    const json& value = arg(args, "value");
    if (!value.is_null() && !value.is_string()) {
      throw ArgumentError("argument `value` must be a string or null");
    }
    auto& keyring = ctx.platform.keyring();
    // An empty string counts as null and removes the stored secret instead of storing it.
    if (value.is_null() || value.get_ref<const std::string&>().empty()) {
      return from(keyring.remove(identity::kBundleId, identity::kSecretAccount));
    }
    return from(keyring.set(identity::kBundleId, identity::kSecretAccount,
                            value.get_ref<const std::string&>()));
  });

  table.add("copy_image", [&ctx](const json& args) {
    // ArgumentError from byte_array_arg propagates to the caller, while a decode error text goes
    // to the page unchanged as a failure.
    DecodedPng png = decode_clipboard_png(byte_array_arg(args, "png"));
    if (!png.error.empty()) {
      return CommandResult::failure(png.error);
    }
    return from(ctx.platform.clipboard().set_image(png.image));
  });

  table.add("set_theme", [&ctx](const json& args) {
    const std::string& pref = string_arg(args, "pref");
    bool dark = bool_arg(args, "dark");
    // The file is written before the window lookup, so the preference is saved even when the main
    // window is missing.
    write_theme_file(ctx.platform.paths().app_data_dir(), pref);  // failure is not the page's
    platform::Window* w = ctx.platform.find_window(identity::kMainWindowLabel);
    if (w == nullptr) {
      return CommandResult::success();
    }
    // The theme is set first; if that fails, the backgrounds are left as they were.
    if (auto err = w->set_theme(parse_theme_preference(pref))) {
      return CommandResult::failure(*err);
    }
    w->set_background(background_for(dark));
    w->web_view().set_background(background_for(dark));
    return CommandResult::success();
  });
}

void add_builtin_operations(CommandTable& table, HostContext& ctx) {
  table.add("app.version", [](const json&) { return CommandResult::success(identity::kVersion); });

  table.add("opener.openUrl", [&ctx](const json& args) {
    const std::string& url = string_arg(args, "url");
    if (!is_openable_url(url)) {
      return CommandResult::failure("not allowed to open this URL");
    }
    return from(ctx.platform.opener().open_url(url));
  });

  table.add("event.listen", [&ctx](const json& args) {
    const std::string& event = string_arg(args, "event");
    if (!is_valid_event_name(event)) {
      throw ArgumentError("invalid event name");
    }
    // Without "target" the listener takes the default kind Any and so hears every emission of its
    // name.
    EventTarget target =
        args.contains("target") ? parse_event_target(args.at("target")) : EventTarget{};
    const json& handler = arg(args, "handler");
    if (!handler.is_number_integer()) {
      throw ArgumentError("argument `handler` must be an integer");
    }
    // The reply is the new listener id, which event.unlisten needs together with the event name.
    return CommandResult::success(ctx.events.listen(event, target, handler.get<std::int64_t>()));
  });

  table.add("event.unlisten", [&ctx](const json& args) {
    const std::string& event = string_arg(args, "event");
    const json& id = arg(args, "eventId");
    if (!id.is_number_integer()) {
      throw ArgumentError("argument `eventId` must be an integer");
    }
    // Success is returned whether or not a listener was removed.
    ctx.events.unlisten(event, id.get<std::int64_t>());
    return CommandResult::success();
  });

  table.add("event.emit", [&ctx](const json& args) {
    const std::string& event = string_arg(args, "event");
    if (!is_valid_event_name(event)) {
      throw ArgumentError("invalid event name");
    }
    // A missing payload is sent to the listeners as null.
    ctx.events.emit(event, args.value("payload", json(nullptr)));
    return CommandResult::success();
  });

  table.add("event.emitTo", [&ctx](const json& args) {
    const std::string& event = string_arg(args, "event");
    if (!is_valid_event_name(event)) {
      throw ArgumentError("invalid event name");
    }
    ctx.events.emit_to(parse_event_target(arg(args, "target")), event,
                       args.value("payload", json(nullptr)));
    return CommandResult::success();
  });

  // Window operations address a window by label; a missing window makes actions do nothing.
  using WindowAction = std::function<CommandResult(platform::Window&, const json&)>;
  // For query operations an unknown label is a "window not found" failure, for actions a silent
  // success; every operation first requires a string "label".
  auto window_op = [&table, &ctx](const char* name, bool query, WindowAction action) {
    table.add(name, [&ctx, query, action](const json& args) {
      platform::Window* w = ctx.platform.find_window(string_arg(args, "label"));
      if (w == nullptr) {
        return query ? CommandResult::failure("window not found") : CommandResult::success();
      }
      return action(*w, args);
    });
  };

  window_op("window.scaleFactor", true, [](platform::Window& w, const json&) {
    return CommandResult::success(w.scale_factor());
  });
  window_op("window.innerSize", true, [](platform::Window& w, const json&) {
    auto s = w.inner_size();
    // Sizes and positions are rounded with lround, halves away from zero: 799.5 becomes 800.
    return CommandResult::success(
        {{"width", std::lround(s.width)}, {"height", std::lround(s.height)}});
  });
  window_op("window.outerPosition", true, [](platform::Window& w, const json&) {
    auto p = w.outer_position();
    return CommandResult::success({{"x", std::lround(p.x)}, {"y", std::lround(p.y)}});
  });
  window_op("window.title", true,
            [](platform::Window& w, const json&) { return CommandResult::success(w.title()); });
  window_op("window.theme", true, [](platform::Window& w, const json&) {
    return CommandResult::success(w.effective_theme_dark() ? "dark" : "light");
  });
  window_op("window.isVisible", true, [](platform::Window& w, const json&) {
    return CommandResult::success(w.is_visible());
  });
  window_op("window.isFocused", true, [](platform::Window& w, const json&) {
    return CommandResult::success(w.is_focused());
  });
  window_op("window.isMinimized", true, [](platform::Window& w, const json&) {
    return CommandResult::success(w.is_minimized());
  });
  window_op("window.isMaximized", true, [](platform::Window& w, const json&) {
    return CommandResult::success(w.is_maximized());
  });
  window_op("window.isFullscreen", true, [](platform::Window& w, const json&) {
    return CommandResult::success(w.is_fullscreen());
  });

  window_op("window.setSize", false, [](platform::Window& w, const json& args) {
    // The physical-to-logical conversion uses this window's own scale factor.
    return from(w.set_size(
        logical_value<platform::Size>(arg(args, "value"), w.scale_factor(), "width", "height")));
  });
  window_op("window.setMinSize", false, [](platform::Window& w, const json& args) {
    const json& v = arg(args, "value");
    // A null value clears the minimum size instead of setting one.
    if (v.is_null()) {
      return from(w.set_min_size(std::nullopt));
    }
    return from(
        w.set_min_size(logical_value<platform::Size>(v, w.scale_factor(), "width", "height")));
  });
  window_op("window.setPosition", false, [](platform::Window& w, const json& args) {
    return from(w.set_position(
        logical_value<platform::Position>(arg(args, "value"), w.scale_factor(), "x", "y")));
  });
  window_op("window.setAlwaysOnTop", false, [](platform::Window& w, const json& args) {
    return from(w.set_always_on_top(bool_arg(args, "value")));
  });
  window_op("window.show", false, [](platform::Window& w, const json&) {
    w.show();
    return CommandResult::success();
  });
  window_op("window.unminimize", false, [](platform::Window& w, const json&) {
    w.unminimize();
    return CommandResult::success();
  });
  window_op("window.setFocus", false, [](platform::Window& w, const json&) {
    w.set_focus();
    return CommandResult::success();
  });
  window_op("window.setBadgeCount", false, [](platform::Window& w, const json& args) {
    // A missing or null value passes nullopt to set_badge_count.
    const json& v = args.value("value", json(nullptr));
    if (!v.is_null() && !v.is_number_integer()) {
      throw ArgumentError("argument `value` must be an integer or null");
    }
    return from(
        w.set_badge_count(v.is_null() ? std::nullopt : std::optional(v.get<std::int64_t>())));
  });
  window_op("window.requestUserAttention", false, [](platform::Window& w, const json& args) {
    const json& v = args.value("value", json(nullptr));
    if (v.is_null()) {
      return from(w.request_user_attention(std::nullopt));
    }
    // A non-null value must be an object with a string "type"; Critical maps to true and
    // Informational to false.
    const std::string& type = string_arg(v, "type");
    if (type != "Critical" && type != "Informational") {
      throw ArgumentError("attention type must be Critical or Informational");
    }
    return from(w.request_user_attention(type == "Critical"));
  });

  table.add("notification.notify", [&ctx](const json& args) {
    const json& options = arg(args, "options");
    if (!options.is_object()) {
      throw ArgumentError("argument `options` must be an object");
    }
    // A missing or non-string body is sent as empty text, while a string title is required.
    std::string body = options.contains("body") && options.at("body").is_string()
                           ? options.at("body").get<std::string>()
                           : std::string();
    return from(ctx.platform.notifier().notify(string_arg(options, "title"), body));
  });
  table.add("notification.requestPermission", [&ctx](const json&) {
    return CommandResult::success(ctx.platform.notifier().request_permission());
  });
  table.add("notification.isPermissionGranted", [&ctx](const json&) {
    auto granted = ctx.platform.notifier().permission_granted();
    // The page gets null when the notifier gives no answer.
    return CommandResult::success(granted ? json(*granted) : json(nullptr));
  });
}

}  // namespace wendro
