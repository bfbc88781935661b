/*
 * Table-driven checks of the pure read-mark rules. Each ReadMark is built in field order: last
 * read seq, read revision, then the history start that unreadCount reads.
 */
#include <gtest/gtest.h>

#include "domain/conversations/read_marks.hpp"

using namespace wendro::domain::conversations;

TEST(ConversationUnread, CountsFromTheLaterOfReadMarkAndHistoryStart) {
  struct Case {
    int64_t last, lastRead, historyFrom, expected;
  };
  // Counting starts at the larger of the read mark and the history start. {45,10,40} counts
  // 45−40=5, {10,4,6} counts 10−6=4, and {5,9,0} yields 0 rather than a negative count.
  for (const Case& c : {Case{45, 10, 40, 5}, Case{10, 4, 6, 4}, Case{10, 10, 0, 0},
                        Case{0, 0, 0, 0}, Case{5, 9, 0, 0}, Case{7, 0, 0, 7}}) {
    EXPECT_EQ(unreadCount(c.last, ReadMark{c.lastRead, 0, c.historyFrom}), c.expected)
        << c.last << " " << c.lastRead << " " << c.historyFrom;
  }
}

TEST(ConversationReadMark, MovesForwardOnlyAndCountsRevisions) {
  struct Case {
    int64_t lastRead, seq, lastMessage, wantRead, wantRevision;
  };
  // A seq past the last message is clamped to it, so 50 becomes 10. A seq at or behind the mark
  // changes nothing and leaves the revision at 0.
  for (const Case& c :
       {Case{3, 8, 10, 8, 1}, Case{3, 50, 10, 10, 1}, Case{8, 5, 10, 8, 0}, Case{8, 8, 10, 8, 0}}) {
    const ReadMark m = markRead(ReadMark{c.lastRead, 0, 0}, c.seq, c.lastMessage);
    EXPECT_EQ(m.lastReadSeq, c.wantRead);
    EXPECT_EQ(m.readRevision, c.wantRevision);
  }
}

TEST(ConversationReadMark, UnreadSetsTheMarkJustBeforeAndAlwaysRevises) {
  struct Case {
    int64_t lastRead, seq, lastMessage, wantRead;
  };
  // The mark lands one before seq (10→9), is clamped to the last message (30→10) and never drops
  // below zero. The revision goes from 4 to 5 in every case.
  for (const Case& c :
       {Case{10, 10, 10, 9}, Case{10, 0, 10, 0}, Case{2, 30, 10, 10}, Case{0, 1, 0, 0}}) {
    const ReadMark m = markUnread(ReadMark{c.lastRead, 4, 0}, c.seq, c.lastMessage);
    EXPECT_EQ(m.lastReadSeq, c.wantRead);
    EXPECT_EQ(m.readRevision, 5);
  }
}

TEST(ConversationReadMark, OwnMessageIsReadOnlyWhenEverythingBeforeWas) {
  EXPECT_EQ(afterOwnMessage(ReadMark{9, 0, 0}, 10).lastReadSeq, 10);
  // With the mark at 0 but history starting at 9, everything before seq 10 counts as read, so the
  // own message moves the mark to 10.
  EXPECT_EQ(afterOwnMessage(ReadMark{0, 0, 9}, 10).lastReadSeq, 10);
  EXPECT_EQ(afterOwnMessage(ReadMark{7, 0, 0}, 10).lastReadSeq, 7);
}
