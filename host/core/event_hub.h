#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace wendro {

struct EventTarget {
  enum class Kind { Any, AnyLabel, Window };
  Kind kind = Kind::Any;
  std::string label;
};

// Parses {"kind": "Any"} or {"kind": "AnyLabel"|"Window", "label": ...}; throws ArgumentError.
EventTarget parse_event_target(const nlohmann::json& j);

// Event names are letters, digits and "-", "/", ":", "_".
bool is_valid_event_name(std::string_view name);

// Page listeners of named events. Each emission calls the listener's page callback with
// {event, id, payload} through the sink.
class EventHub {
 public:
  using Sink = std::function<void(std::int64_t handler, const nlohmann::json& message)>;

  void set_sink(Sink sink) { sink_ = std::move(sink); }

  std::int64_t listen(std::string event, EventTarget target, std::int64_t handler);
  bool unlisten(std::string_view event, std::int64_t id);
  // To every listener of the name.
  void emit(std::string_view event, const nlohmann::json& payload);
  // To listeners of the name that listen to any target or to the target's label.
  void emit_to(const EventTarget& target, std::string_view event, const nlohmann::json& payload);
  // A new page starts without listeners.
  void clear() { listeners_.clear(); }
  std::size_t listener_count() const { return listeners_.size(); }

 private:
  struct Listener {
    std::int64_t id;
    std::string event;
    EventTarget target;
    std::int64_t handler;
  };
  std::vector<Listener> listeners_;
  std::int64_t next_id_ = 1;
  Sink sink_;
};

}  // namespace wendro
