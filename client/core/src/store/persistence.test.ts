import { afterEach, describe, expect, it, vi } from 'vitest';
import { boot, conv, msg } from '../../tests/fixtures';
import { initialState, type ClientState } from '../state/client_state';
import { MemoryKeyValueStore } from './key_value_store';
import { Persistence } from './persistence';

const U = 'me';

afterEach(() => {
  vi.useRealTimers();
});

function setup(count: number) {
  const convs = Array.from({ length: count }, (_, i) =>
    conv(`c${i}`, { lastMessageAt: new Date(Date.UTC(2026, 0, 1, 0, count - i)).toISOString() }),
  );
  let state: ClientState = {
    ...initialState('ready'),
    data: boot(convs, { waInbox: [{ jid: 'x' } as never] }),
  };
  const timeline = {
    messages: [msg('c0', 1)],
    lastEventSeq: 1,
    hasMore: false,
    loaded: true,
    loading: false,
  };
  state = {
    ...state,
    conversations: { c0: timeline, c29: timeline, c5: { ...timeline, loaded: false } },
  };
  const kv = new MemoryKeyValueStore();
  let generation = 1;
  const p = new Persistence({
    kv,
    getState: () => state,
    userId: () => U,
    generation: () => generation,
  });
  return {
    p,
    kv,
    set: (s: ClientState) => (state = s),
    get: () => state,
    bumpGeneration: () => (generation += 1),
  };
}

describe('persistence', () => {
  it('waits 5 s, writes the boot without WhatsApp chats and the loaded timelines of the cached set', async () => {
    vi.useFakeTimers();
    const { p, kv } = setup(40);
    p.markBootDirty();
    p.markConversationDirty('c0');
    p.markConversationDirty('c5');
    p.markConversationDirty('c29');
    await vi.advanceTimersByTimeAsync(4999);
    expect(await kv.keys()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(await kv.keys()).toEqual([
      'cache:lastUser',
      `u:${U}:cache:v1:boot`,
      `u:${U}:cache:v1:conv:c0`,
      `u:${U}:cache:v1:conv:c29`,
      `u:${U}:cache:v1:convs`,
    ]);
    const saved = (await kv.get(`u:${U}:cache:v1:boot`)) as { data: { waInbox: unknown[] } };
    expect(saved.data.waInbox).toEqual([]);
    expect(await kv.get(`u:${U}:cache:v1:convs`)).toEqual(['c0', 'c29']);
  });

  it('a conversation that falls out of the 30 newest loses its cache at the next run', async () => {
    const { p, kv, get, set } = setup(40);
    p.markConversationDirty('c0');
    p.markConversationDirty('c29');
    await p.flush();
    // c29 gets pushed out: a newer conversation arrives at the top.
    const data = get().data!;
    set({
      ...get(),
      data: {
        ...data,
        conversations: [
          conv('fresh', { lastMessageAt: '2027-01-01T00:00:00Z' }),
          ...data.conversations,
        ],
      },
    });
    p.markBootDirty();
    await p.flush();
    expect(await kv.get(`u:${U}:cache:v1:convs`)).toEqual(['c0']);
    expect(await kv.get(`u:${U}:cache:v1:conv:c29`)).toBeUndefined();
    expect(await kv.get(`u:${U}:cache:v1:conv:c0`)).toBeDefined();
  });

  it('stops between writes when the session changes', async () => {
    const { p, kv, bumpGeneration } = setup(3);
    const set = kv.set.bind(kv);
    kv.set = async (k, v) => {
      await set(k, v);
      if (k === 'cache:lastUser') bumpGeneration();
    };
    p.markBootDirty();
    p.markConversationDirty('c0');
    await p.flush();
    expect(await kv.keys()).toEqual(['cache:lastUser', `u:${U}:cache:v1:boot`]);
  });
});
