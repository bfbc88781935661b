/*
 * Keeps the page's event listeners in one vector in registration order and delivers emitted events
 * to the matching ones through a single sink callback. listen hands out increasing ids, unlisten
 * needs both the event name and the id to match, and emit is emit_to with a default target of kind
 * Any.
 */
#include "core/event_hub.h"

#include <algorithm>

#include "core/command_table.h"

namespace wendro {

EventTarget parse_event_target(const nlohmann::json& j) {
  // A non-object, or a missing or non-string "kind" or "label", throws; "label" is only read for
  // the two labelled kinds.
  if (!j.is_object()) {
    throw ArgumentError("argument `target` must be an object");
  }
  const std::string& kind = string_arg(j, "kind");
  if (kind == "Any") {
    return {EventTarget::Kind::Any, {}};
  }
  if (kind == "AnyLabel") {
    return {EventTarget::Kind::AnyLabel, string_arg(j, "label")};
  }
  if (kind == "Window") {
    return {EventTarget::Kind::Window, string_arg(j, "label")};
  }
  throw ArgumentError("unknown target kind `" + kind + "`");
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

std::int64_t EventHub::listen(std::string event, EventTarget target, std::int64_t handler) {
  // Ids start at 1 and only grow, and clear does not reset them, so this hub never hands out a
  // removed id again.
  std::int64_t id = next_id_++;
  listeners_.push_back({id, std::move(event), std::move(target), handler});
  return id;
}

bool EventHub::unlisten(std::string_view event, std::int64_t id) {
  auto it = std::find_if(listeners_.begin(), listeners_.end(),
                         [&](const Listener& l) { return l.id == id && l.event == event; });
  if (it == listeners_.end()) {
    return false;
  }
  listeners_.erase(it);
  return true;
}

void EventHub::emit(std::string_view event, const nlohmann::json& payload) {
  emit_to(EventTarget{}, event, payload);
}

void EventHub::emit_to(const EventTarget& target, std::string_view event,
                       const nlohmann::json& payload) {
  // Without a sink nothing is delivered, and the listeners stay registered.
  if (!sink_) {
    return;
  }
  // Copy first: a callback may listen or unlisten while we deliver.
  std::vector<Listener> matched;
  for (const auto& l : listeners_) {
    if (l.event != event) {
      continue;
    }
    // A target or listener of kind Any matches every label; otherwise only the labels are
    // compared, so AnyLabel and Window filter alike.
    if (target.kind != EventTarget::Kind::Any && l.target.kind != EventTarget::Kind::Any &&
        l.target.label != target.label) {
      continue;
    }
    matched.push_back(l);
  }
  for (const auto& l : matched) {
    sink_(l.handler, {{"event", l.event}, {"id", l.id}, {"payload", payload}});
  }
}

}  // namespace wendro
