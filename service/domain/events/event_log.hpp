#pragma once

#include <cstdint>

namespace wendro::domain::events {

// How many events of one conversation the log keeps; older ones are pruned and a reader
// that needs them is told to reload from scratch.
struct EventLogPolicy {
  int64_t keep = 10000;
  int defaultLimit = 200;
  int maxLimit = 500;
};

// What to answer for "events after `after`" given what the log still holds: the events
// lie in [oldestKept, lastEventSeq]; oldestKept is 0 when nothing was ever pruned.
struct EventPage {
  bool resetRequired = false;
  int64_t fromSeq = 0;  // first event to return (exclusive lower bound is `after`)
};

EventPage planEventPage(int64_t after, int64_t oldestKept, int64_t lastEventSeq);

// The events at or below this sequence number may be dropped once `lastEventSeq` is reached.
int64_t pruneThrough(int64_t lastEventSeq, const EventLogPolicy& policy);

}  // namespace wendro::domain::events
