// Records for unit tests and benchmarks.
import type { Conversation, Message } from '../src/state/records';

const ME = 'me';

export function conv(id: string, extra: Partial<Conversation> = {}): Conversation {
  return {
    id,
    kind: 'group',
    memberIds: [ME],
    lastMessageAt: null,
    lastMessageSeq: 0,
    lastMessagePreview: '',
    lastHumanPreview: null,
    lastReadSeq: 0,
    historyFromSeq: 0,
    unread: 0,
    unreadMentions: 0,
    lastEventSeq: 0,
    ...extra,
  };
}

export function msg(conversationId: string, seq: number, extra: Partial<Message> = {}): Message {
  return {
    id: `${conversationId}-m${seq}`,
    conversationId,
    seq,
    authorId: 'other',
    kind: 'text',
    body: `message ${seq}`,
    createdAt: new Date(Date.UTC(2026, 11, 16, 0, 0, seq)).toISOString(),
    ...extra,
  };
}
