import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeFetch, json } from '../tests/fake_fetch';
import { ApiClient } from './api_client';
import type { ConversationEvent } from './realtime/events';
import { MemorySecretStore } from './session/secret_store';
import type { Notice } from './state/client_state';
import type { Conversation, Message } from './state/records';
import { boot, conv, ME, msg } from '../tests/fixtures';
import { MemoryKeyValueStore } from './store/key_value_store';

const T0 = Date.parse('2026-12-16T10:00:00Z');

function setup(
  conversations: Conversation[] = [conv('a', { lastMessageSeq: 10, lastReadSeq: 4, unread: 6 })],
) {
  const fake = new FakeFetch();
  const notices: Notice[] = [];
  const kv = new MemoryKeyValueStore();
  const client = new ApiClient({
    baseUrl: 'https://svc.test',
    platform: 'macos',
    storage: kv,
    secrets: new MemorySecretStore(),
    fetch: fake.fetch,
    locks: null,
    onNotice: (n) => notices.push(n),
  });
  client.session.userId = ME;
  client.http.setToken('tok', Date.now() + 3_600_000);
  client.store.set({ status: 'ready', data: boot(conversations) });
  return { fake, client, notices, kv };
}

function loadTimeline(client: ApiClient, id: string, messages: Message[], lastEventSeq: number) {
  client.store.set({
    conversations: {
      ...client.getState().conversations,
      [id]: { messages, lastEventSeq, hasMore: false, loaded: true, loading: false },
    },
  });
}

const created = (id: string, eventSeq: number, m: Message): ConversationEvent => ({
  type: 'message.created',
  conversationId: id,
  eventSeq,
  message: m,
});

afterEach(() => {
  vi.useRealTimers();
});

describe('read marks', () => {
  it('marking 10 then 12 within 400 ms moves the mark at once and sends one request with 12', async () => {
    vi.useFakeTimers({ now: T0 });
    const { fake, client } = setup([
      conv('a', { lastMessageSeq: 14, lastReadSeq: 4, unread: 10, readRevision: 1 }),
    ]);
    fake.on('POST', '/conversations/a/read', (c) => ({
      lastReadSeq: (c.body as { seq: number }).seq,
      readRevision: 2,
      unreadMentions: 0,
    }));
    client.markRead('a', 10);
    await vi.advanceTimersByTimeAsync(200);
    client.markRead('a', 12);
    const a = () => client.getState().data!.conversations[0]!;
    expect(a()).toMatchObject({ lastReadSeq: 12, unread: 2 });
    await vi.advanceTimersByTimeAsync(399);
    expect(fake.count('POST', '/conversations/a/read')).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.calls.filter((c) => c.path === '/conversations/a/read').map((c) => c.body)).toEqual(
      [{ seq: 12 }],
    );
    expect(a()).toMatchObject({ lastReadSeq: 12, readRevision: 2 });
  });

  it('a failed read call schedules a reload of the working set', async () => {
    vi.useFakeTimers({ now: T0 });
    const { fake, client } = setup();
    fake.on('POST', '/conversations/a/read', () => json(503, {}));
    fake.on('GET', '/bootstrap', () => boot([conv('a', { lastMessageSeq: 10, lastReadSeq: 10 })]));
    client.markRead('a', 10);
    await vi.advanceTimersByTimeAsync(400 + 250);
    expect(fake.count('GET', '/bootstrap')).toBe(1);
  });
});

