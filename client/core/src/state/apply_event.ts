// Applying one conversation event to a loaded timeline: the same code serves live events and
// events read back from the log during catch-up.
import type { ConversationEvent } from '../realtime/events';
import type { ClientState, ConversationState, Notice } from './client_state';
import type { Issue, Message } from './records';
import { mapConversation, PREVIEW_LENGTH, upsertMessage } from './reducers';

export interface Applied {
  state: ClientState;
  notices: Notice[];
  /** The working set no longer knows someone it should: reload it. */
  reloadBootstrap: boolean;
}

function reactionPairs(m: Message | undefined): Set<string> {
  const set = new Set<string>();
  for (const r of m?.reactions ?? []) for (const u of r.userIds) set.add(`${r.emoji}\u0000${u}`);
  return set;
}

export function putIssue(s: ClientState, issue: Issue): ClientState {
  return { ...s, issues: { ...s.issues, [issue.id]: issue } };
}

export function applyToTimeline(s: ClientState, e: ConversationEvent, userId: string): Applied {
  const notices: Notice[] = [];
  let reloadBootstrap = false;
  const tl = s.conversations[e.conversationId];
  if (!tl) return { state: s, notices, reloadBootstrap };
  let messages = tl.messages;
  let data = s.data;
  let next: ClientState = s;

  if (e.type === 'message.updated' || e.type === 'message.created') {
    const m = e.message;
    if (e.type === 'message.updated' && m.authorId === userId) {
      const held = tl.messages.find((x) => x.id === m.id);
      const before = reactionPairs(held);
      outer: for (const r of m.reactions ?? []) {
        for (const u of r.userIds) {
          if (u !== userId && !before.has(`${r.emoji}\u0000${u}`)) {
            notices.push({
              kind: 'reaction',
              conversationId: e.conversationId,
              message: m,
              userId: u,
              emoji: r.emoji,
            });
            break outer;
          }
        }
      }
    }
    messages = upsertMessage(messages, m);
  }
  if (e.type === 'members.changed' && data) {
    data = mapConversation(data, e.conversationId, (c) => ({
      ...c,
      memberIds: e.memberIds,
      ...(e.adminIds ? { adminIds: e.adminIds } : {}),
    }));
    const known = new Set(data.people.map((p) => p.id));
    if (e.memberIds.some((id) => id !== userId && !known.has(id))) reloadBootstrap = true;
  }
  if (e.type === 'issue.updated') next = putIssue(next, e.issue);
  if (e.type === 'message.updated' && data) {
    const m = e.message;
    data = mapConversation(data, e.conversationId, (c) =>
      c.lastMessageSeq === m.seq
        ? { ...c, lastMessagePreview: m.viewOnce ? '①' : m.body.slice(0, PREVIEW_LENGTH) }
        : c,
    );
  }
  const timeline: ConversationState = { ...tl, messages, lastEventSeq: e.eventSeq };
  next = {
    ...next,
    data,
    conversations: { ...next.conversations, [e.conversationId]: timeline },
  };
  if (e.type === 'message.created') {
    const m = e.message;
    if (m.clientMessageId && m.authorId === userId) {
      const pending = next.pending.filter((p) => p.clientMessageId !== m.clientMessageId);
      if (pending.length !== next.pending.length) next = { ...next, pending };
    }
  }
  return { state: next, notices, reloadBootstrap };
}
