// Unread arithmetic, mute rules and the one conversation order every list uses.

/** A mute that ends more than this far ahead counts as "for ever" (also silences mentions). */
export const FOREVER_MUTE_MS = 31_622_400_000;

export interface UnreadFields {
  lastMessageSeq: number;
  lastReadSeq: number;
  historyFromSeq: number;
}

export interface MuteFields {
  mutedUntil?: string | null;
}

function parseTime(iso: string | null | undefined): number {
  if (!iso) return NaN;
  return Date.parse(iso);
}

export function isMuted(c: MuteFields, now: number): boolean {
  const until = parseTime(c.mutedUntil);
  return Number.isFinite(until) && until > now;
}

export function isMutedForever(c: MuteFields, now: number): boolean {
  const until = parseTime(c.mutedUntil);
  return Number.isFinite(until) && until - now > FOREVER_MUTE_MS;
}

/**
 * Unread after the read mark: everything above max(read mark, history start) up to the last
 * message, minus what the user has already seen ahead of the mark.
 */
export function unreadAfter(
  lastSeq: number,
  readSeq: number,
  historyFrom: number,
  seenAhead?: Iterable<number>,
): number {
  const r = Math.max(readSeq, historyFrom);
  let seen = 0;
  if (seenAhead) {
    for (const s of seenAhead) if (s > r && s <= lastSeq) seen++;
  }
  return Math.max(0, lastSeq - r - seen);
}

export function computeUnread(c: UnreadFields, seenAhead?: Iterable<number>): number {
  return unreadAfter(c.lastMessageSeq, c.lastReadSeq, c.historyFromSeq, seenAhead);
}

export function effectiveUnread(
  c: MuteFields & { unread: number; unreadMentions?: number | undefined },
  now: number,
): number {
  if (c.unread <= 0) return 0;
  if ((c.unreadMentions ?? 0) > 0 || !c.mutedUntil) return c.unread;
  return isMuted(c, now) ? 0 : c.unread;
}

export interface OrderFields extends MuteFields {
  id: string;
  pinnedAt?: string | null;
  unread: number;
  unreadMentions?: number | undefined;
  lastMessageAt?: string | null;
  lastHumanPreview?: { createdAt: string } | null;
}

function lastActivity(c: OrderFields): string {
  return c.lastHumanPreview?.createdAt ?? c.lastMessageAt ?? '';
}

/** Pinned, then unread mentions, then effective unread, then newest activity, then id. */
export function compareConversations(a: OrderFields, b: OrderFields, now: number): number {
  const pa = a.pinnedAt ? 1 : 0;
  const pb = b.pinnedAt ? 1 : 0;
  if (pa !== pb) return pb - pa;
  const ma = (a.unreadMentions ?? 0) > 0 ? 1 : 0;
  const mb = (b.unreadMentions ?? 0) > 0 ? 1 : 0;
  if (ma !== mb) return mb - ma;
  const ua = effectiveUnread(a, now) > 0 ? 1 : 0;
  const ub = effectiveUnread(b, now) > 0 ? 1 : 0;
  if (ua !== ub) return ub - ua;
  const la = lastActivity(a);
  const lb = lastActivity(b);
  if (la !== lb) return la < lb ? 1 : -1;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}

export function sortConversations<T extends OrderFields>(list: readonly T[], now: number): T[] {
  return [...list].sort((a, b) => compareConversations(a, b, now));
}