describe('conversation events', () => {
  it('several events for an unknown conversation cause one reload 250 ms later', async () => {
    vi.useFakeTimers({ now: T0 });
    const { fake, client } = setup();
    fake.on('GET', '/bootstrap', () => boot([conv('a'), conv('new')]));
    for (let i = 1; i <= 3; i++) {
      client.handleConversationEvent(created('new', i, msg('new', i)));
      await vi.advanceTimersByTimeAsync(50);
    }
    expect(fake.count('GET', '/bootstrap')).toBe(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(fake.count('GET', '/bootstrap')).toBe(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.count('GET', '/bootstrap')).toBe(1);
    expect(client.getState().data!.conversations.map((c) => c.id)).toContain('new');
  });

  it('events 5, 6, 8 on a timeline at 4: 5 and 6 applied, 8 catches up from 6; a repeated 6 changes nothing', async () => {
    const { fake, client } = setup([
      conv('a', { lastMessageSeq: 4, lastEventSeq: 4, lastReadSeq: 4 }),
    ]);
    loadTimeline(client, 'a', [msg('a', 4)], 4);
    fake.on('GET', /^\/conversations\/a\/events/, (c) => {
      expect(c.path).toBe('/conversations/a/events?after=6&limit=200');
      return {
        events: [created('a', 7, msg('a', 7)), created('a', 8, msg('a', 8))],
        resetRequired: false,
      };
    });
    client.handleConversationEvent(created('a', 5, msg('a', 5)));
    client.handleConversationEvent(created('a', 6, msg('a', 6)));
    const before = client.getState();
    client.handleConversationEvent(created('a', 6, msg('a', 6)));
    expect(client.getState().conversations.a).toBe(before.conversations.a);
    client.handleConversationEvent(created('a', 8, msg('a', 8)));
    await vi.waitFor(() => expect(client.getState().conversations.a!.lastEventSeq).toBe(8));
    expect(client.getState().conversations.a!.messages.map((m) => m.seq)).toEqual([4, 5, 6, 7, 8]);
    expect(fake.count('GET', '/conversations/a/events')).toBe(1);
    expect(client.getState().data!.conversations[0]).toMatchObject({
      lastMessageSeq: 8,
      unread: 4,
    });
  });

  it.each([
    [200, 2],
    [199, 1],
    [0, 1],
  ])('a first page of %i events makes %i requests', async (n, requests) => {
    const { fake, client } = setup([conv('a', { lastEventSeq: 0 })]);
    loadTimeline(client, 'a', [], 0);
    let served = 0;
    fake.on('GET', /^\/conversations\/a\/events/, () => {
      const count = served === 0 ? n : 0;
      const events = Array.from({ length: count }, (_, i) =>
        created('a', served + i + 1, msg('a', served + i + 1)),
      );
      served += count;
      return { events, resetRequired: false };
    });
    await client.catchUp('a');
    expect(fake.count('GET', '/conversations/a/events')).toBe(requests);
    expect(client.getState().conversations.a!.lastEventSeq).toBe(n);
  });

  it('a log that cannot serve the range reloads the timeline', async () => {
    const { fake, client } = setup([conv('a', { lastEventSeq: 500 })]);
    loadTimeline(client, 'a', [msg('a', 1)], 1);
    fake.on('GET', /^\/conversations\/a\/events/, (c) =>
      c.path.includes('after=1&')
        ? { events: [], resetRequired: true }
        : { events: [], resetRequired: false },
    );
    fake.on('GET', '/conversations/a/messages?limit=50', () => ({
      messages: [msg('a', 499), msg('a', 500)],
      hasMore: true,
      lastEventSeq: 500,
    }));
    await client.catchUp('a');
    expect(client.getState().conversations.a).toMatchObject({
      lastEventSeq: 500,
      hasMore: true,
      loaded: true,
    });
    expect(client.getState().conversations.a!.messages.map((m) => m.seq)).toEqual([499, 500]);
  });

  it.each([
    ['not muted', null, false, true],
    ['muted until tomorrow, mentioned', T0 + 86_400_000, true, true],
    ['muted until tomorrow, not mentioned', T0 + 86_400_000, false, false],
    ['muted two years, mentioned', T0 + 2 * 366 * 86_400_000, true, false],
  ])('message notice: %s', (_n, mutedUntil, mentioned, expectNotice) => {
    vi.useFakeTimers({ now: T0, toFake: ['Date'] });
    const { client, notices } = setup([
      conv('a', { mutedUntil: mutedUntil ? new Date(mutedUntil).toISOString() : null }),
    ]);
    const m = msg('a', 1, mentioned ? { mentions: [{ userId: ME, start: 0, length: 3 }] } : {});
    client.handleConversationEvent(created('a', 1, m));
    expect(notices.filter((n) => n.kind === 'message')).toHaveLength(expectNotice ? 1 : 0);
  });

  it('typing signals a second apart keep one entry ending 4 s after the last', () => {
    vi.useFakeTimers({ now: T0 });
    const { client } = setup();
    const c = client as unknown as {
      onTyping(e: { conversationId: string; userId: string }): void;
    };
    c.onTyping({ conversationId: 'a', userId: 'other' });
    vi.advanceTimersByTime(1000);
    c.onTyping({ conversationId: 'a', userId: 'other' });
    c.onTyping({ conversationId: 'a', userId: ME });
    expect(client.getState().typing.a).toEqual([{ userId: 'other', until: T0 + 5000 }]);
  });
});

describe('outbox', () => {
  const sent = (fake: FakeFetch) =>
    fake.calls
      .filter((c) => c.method === 'POST' && c.path.endsWith('/messages'))
      .map((c) => (c.body as { body: string }).body);

  it('a transient failure stops the flush to keep order and retries after the back-off', async () => {
    vi.useFakeTimers({ now: T0 });
    const { fake, client, kv } = setup([conv('a'), conv('b')]);
    let failNext = true;
    let seq = 0;
    fake.on('POST', /^\/conversations\/[ab]\/messages$/, (c) => {
      const b = c.body as { body: string; clientMessageId: string };
      if (b.body === 'first' && failNext) {
        failNext = false;
        return json(503, {});
      }
      seq += 1;
      return {
        message: msg(c.path.split('/')[2]!, seq, {
          body: b.body,
          authorId: ME,
          clientMessageId: b.clientMessageId,
        }),
      };
    });
    const first = client.send('a', '  first ')!;
    client.send('b', 'second');
    expect(first.body).toBe('first');
    await vi.advanceTimersByTimeAsync(0);
    expect(sent(fake)).toEqual(['first']);
    const held = client.getState().pending;
    expect(held.map((p) => [p.body, p.status, p.attempts])).toEqual([
      ['first', 'pending', 1],
      ['second', 'pending', 0],
    ]);
    const wait = held[0]!.nextAttemptAt - T0;
    expect(wait).toBeGreaterThanOrEqual(500);
    expect(wait).toBeLessThan(1500);
    expect(((await kv.get(`u:${ME}:outbox`)) as unknown[]).length).toBe(2);
    await vi.advanceTimersByTimeAsync(1500);
    expect(sent(fake)).toEqual(['first', 'first', 'second']);
    expect(client.getState().pending).toEqual([]);
    expect(await kv.get(`u:${ME}:outbox`)).toEqual([]);
    // Both retries of the first message carried the same client id.
    const ids = fake.calls
      .filter((c) => c.path === '/conversations/a/messages')
      .map((c) => (c.body as { clientMessageId: string }).clientMessageId);
    expect(new Set(ids).size).toBe(1);
  });

  it('a refusal marks the entry failed, the next one still goes; retry sends it again', async () => {
    const { fake, client, notices } = setup([conv('a'), conv('b')]);
    let refuse = true;
    fake.on('POST', /^\/conversations\/[ab]\/messages$/, (c) => {
      const b = c.body as { body: string };
      if (b.body === 'nope' && refuse)
        return json(403, { error: { code: 'forbidden', message: 'No puedes' } });
      return { message: msg('b', 1, { body: b.body, authorId: ME }), droppedMentions: ['u-9'] };
    });
    const bad = client.send('a', 'nope')!;
    client.send('b', 'fine');
    await vi.waitFor(() => expect(client.getState().pending).toHaveLength(1));
    expect(client.getState().pending[0]).toMatchObject({
      status: 'failed',
      attempts: 1,
      error: 'No puedes',
    });
    expect(notices).toContainEqual({
      kind: 'mentionsDropped',
      conversationId: 'b',
      userIds: ['u-9'],
    });
    refuse = false;
    client.retry(bad.clientMessageId);
    await vi.waitFor(() => expect(client.getState().pending).toHaveLength(0));
    expect(sent(fake)).toEqual(['nope', 'fine', 'nope']);
  });

  it('does nothing for blank text; shifts spans past the trimmed blanks and drops those outside', () => {
    const { client } = setup();
    client.store.set({ status: 'loading' }); // no flush
    expect(client.send('a', '   ')).toBeNull();
    const p = client.send('a', '  hi @ana ', null, null, {
      mentions: [
        { userId: 'ana', start: 5, length: 4 },
        { userId: 'x', start: 0, length: 2 },
      ],
    })!;
    expect(p.body).toBe('hi @ana');
    expect(p.mentions).toEqual([{ userId: 'ana', start: 3, length: 4 }]);
  });

  it("the echo of the user's own message removes its entry", () => {
    const { client } = setup([conv('a')]);
    client.store.set({ status: 'loading' });
    const p = client.send('a', 'hello')!;
    loadTimeline(client, 'a', [], 0);
    client.handleConversationEvent(
      created('a', 1, msg('a', 1, { authorId: ME, clientMessageId: p.clientMessageId })),
    );
    expect(client.getState().pending).toEqual([]);
    expect(client.getState().data!.conversations[0]).toMatchObject({
      lastMessageSeq: 1,
      unread: 0,
    });
  });
});

describe('sign-out', () => {
  it('removes every key of the user and the refresh token, and resets the state', async () => {
    const { client, kv } = setup();
    await client.session.secrets!.set('rt');
    await kv.set(`u:${ME}:outbox`, []);
    await kv.set(`u:${ME}:cache:v1:boot`, {});
    await kv.set(`u:${ME}x:outbox`, []);
    await kv.set('cache:lastUser', ME);
    await kv.set('device:id', 'device-1234');
    const g = client.session.generation;
    await client.handleSignedOut();
    expect(await kv.keys()).toEqual(['device:id', `u:${ME}x:outbox`]);
    expect(await client.session.secrets!.get()).toBeNull();
    expect(client.getState()).toMatchObject({
      status: 'anonymous',
      connection: 'offline',
      data: null,
      pending: [],
    });
    expect(client.session.generation).toBeGreaterThan(g);
  });
});

describe('endpoint catalogue', () => {
  it('exposes operations bound to the client request layer', async () => {
    const { fake, client } = setup();
    fake.on('GET', '/sessions', (c) => {
      expect(c.auth).toBe('Bearer tok');
      return { sessions: [], current: 's1' };
    });
    await expect(client.endpoints.sessions()).resolves.toEqual({ sessions: [], current: 's1' });
  });
});

describe('start-up', () => {
  async function fresh(withCache: boolean, refresh: () => Response) {
    const fake = new FakeFetch();
    const kv = new MemoryKeyValueStore();
    const secrets = new MemorySecretStore();
    await secrets.set('rt');
    if (withCache) {
      await kv.set('cache:lastUser', ME);
      await kv.set(`u:${ME}:cache:v1:boot`, {
        v: 1,
        userId: ME,
        savedAt: 'x',
        data: boot([conv('a', { unread: 2 })]),
      });
      await kv.set(`u:${ME}:outbox`, []);
    }
    fake.on('POST', '/auth/refresh', refresh);
    const client = new ApiClient({
      baseUrl: 'https://svc.test',
      platform: 'macos',
      storage: kv,
      secrets,
      fetch: fake.fetch,
      locks: null,
    });
    const seen: string[] = [];
    client.subscribe((s) => seen.push(s.status));
    await client.start();
    return { client, kv, seen, secrets };
  }
  const offline = () => {
    throw new TypeError('fetch failed');
  };

  it('offline with a cached boot shows the cache at once and needs a login later', async () => {
    const { client, seen } = await fresh(true, offline);
    expect(seen[0]).toBe('loading');
    expect(client.getState()).toMatchObject({ status: 'ready', connection: 'offline' });
    expect(client.getState().data!.conversations.map((c) => c.id)).toEqual(['a']);
    expect(client.session.needsLogin).toBe(true);
  });

  it('offline without a cache shows the sign-in screen', async () => {
    const { client } = await fresh(false, offline);
    expect(client.getState().status).toBe('anonymous');
  });

  it('a refused session with a cache signs out and removes the cached user', async () => {
    const { client, kv, secrets } = await fresh(true, () =>
      json(401, { error: { code: 'unauthorized' } }),
    );
    expect(client.getState()).toMatchObject({ status: 'anonymous', data: null });
    expect(await kv.keys()).toEqual([]);
    expect(await secrets.get()).toBeNull();
  });
});

describe('optimistic operations', () => {
  it('a reaction shows at once and comes back when the service refuses', async () => {
    const { fake, client } = setup([conv('a')]);
    const m = msg('a', 1, { reactions: [{ emoji: '👍', userIds: ['other'] }] });
    loadTimeline(client, 'a', [m], 1);
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    fake.on('PUT', /^\/messages\/a-m1\/reactions\//, async () => {
      await gate;
      return json(403, { error: { code: 'forbidden', message: 'no' } });
    });
    const p = client.react('a-m1', '👍', true);
    const now = () => client.getState().conversations.a!.messages[0]!.reactions;
    expect(now()).toEqual([{ emoji: '👍', userIds: ['other', ME] }]);
    release();
    await expect(p).rejects.toMatchObject({ code: 'forbidden' });
    expect(now()).toEqual([{ emoji: '👍', userIds: ['other'] }]);
  });

  it('topic order moves at once and the old order returns on failure', async () => {
    const { fake, client } = setup([conv('a')]);
    const topic = (id: string, position: number) =>
      ({
        id,
        conversationId: 'a',
        name: id,
        color: 'blue',
        icon: '#',
        archived: false,
        position,
      }) as const;
    client.store.set({ topics: { a: [topic('t1', 0), topic('t2', 1)] } });
    fake.on('PUT', '/conversations/a/topics/order', () => json(500, {}));
    const ids = ['00000000-0000-4000-8000-000000000002', '00000000-0000-4000-8000-000000000001'];
    client.store.set({
      topics: { a: [topic(ids[1]!, 0), topic(ids[0]!, 1)] },
    });
    const p = client.reorderTopics('a', ids);
    expect(client.getState().topics.a!.map((t) => t.id)).toEqual(ids);
    await expect(p).rejects.toMatchObject({ code: 'internal' });
    expect(client.getState().topics.a!.map((t) => t.id)).toEqual([ids[1], ids[0]]);
  });

  it.each([
    [
      'the service keeps it',
      () => ({ dndUntil: '2030-01-01T00:00:00.000Z' }),
      '2030-01-01T00:00:00.000Z',
      false,
      null,
    ],
    [
      'no endpoint: kept on this device',
      () => json(404, { error: { code: 'not_found' } }),
      '2030-01-01T00:00:00Z',
      true,
      '2030-01-01T00:00:00Z',
    ],
    ['refused: the old value returns', () => json(500, {}), null, false, null],
  ])('do-not-disturb: %s', async (_n, answer, shown, localOnly, stored) => {
    const { fake, client, kv } = setup();
    fake.on('PUT', '/me/dnd', answer);
    await client.setDnd('2030-01-01T00:00:00Z').catch(() => undefined);
    expect(client.getState().data!.me.dndUntil).toBe(shown);
    expect(client.getState().dndLocalOnly).toBe(localOnly);
    expect((await kv.get(`u:${ME}:dnd`)) ?? null).toBe(stored);
  });
});

