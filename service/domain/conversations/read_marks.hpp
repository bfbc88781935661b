#pragma once

#include <cstdint>

namespace wendro::domain::conversations {

// One member's read state of one conversation.
struct ReadMark {
  int64_t lastReadSeq = 0;
  int64_t readRevision = 0;
  int64_t historyFromSeq = 0;
};

// Messages the member has not read: history from before they joined never counts.
int64_t unreadCount(int64_t lastMessageSeq, const ReadMark& mark);

// The point from which messages count as unread.
int64_t readFloor(const ReadMark& mark);

// Moving the read mark forward to `seq` (capped at the newest message). A mark never moves
// back this way; when it does not move, the revision stays as it was.
ReadMark markRead(ReadMark mark, int64_t seq, int64_t lastMessageSeq);

// Marking unread from `seq`: the mark is set just before it (capped at the newest message).
// Always a new revision, so a slower, older answer cannot undo it on the client.
ReadMark markUnread(ReadMark mark, int64_t seq, int64_t lastMessageSeq);

// The sender's own message never counts as unread when they had read everything before it.
ReadMark afterOwnMessage(ReadMark mark, int64_t newSeq);

}  // namespace wendro::domain::conversations
