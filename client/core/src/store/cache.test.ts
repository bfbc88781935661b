import { describe, expect, it } from 'vitest';
import { bootCacheUsable, cachedSet, conversationCacheOf, usableConversationCache } from './cache';

const U = 'user-1';

describe('boot cache usability', () => {
  const good = { v: 1, userId: U, savedAt: 'x', data: { me: { id: U } } };
  it.each([
    ['usable', good, U, true],
    ['missing', undefined, U, false],
    ['other version', { ...good, v: 2 }, U, false],
    ['no last user', good, undefined, false],
    ['last user is someone else', good, 'user-2', false],
    ['written for another user', { ...good, userId: 'user-2' }, U, false],
    ['data of another user', { ...good, data: { me: { id: 'user-2' } } }, U, false],
  ])('%s', (_n, cache, last, want) => {
    expect(bootCacheUsable(cache, last)).toBe(want);
  });
});

describe('conversation cache usability', () => {
  const msgs = [1, 2, 3, 4, 5].map((seq) => ({ seq, id: `m${seq}` }));
  const cache = { v: 1, savedAt: 'x', messages: msgs, hasMore: false, lastEventSeq: 7 };
  it.each([
    ['in step', cache, { lastEventSeq: 7, historyFromSeq: 0 }, [1, 2, 3, 4, 5]],
    ['service is ahead', cache, { lastEventSeq: 9, historyFromSeq: 0 }, [1, 2, 3, 4, 5]],
    [
      'cache from a future the service does not know',
      cache,
      { lastEventSeq: 6, historyFromSeq: 0 },
      null,
    ],
    ['history hidden up to 3', cache, { lastEventSeq: 7, historyFromSeq: 3 }, [4, 5]],
    ['conversation gone', cache, undefined, null],
    ['other version', { ...cache, v: 2 }, { lastEventSeq: 7, historyFromSeq: 0 }, null],
    [
      'messages not a list',
      { ...cache, messages: 'x' },
      { lastEventSeq: 7, historyFromSeq: 0 },
      null,
    ],
  ])('%s', (_n, c, conv, want) => {
    const r = usableConversationCache<{ seq: number }>(c, conv);
    expect(r ? r.messages.map((m) => m.seq) : null).toEqual(want);
  });
});

describe('cached set', () => {
  it('keeps the 30 newest, ties in list order, conversations without time last', () => {
    // 35 conversations with distinct times in a scrambled order, 5 without a time.
    const list = Array.from({ length: 40 }, (_, i) => {
      const rank = (i * 17) % 40; // a permutation of 0..39
      return {
        id: `c${rank}`,
        lastMessageAt:
          rank < 35 ? new Date(Date.UTC(2026, 0, 1) + rank * 60_000).toISOString() : null,
      };
    });
    const set = cachedSet(list);
    expect(set.size).toBe(30);
    for (let rank = 0; rank < 40; rank++) expect(set.has(`c${rank}`)).toBe(rank >= 5 && rank < 35);
    const ties = cachedSet(
      [
        { id: 'a', lastMessageAt: 't' },
        { id: 'b', lastMessageAt: 't' },
        { id: 'c', lastMessageAt: null },
      ],
      2,
    );
    expect([...ties]).toEqual(['a', 'b']);
  });

  it('writes the last 50 messages and says more exist when it cut', () => {
    const messages = Array.from({ length: 60 }, (_, i) => ({ seq: i + 1 }));
    const c = conversationCacheOf({ messages, hasMore: false, lastEventSeq: 61 }, new Date(0));
    expect(c.messages).toHaveLength(50);
    expect(c.messages[0]!.seq).toBe(11);
    expect(c.hasMore).toBe(true);
    const small = conversationCacheOf(
      { messages: messages.slice(0, 3), hasMore: false, lastEventSeq: 3 },
      new Date(0),
    );
    expect(small.hasMore).toBe(false);
  });
});