describe('shared mail batches', () => {
  it('groups ids asked for within 16 ms, 50 per request, and fails the missing ones', async () => {
    vi.useFakeTimers({ now: T0 });
    const { fake, client } = setup();
    fake.on('GET', /^\/mail\/shared\?ids=/, (c) => {
      const ids = decodeURIComponent(c.path.split('ids=')[1]!).split(',');
      return {
        mails: ids.filter((id) => id !== 'gone').map((id) => ({ id, full: false, body: '' })),
      };
    });
    const asks = Array.from({ length: 60 }, (_, i) => client.loadSharedMail(`m${i}`));
    const missing = client.loadSharedMail('gone').then(
      () => null,
      (e: unknown) => e,
    );
    const late = (async () => {
      await vi.advanceTimersByTimeAsync(10);
      return client.loadSharedMail('m-late');
    })();
    await vi.advanceTimersByTimeAsync(20);
    await Promise.all(asks);
    await late;
    expect(await missing).toMatchObject({ code: 'not_found', message: 'Correo no disponible' });
    const sizes = fake.calls.map(
      (c) => decodeURIComponent(c.path.split('ids=')[1]!).split(',').length,
    );
    expect(sizes).toEqual([50, 12]);
    expect(Object.keys(client.getState().mails)).toHaveLength(61);
  });
});

