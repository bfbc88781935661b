// Pure state changes: each takes records and returns new ones (or the same object when nothing
// changes), so the store can compare by identity and tests can table them.
import type { Bootstrap, Conversation, HumanPreview, Message } from './records';
import { computeUnread } from './unread';

export const PREVIEW_LENGTH = 140;
const LINK_RE = /https?:\/\/[^\s<>"']+/g;

export function previewOf(m: Pick<Message, 'body' | 'viewOnce'>): string {
  return m.viewOnce ? '①' : m.body.slice(0, PREVIEW_LENGTH);
}

export function distinctLinks(body: string): number {
  return new Set(body.match(LINK_RE) ?? []).size;
}

/** Replace by id; else append when it sorts last; else insert and re-sort by `seq`. */
export function upsertMessage(messages: readonly Message[], m: Message): Message[] {
  const last = messages[messages.length - 1];
  // A message's seq never changes, so one above the last cannot already be held: append without
  // scanning (the common case for live events on a long timeline).
  if (last && m.seq > last.seq) return [...messages, m];
  const i = messages.findIndex((x) => x.id === m.id);
  if (i >= 0) {
    const next = messages.slice();
    next[i] = m;
    return next;
  }
  if (!last) return [m];
  return [...messages, m].sort((a, b) => a.seq - b.seq);
}

export function humanPreviewOf(m: Message): Conversation['lastHumanPreview'] {
  const atts = (m.attachments ?? []) as {
    contentType?: string;
    kind?: string;
    name?: string;
    durationMs?: number | null;
  }[];
  let tally: HumanPreview['attachments'] = null;
  if (atts.length > 0) {
    const voices = atts.filter((a) => a.kind === 'voice');
    const others = atts.filter((a) => a.kind !== 'voice');
    tally = {
      count: atts.length,
      images: others.filter((a) => a.contentType?.startsWith('image/')).length,
      videos: others.filter((a) => a.contentType?.startsWith('video/')).length,
      files: others.filter(
        (a) => !a.contentType?.startsWith('image/') && !a.contentType?.startsWith('video/'),
      ).length,
      firstName: atts[0]?.name ?? null,
      voices: voices.length,
      voiceDurationMs: voices[0]?.durationMs ?? null,
    };
  }
  const hp: NonNullable<Conversation['lastHumanPreview']> = {
    messageId: m.id,
    seq: m.seq,
    authorId: m.authorId,
    body: m.viewOnce ? '' : m.body,
    createdAt: m.createdAt,
    attachments: tally,
  };
  if (m.viewOnce) hp.viewOnce = true;
  return hp;
}

/** Index of `id` in a list sorted newest first by `lastMessageAt`, keeping ties in place. */
function insertionIndex(list: readonly Conversation[], at: string | null): number {
  if (!at) return list.length;
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    const other = list[mid]!.lastMessageAt;
    if (other && other >= at) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * The summary update for a new message. Own messages that directly follow a fully read
 * conversation move the read mark, so what the user writes never counts as unread.
 */
export function bumpMeta(
  data: Bootstrap,
  m: Message,
  userId: string,
  seenAhead?: Iterable<number>,
  /** The event's position, when the timeline is not loaded and the summary tracks the log. */
  eventSeq?: number,
): Bootstrap {
  const list = data.conversations;
  const i = list.findIndex((c) => c.id === m.conversationId);
  if (i < 0) return data;
  const c = list[i]!;
  if (m.seq <= c.lastMessageSeq) return data;
  const next: Conversation = { ...c };
  if (eventSeq !== undefined && eventSeq > c.lastEventSeq) next.lastEventSeq = eventSeq;
  if (
    m.authorId === userId &&
    m.seq === c.lastMessageSeq + 1 &&
    Math.max(c.lastReadSeq, c.historyFromSeq) >= c.lastMessageSeq
  ) {
    next.lastReadSeq = m.seq;
  }
  next.lastMessageSeq = m.seq;
  next.lastMessageAt = m.createdAt;
  next.lastMessagePreview = previewOf(m);
  if (m.kind === 'text') {
    next.lastHumanPreview = humanPreviewOf(m);
    if (typeof c.linkCount === 'number') next.linkCount = c.linkCount + distinctLinks(m.body);
  }
  next.unread = computeUnread(next, seenAhead);
  // The list is kept newest first: take the conversation out and put it back in place, which
  // is linear in the worst case instead of a full sort.
  const rest = list.slice(0, i).concat(list.slice(i + 1));
  const at = insertionIndex(rest, next.lastMessageAt);
  rest.splice(at, 0, next);
  return { ...data, conversations: rest };
}

export function mapConversation(
  data: Bootstrap,
  id: string,
  fn: (c: Conversation) => Conversation,
): Bootstrap {
  const i = data.conversations.findIndex((c) => c.id === id);
  if (i < 0) return data;
  const c = data.conversations[i]!;
  const n = fn(c);
  if (n === c) return data;
  const list = data.conversations.slice();
  list[i] = n;
  return { ...data, conversations: list };
}

/** The optimistic local read mark; `null` when nothing moves. */
export function localMarkRead(
  c: Conversation,
  seq: number,
  seenAhead?: Iterable<number>,
): Conversation | null {
  const r = Math.min(seq, c.lastMessageSeq);
  if (r <= c.lastReadSeq) return null;
  const next: Conversation = { ...c, lastReadSeq: r };
  next.unread = computeUnread(next, seenAhead);
  if (r >= c.lastMessageSeq) next.unreadMentions = 0;
  return next;
}

export interface ReadAnswer {
  lastReadSeq: number;
  readRevision?: number;
  unreadMentions?: number;
}

/** A read mark confirmed by the service; a lower revision than the held one is stale. */
export function confirmedRead(
  c: Conversation,
  a: ReadAnswer,
  seenAhead?: Iterable<number>,
): Conversation {
  if (typeof a.readRevision === 'number' && (c.readRevision ?? 0) > a.readRevision) return c;
  const next: Conversation = { ...c };
  if (typeof a.readRevision === 'number') {
    next.lastReadSeq = a.lastReadSeq;
    next.readRevision = a.readRevision;
  } else {
    next.lastReadSeq = Math.max(c.lastReadSeq, a.lastReadSeq);
  }
  if (typeof a.unreadMentions === 'number') next.unreadMentions = a.unreadMentions;
  else if (next.lastReadSeq >= next.lastMessageSeq) next.unreadMentions = 0;
  next.unread = computeUnread(next, seenAhead);
  return next;
}

/**
 * Read marks survive a reload: a newer local revision is kept, and unread never goes above
 * what the timeline has already shown.
 */
export function mergeReadMarks(
  held: Bootstrap,
  served: Bootstrap,
  seenAheadOf: (conversationId: string) => Iterable<number> | undefined,
): Bootstrap {
  const byId = new Map(held.conversations.map((c) => [c.id, c]));
  let changed = false;
  const list = served.conversations.map((s) => {
    const h = byId.get(s.id);
    let c = s;
    if (h && (h.readRevision ?? 0) > (s.readRevision ?? 0)) {
      c = { ...s, lastReadSeq: h.lastReadSeq, readRevision: h.readRevision };
      if (h.unreadMentions !== undefined) c.unreadMentions = h.unreadMentions;
      c.unread = computeUnread(c, seenAheadOf(s.id));
    }
    const local = computeUnread(c, seenAheadOf(s.id));
    if (local < c.unread) c = { ...c, unread: local };
    if (c !== s) changed = true;
    return c;
  });
  return changed ? { ...served, conversations: list } : served;
}

/** Newest first by `lastMessageAt`; the order the working set is kept in. */
export function sortByActivity(list: readonly Conversation[]): Conversation[] {
  return list
    .map((c, i) => ({ c, i }))
    .sort((x, y) => {
      const a = x.c.lastMessageAt ?? '';
      const b = y.c.lastMessageAt ?? '';
      if (a !== b) {
        if (!a) return 1;
        if (!b) return -1;
        return a < b ? 1 : -1;
      }
      return x.i - y.i;
    })
    .map((e) => e.c);
}
