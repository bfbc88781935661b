import { describe, expect, it } from 'vitest';
import {
  compareConversations,
  effectiveUnread,
  isMuted,
  isMutedForever,
  unreadAfter,
  type OrderFields,
} from './unread';

const NOW = Date.parse('2026-12-16T12:00:00Z');
const inMs = (ms: number) => new Date(NOW + ms).toISOString();

describe('unread arithmetic', () => {
  it.each([
    // lastSeq, readSeq, historyFrom, seenAhead, expected
    [10, 4, 6, [8, 12], 3],
    [10, 10, 0, [], 0],
    [10, 0, 0, [], 10],
    [5, 8, 0, [], 0],
    [10, 2, 0, [1, 2, 3, 3.5, 11], 6],
    [0, 0, 0, [], 0],
    [7, 3, 9, [], 0],
  ])('last %i read %i history %i seen %j → %i', (last, read, hist, seen, want) => {
    expect(unreadAfter(last, read, hist, seen)).toBe(want);
  });
});

describe('mutes and effective unread', () => {
  it.each([
    ['not muted', null, 3, 0, 3],
    ['muted for an hour, no mention', inMs(3_600_000), 3, 0, 0],
    ['muted for an hour, one mention', inMs(3_600_000), 3, 1, 3],
    ['mute already over', inMs(-1000), 3, 0, 3],
    ['nothing unread', null, 0, 2, 0],
  ])('%s', (_name, mutedUntil, unread, unreadMentions, want) => {
    expect(effectiveUnread({ mutedUntil, unread, unreadMentions }, NOW)).toBe(want);
  });

  it.each([
    [inMs(24 * 3_600_000), true, false],
    [inMs(2 * 365 * 24 * 3_600_000), true, true],
    ['9999-12-31T00:00:00Z', true, true],
    [null, false, false],
  ])('muted until %s: muted %s, for ever %s', (until, muted, forever) => {
    expect(isMuted({ mutedUntil: until }, NOW)).toBe(muted);
    expect(isMutedForever({ mutedUntil: until }, NOW)).toBe(forever);
  });
});

describe('conversation order', () => {
  const c = (id: string, extra: Partial<OrderFields> = {}): OrderFields => ({
    id,
    unread: 0,
    unreadMentions: 0,
    lastMessageAt: null,
    ...extra,
  });
  it('pinned, then mentions, then effective unread, then activity, then id', () => {
    const list = [
      c('z-old', { lastMessageAt: '2026-12-01T00:00:00Z' }),
      c('b-new', { lastMessageAt: '2026-12-15T00:00:00Z' }),
      c('a-new', { lastMessageAt: '2026-12-15T00:00:00Z' }),
      c('human', {
        lastMessageAt: '2026-12-02T00:00:00Z',
        lastHumanPreview: { createdAt: '2026-12-16T00:00:00Z' },
      }),
      c('muted-unread', {
        unread: 4,
        mutedUntil: inMs(3_600_000),
        lastMessageAt: '2026-12-16T01:00:00Z',
      }),
      c('unread', { unread: 1 }),
      c('mention', { unread: 1, unreadMentions: 1 }),
      c('pinned', { pinnedAt: '2026-01-01T00:00:00Z' }),
      c('empty'),
    ];
    const sorted = [...list].sort((a, b) => compareConversations(a, b, NOW)).map((x) => x.id);
    expect(sorted).toEqual([
      'pinned',
      'mention',
      'unread',
      'muted-unread',
      'human',
      'a-new',
      'b-new',
      'z-old',
      'empty',
    ]);
  });
});