describe('opening a conversation', () => {
  const page = (from: number, to: number) => ({
    messages: Array.from({ length: to - from + 1 }, (_, i) => msg('a', from + i)),
    hasMore: from > 1,
    lastEventSeq: to,
  });

  it('two opens share one request; a second open of a loaded timeline only catches up', async () => {
    const { fake, client } = setup([conv('a', { lastEventSeq: 3 })]);
    fake.on('GET', '/conversations/a/messages?limit=50', () => page(1, 3));
    fake.on('GET', /^\/conversations\/a\/events/, () => ({ events: [], resetRequired: false }));
    await Promise.all([client.openConversation('a'), client.openConversation('a')]);
    expect(fake.count('GET', '/conversations/a/messages')).toBe(1);
    expect(client.getState().conversations.a).toMatchObject({
      loaded: true,
      loading: false,
      lastEventSeq: 3,
    });
    await client.openConversation('a');
    expect(fake.count('GET', '/conversations/a/messages')).toBe(1);
    expect(fake.count('GET', '/conversations/a/events')).toBe(2);
  });

  it('a caller whose signal aborts stops waiting without cancelling the open', async () => {
    const { fake, client } = setup([conv('a', { lastEventSeq: 3 })]);
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    fake.on('GET', '/conversations/a/messages?limit=50', async () => {
      await gate;
      return page(1, 3);
    });
    fake.on('GET', /^\/conversations\/a\/events/, () => ({ events: [], resetRequired: false }));
    const ctl = new AbortController();
    const first = client.openConversation('a', false, ctl.signal);
    const second = client.openConversation('a');
    ctl.abort();
    await expect(first).rejects.toThrow();
    release();
    await second;
    expect(client.getState().conversations.a!.loaded).toBe(true);
  });

  it.each([
    ['a usable cache is shown, then brought up to date from the log', 5, 6, [1, 2, 3, 4, 5, 6], 0],
    ['a cache ahead of the service is ignored', 9, 6, [5, 6], 1],
  ])('%s', async (_n, cachedSeq, serviceSeq, want, pageLoads) => {
    const { fake, client, kv } = setup([conv('a', { lastEventSeq: serviceSeq })]);
    await kv.set(`u:${ME}:cache:v1:conv:a`, {
      v: 1,
      savedAt: 'x',
      messages: [1, 2, 3, 4, 5].map((s) => msg('a', s)),
      hasMore: false,
      lastEventSeq: cachedSeq,
    });
    const shown: boolean[] = [];
    client.subscribe((s) => {
      if (s.conversations.a?.cached) shown.push(true);
    });
    fake.on('GET', /^\/conversations\/a\/events\?after=5/, () => ({
      events: [created('a', 6, msg('a', 6))],
      resetRequired: false,
    }));
    fake.on('GET', /^\/conversations\/a\/events\?after=6/, () => ({
      events: [],
      resetRequired: false,
    }));
    fake.on('GET', '/conversations/a/messages?limit=50', () => page(5, 6));
    await client.openConversation('a');
    expect(client.getState().conversations.a!.messages.map((m) => m.seq)).toEqual(want);
    expect(client.getState().conversations.a).toMatchObject({ loaded: true, cached: false });
    expect(fake.count('GET', '/conversations/a/messages')).toBe(pageLoads);
    expect(shown.length > 0).toBe(pageLoads === 0);
  });
});

