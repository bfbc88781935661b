/*
 * Checks the pure paging and pruning rules behind the event log.
 */
#include <gtest/gtest.h>

#include "domain/events/event_log.hpp"

using namespace wendro::domain::events;

TEST(EventLogPaging, AnswersFromTheNextEventOrAsksForAReset) {
  struct Case {
    int64_t after, oldestKept, last;
    bool reset;
    int64_t from;
  };
  // A page starts at after+1. A reset is asked when that start is past last+1 or below a nonzero
  // oldestKept; for example, after 3 with oldest 5 misses event 4.
  for (const Case& c :
       {Case{0, 0, 10, false, 1}, Case{4, 0, 10, false, 5}, Case{10, 0, 10, false, 11},
        Case{11, 0, 10, true, 0},  // a reader ahead of the log
        Case{0, 1, 10, false, 1}, Case{4, 5, 10, false, 5},
        Case{3, 5, 10, true, 0},  // event 4 was pruned
        Case{0, 6, 10, true, 0}}) {
    const EventPage p = planEventPage(c.after, c.oldestKept, c.last);
    EXPECT_EQ(p.resetRequired, c.reset) << c.after << "/" << c.oldestKept;
    if (!c.reset) EXPECT_EQ(p.fromSeq, c.from);
  }
}

TEST(EventLogPaging, PrunesOnlyBeyondWhatIsKept) {
  EventLogPolicy policy;
  policy.keep = 100;
  // Pruning goes through last−keep and never below 0, so 250−100 gives 150.
  EXPECT_EQ(pruneThrough(50, policy), 0);
  EXPECT_EQ(pruneThrough(100, policy), 0);
  EXPECT_EQ(pruneThrough(250, policy), 150);
}
