import { describe, expect, it } from 'vitest';
import { boot, conv, msg } from '../../tests/fixtures';
import { bumpMeta, confirmedRead, localMarkRead, mergeReadMarks, upsertMessage } from './reducers';

const ME = 'me';

describe('bumpMeta', () => {
  const base = () =>
    boot([
      conv('a', { lastMessageAt: '2026-12-15T00:00:00Z', lastMessageSeq: 4, lastReadSeq: 4 }),
      conv('b', {
        lastMessageAt: '2026-12-14T00:00:00Z',
        lastMessageSeq: 2,
        lastReadSeq: 1,
        unread: 1,
        linkCount: 1,
      }),
    ]);

  it('moves the conversation first, counts unread, previews and counts distinct links', () => {
    const m = msg('b', 3, {
      body: 'see https://x.example/a and https://x.example/a and http://y.example',
    });
    const d = bumpMeta(base(), m, ME);
    expect(d.conversations.map((c) => c.id)).toEqual(['b', 'a']);
    const b = d.conversations[0]!;
    expect(b).toMatchObject({ lastMessageSeq: 3, unread: 2, lastReadSeq: 1, linkCount: 3 });
    expect(b.lastMessagePreview).toBe(m.body.slice(0, 140));
    expect(b.lastHumanPreview?.messageId).toBe(m.id);
  });

  it.each([
    ['own message after a fully read conversation', 'a', 5, ME, 5, 0],
    ['own message with unread before it', 'b', 3, ME, 1, 2],
    ['own message not directly following', 'a', 7, ME, 4, 3],
    ['message by someone else', 'a', 5, 'other', 4, 1],
  ])('%s', (_n, id, seq, author, readSeq, unread) => {
    const d = bumpMeta(base(), msg(id, seq, { authorId: author }), ME);
    expect(d.conversations.find((c) => c.id === id)).toMatchObject({
      lastReadSeq: readSeq,
      unread,
    });
  });

  it('ignores a message not newer than the last one and shows ① for view-once', () => {
    const d = base();
    expect(bumpMeta(d, msg('a', 4), ME)).toBe(d);
    const v = bumpMeta(d, msg('a', 5, { viewOnce: true, body: 'secret' }), ME);
    expect(v.conversations[0]!.lastMessagePreview).toBe('①');
    expect(v.conversations[0]!.lastHumanPreview?.body).toBe('');
  });
});

describe('read marks', () => {
  const c = conv('a', {
    lastMessageSeq: 10,
    lastReadSeq: 4,
    unread: 6,
    unreadMentions: 2,
    readRevision: 4,
  });

  it('local mark caps at the last message and clears mentions when everything is read', () => {
    expect(localMarkRead(c, 3)).toBeNull();
    expect(localMarkRead(c, 7)).toMatchObject({ lastReadSeq: 7, unread: 3, unreadMentions: 2 });
    expect(localMarkRead(c, 99)).toMatchObject({ lastReadSeq: 10, unread: 0, unreadMentions: 0 });
  });

  it.each([
    ['lower revision ignored', { lastReadSeq: 9, readRevision: 3 }, 4, 4, 2],
    ['higher revision taken even when lower', { lastReadSeq: 2, readRevision: 5 }, 2, 5, 2],
    ['no revision: the larger mark wins', { lastReadSeq: 2 }, 4, 4, 2],
    [
      'mentions taken from the answer',
      { lastReadSeq: 8, readRevision: 6, unreadMentions: 1 },
      8,
      6,
      1,
    ],
    ['read to the end clears mentions', { lastReadSeq: 10, readRevision: 6 }, 10, 6, 0],
  ])('%s', (_n, answer, read, rev, mentions) => {
    expect(confirmedRead(c, answer)).toMatchObject({
      lastReadSeq: read,
      readRevision: rev,
      unreadMentions: mentions,
      unread: 10 - read,
    });
  });

  it('a reload with an older revision keeps the local mark and never raises unread above what was seen', () => {
    const held = boot([
      c,
      conv('b', { lastMessageSeq: 5, lastReadSeq: 1, unread: 4, readRevision: 1 }),
    ]);
    const served = boot([
      { ...c, lastReadSeq: 2, readRevision: 3, unread: 8 },
      conv('b', { lastMessageSeq: 5, lastReadSeq: 1, unread: 4, readRevision: 1 }),
    ]);
    const merged = mergeReadMarks(held, served, (id) => (id === 'b' ? new Set([4, 5]) : undefined));
    expect(merged.conversations[0]).toMatchObject({ lastReadSeq: 4, readRevision: 4, unread: 6 });
    expect(merged.conversations[1]).toMatchObject({ lastReadSeq: 1, unread: 2 });
  });
});

describe('upsertMessage', () => {
  it('replaces by id, appends in order, and inserts out-of-order messages sorted', () => {
    const a = [msg('a', 1), msg('a', 2)];
    expect(upsertMessage(a, msg('a', 3)).map((m) => m.seq)).toEqual([1, 2, 3]);
    const edited = upsertMessage(a, { ...msg('a', 2), body: 'edited' });
    expect(edited.map((m) => m.body)).toEqual(['message 1', 'edited']);
    expect(upsertMessage([msg('a', 1), msg('a', 3)], msg('a', 2)).map((m) => m.seq)).toEqual([
      1, 2, 3,
    ]);
    expect(a).toHaveLength(2);
  });
});