describe('account events and notices', () => {
  const item = (issueId: string) => ({ issueId, actorId: null }) as never;
  it.each([
    ['a task inbox item goes first and notifies', { dndUntil: null }, 1],
    ['while quiet it is stored without a notice', { dndUntil: '2099-01-01T00:00:00Z' }, 0],
  ])('%s', (_n, me, noticeCount) => {
    const { client, notices } = setup();
    const data = client.getState().data!;
    client.store.set({
      data: { ...data, me: { ...data.me, ...me } },
      taskInbox: [item('t1'), item('t2')],
    });
    client.handleAccountEvent({ type: 'issue.inbox', item: item('t2') });
    expect(client.getState().taskInbox.map((i) => i.issueId)).toEqual(['t2', 't1']);
    expect(notices.filter((n) => n.kind === 'taskInbox')).toHaveLength(noticeCount);
  });

  it('keeps reminders sorted, takes the newest availability only, and marks read from the channel', () => {
    const { client, notices } = setup([
      conv('a', { lastMessageSeq: 9, lastReadSeq: 2, unread: 7, readRevision: 5 }),
    ]);
    const r = (id: string, remindAt: string) =>
      ({
        id,
        conversationId: 'a',
        messageId: null,
        messageSeq: null,
        note: null,
        remindAt,
        firedAt: null,
      }) as const;
    client.store.set({
      reminders: [r('r1', '2026-12-16T09:00:00Z'), r('r3', '2026-12-16T11:00:00Z')],
    });
    client.handleAccountEvent({ type: 'reminder.due', reminder: r('r2', '2026-12-16T10:00:00Z') });
    expect(client.getState().reminders.map((x) => x.id)).toEqual(['r1', 'r2', 'r3']);
    expect(notices.map((n) => n.kind)).toEqual(['reminder']);

    const av = (revision: number, mode: 'busy' | 'focus') => ({
      mode,
      until: null,
      silent: false,
      revision,
    });
    client.handleAccountEvent({
      type: 'person.availability',
      userId: 'other',
      availability: av(3, 'busy'),
    });
    client.handleAccountEvent({
      type: 'person.availability',
      userId: 'other',
      availability: av(2, 'focus'),
    });
    expect(client.getState().data!.people.find((p) => p.id === 'other')!.availability).toEqual(
      av(3, 'busy'),
    );

    client.handleAccountEvent({
      type: 'read.updated',
      conversationId: 'a',
      seq: 4,
      readRevision: 4,
    });
    expect(client.getState().data!.conversations[0]).toMatchObject({
      lastReadSeq: 2,
      readRevision: 5,
    });
    client.handleAccountEvent({
      type: 'read.updated',
      conversationId: 'a',
      seq: 9,
      readRevision: 6,
    });
    expect(client.getState().data!.conversations[0]).toMatchObject({
      lastReadSeq: 9,
      unread: 0,
      readRevision: 6,
    });
  });

  it("a new reaction by someone else on the user's message raises one notice", () => {
    const { client, notices } = setup([conv('a', { lastEventSeq: 1 })]);
    const mine = msg('a', 1, { authorId: ME, reactions: [{ emoji: '👍', userIds: ['x'] }] });
    loadTimeline(client, 'a', [mine], 1);
    client.handleConversationEvent({
      type: 'message.updated',
      conversationId: 'a',
      eventSeq: 2,
      message: {
        ...mine,
        reactions: [
          { emoji: '👍', userIds: ['x', 'other'] },
          { emoji: '🎉', userIds: ['y', ME] },
        ],
      },
    });
    expect(notices.filter((n) => n.kind === 'reaction')).toEqual([
      expect.objectContaining({ kind: 'reaction', userId: 'other', emoji: '👍' }),
    ]);
  });
});
