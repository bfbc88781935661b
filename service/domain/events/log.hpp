#pragma once
// The conversation event log: every change to a conversation appends one event with the next
// consecutive `eventSeq`, inside the transaction of the change, and the event reaches every
// member's connections after the commit (as `conv.event`).
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "domain/common/context.hpp"
#include "domain/events/event_log.hpp"

namespace wendro::domain::events {

// The policy in force (tests shorten it).
EventLogPolicy& policy();

// Appends an event of `type` with `fields` and announces it to `audience` (user ids: the
// members as of the change, plus anyone the change removed). Answers the full event.
nlohmann::json append(Context& ctx, const std::string& conversationId, const std::string& type,
                      nlohmann::json fields, const std::vector<std::string>& audience);

struct EventsAfter {
  nlohmann::json events = nlohmann::json::array();
  bool resetRequired = false;
  int64_t lastEventSeq = 0;
};

// Events with eventSeq > after, ascending, at most `limit`. The caller has checked access.
EventsAfter readAfter(Context& ctx, const std::string& conversationId, int64_t after, int limit);

}  // namespace wendro::domain::events
