// Applying conversation events to a loaded timeline: the same code serves live events and pages
// of events read back from the log during catch-up.
import type { ConversationEvent } from '../realtime/events';
import type { ClientState, ConversationState, Notice } from './client_state';
import type { Bootstrap, Issue, Message } from './records';
import { mapConversation, PREVIEW_LENGTH } from './reducers';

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

/** Upsert into a list this call owns (a fresh copy), keeping ascending `seq`. */
function upsertOwned(messages: Message[], m: Message): void {
  const last = messages[messages.length - 1];
  if (!last || m.seq > last.seq) {
    messages.push(m);
    return;
  }
  const i = messages.findIndex((x) => x.id === m.id);
  if (i >= 0) {
    messages[i] = m;
    return;
  }
  messages.push(m);
  messages.sort((a, b) => a.seq - b.seq);
}

/**
 * Applies events in order to the timeline of one conversation. Each event must directly follow
 * the timeline's `lastEventSeq`; others are skipped. The timeline's list is copied once, so a
 * page of 200 events costs one copy rather than 200.
 */
export function applyEvents(
  s: ClientState,
  conversationId: string,
  events: readonly ConversationEvent[],
  userId: string,
): Applied {
  const notices: Notice[] = [];
  let reloadBootstrap = false;
  const tl = s.conversations[conversationId];
  if (!tl) return { state: s, notices, reloadBootstrap };
  let messages: Message[] | null = null;
  let lastEventSeq = tl.lastEventSeq;
  let data: Bootstrap | null = s.data;
  let issues = s.issues;
  let pending = s.pending;
  for (const e of events) {
    if (e.eventSeq !== lastEventSeq + 1) continue;
    lastEventSeq = e.eventSeq;
    if (e.type === 'message.updated' || e.type === 'message.created') {
      const m = e.message;
      const list = (messages ??= tl.messages.slice());
      if (e.type === 'message.updated' && m.authorId === userId) {
        const before = reactionPairs(list.find((x) => x.id === m.id));
        outer: for (const r of m.reactions ?? []) {
          for (const u of r.userIds) {
            if (u !== userId && !before.has(`${r.emoji}\u0000${u}`)) {
              notices.push({
                kind: 'reaction',
                conversationId,
                message: m,
                userId: u,
                emoji: r.emoji,
              });
              break outer;
            }
          }
        }
      }
      upsertOwned(list, m);
      if (e.type === 'message.updated' && data) {
        data = mapConversation(data, conversationId, (c) =>
          c.lastMessageSeq === m.seq
            ? { ...c, lastMessagePreview: m.viewOnce ? '①' : m.body.slice(0, PREVIEW_LENGTH) }
            : c,
        );
      }
      if (e.type === 'message.created' && m.clientMessageId && m.authorId === userId) {
        const id = m.clientMessageId;
        if (pending.some((p) => p.clientMessageId === id)) {
          pending = pending.filter((p) => p.clientMessageId !== id);
        }
      }
    } else if (e.type === 'members.changed' && data) {
      data = mapConversation(data, conversationId, (c) => ({
        ...c,
        memberIds: e.memberIds,
        ...(e.adminIds ? { adminIds: e.adminIds } : {}),
      }));
      const known = new Set(data.people.map((p) => p.id));
      if (e.memberIds.some((id) => id !== userId && !known.has(id))) reloadBootstrap = true;
    } else if (e.type === 'issue.updated') {
      issues = { ...issues, [e.issue.id]: e.issue };
    }
  }
  if (lastEventSeq === tl.lastEventSeq) return { state: s, notices, reloadBootstrap };
  const timeline: ConversationState = { ...tl, messages: messages ?? tl.messages, lastEventSeq };
  const state: ClientState = {
    ...s,
    data,
    issues,
    pending,
    conversations: { ...s.conversations, [conversationId]: timeline },
  };
  return { state, notices, reloadBootstrap };
}

export function applyToTimeline(s: ClientState, e: ConversationEvent, userId: string): Applied {
  return applyEvents(s, e.conversationId, [e], userId);
}
