// Boot and conversation caches: their keys, shapes and the rules that decide whether a cache can
// be shown. Pure functions; the persistence loop lives in persistence.ts.

export const LAST_USER_KEY = 'cache:lastUser';
export const userPrefix = (userId: string): string => `u:${userId}:`;
export const bootKey = (userId: string): string => `u:${userId}:cache:v1:boot`;
export const convKey = (userId: string, conversationId: string): string =>
  `u:${userId}:cache:v1:conv:${conversationId}`;
export const convListKey = (userId: string): string => `u:${userId}:cache:v1:convs`;
export const outboxKey = (userId: string): string => `u:${userId}:outbox`;
export const dndKey = (userId: string): string => `u:${userId}:dnd`;

export const CACHED_CONVERSATIONS = 30;
export const CACHED_MESSAGES = 50;

export interface BootCache<B> {
  v: 1;
  userId: string;
  savedAt: string;
  data: B;
}

export interface ConversationCache<M> {
  v: 1;
  savedAt: string;
  messages: M[];
  hasMore: boolean;
  lastEventSeq: number;
}

export function bootCacheUsable(
  cache: unknown,
  lastUser: unknown,
): cache is BootCache<{ me: { id: string } }> {
  if (!cache || typeof cache !== 'object') return false;
  const c = cache as Partial<BootCache<{ me?: { id?: unknown } }>>;
  if (c.v !== 1 || typeof lastUser !== 'string' || !lastUser) return false;
  return c.userId === lastUser && c.data?.me?.id === lastUser;
}

/**
 * A conversation cache is shown only when its conversation is still in the working set and the
 * cache is not ahead of the service; messages from before the visible history are dropped.
 */
export function usableConversationCache<M extends { seq: number }>(
  cache: unknown,
  conversation: { lastEventSeq: number; historyFromSeq: number } | undefined,
): ConversationCache<M> | null {
  if (!cache || typeof cache !== 'object' || !conversation) return null;
  const c = cache as Partial<ConversationCache<M>>;
  if (c.v !== 1 || !Array.isArray(c.messages)) return null;
  if (typeof c.lastEventSeq !== 'number' || c.lastEventSeq > conversation.lastEventSeq) return null;
  return {
    v: 1,
    savedAt: String(c.savedAt ?? ''),
    messages: c.messages.filter((m) => m.seq > conversation.historyFromSeq),
    hasMore: c.hasMore !== false,
    lastEventSeq: c.lastEventSeq,
  };
}

/** The ids of the conversations with the newest `lastMessageAt`; ties keep list order. */
export function cachedSet(
  conversations: readonly { id: string; lastMessageAt?: string | null }[],
  limit: number = CACHED_CONVERSATIONS,
): Set<string> {
  const ranked = conversations
    .map((c, i) => ({ id: c.id, at: c.lastMessageAt ?? '', i }))
    .sort((a, b) => {
      if (a.at !== b.at) {
        if (!a.at) return 1;
        if (!b.at) return -1;
        return a.at < b.at ? 1 : -1;
      }
      return a.i - b.i;
    });
  return new Set(ranked.slice(0, limit).map((e) => e.id));
}

export function conversationCacheOf<M>(
  timeline: { messages: readonly M[]; hasMore: boolean; lastEventSeq: number },
  now: Date,
): ConversationCache<M> {
  const n = timeline.messages.length;
  return {
    v: 1,
    savedAt: now.toISOString(),
    messages: timeline.messages.slice(Math.max(0, n - CACHED_MESSAGES)),
    hasMore: timeline.hasMore || n > CACHED_MESSAGES,
    lastEventSeq: timeline.lastEventSeq,
  };
}
