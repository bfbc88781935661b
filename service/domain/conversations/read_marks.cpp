/*
 * Pure arithmetic on one member's ReadMark with no storage; callers persist the result. Every
 * change to lastReadSeq bumps readRevision.
 */
#include "domain/conversations/read_marks.hpp"

#include <algorithm>

namespace wendro::domain::conversations {

// Example: lastReadSeq 5 and historyFromSeq 12 give a floor of 12; with lastMessageSeq 20,
// unreadCount is 8, and a negative difference gives 0.
int64_t readFloor(const ReadMark& mark) { return std::max(mark.lastReadSeq, mark.historyFromSeq); }

int64_t unreadCount(int64_t lastMessageSeq, const ReadMark& mark) {
  return std::max<int64_t>(0, lastMessageSeq - readFloor(mark));
}

ReadMark markRead(ReadMark mark, int64_t seq, int64_t lastMessageSeq) {
  const int64_t target = std::min(seq, lastMessageSeq);
  if (target <= mark.lastReadSeq) return mark;
  mark.lastReadSeq = target;
  mark.readRevision += 1;
  return mark;
}

// seq 7 gives lastReadSeq 6; seq 0 clamps to 0. The revision bumps even when the value does not
// change.
ReadMark markUnread(ReadMark mark, int64_t seq, int64_t lastMessageSeq) {
  mark.lastReadSeq = std::clamp<int64_t>(seq - 1, 0, std::max<int64_t>(0, lastMessageSeq));
  mark.readRevision += 1;
  return mark;
}

// Floor 9 and newSeq 10 move the mark to 10; floor 8 leaves it, so earlier unread messages stay
// unread.
ReadMark afterOwnMessage(ReadMark mark, int64_t newSeq) {
  if (readFloor(mark) >= newSeq - 1 && mark.lastReadSeq < newSeq) {
    mark.lastReadSeq = newSeq;
    mark.readRevision += 1;
  }
  return mark;
}

}  // namespace wendro::domain::conversations
