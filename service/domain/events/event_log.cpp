#include "domain/events/event_log.hpp"

#include <algorithm>

namespace wendro::domain::events {

EventPage planEventPage(int64_t after, int64_t oldestKept, int64_t lastEventSeq) {
  EventPage page;
  // A reader ahead of the log knows a history this log never had (a reset data folder).
  if (after > lastEventSeq) {
    page.resetRequired = true;
    return page;
  }
  // Events (after, oldestKept) are gone: the reader cannot be brought up to date by the log.
  if (oldestKept > 0 && after + 1 < oldestKept) {
    page.resetRequired = true;
    return page;
  }
  page.fromSeq = after + 1;
  return page;
}

int64_t pruneThrough(int64_t lastEventSeq, const EventLogPolicy& policy) {
  return std::max<int64_t>(0, lastEventSeq - policy.keep);
}

}  // namespace wendro::domain::events
