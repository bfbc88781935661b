// How fast one state change is at scale: a new message in a 10,000-conversation working set,
// and 10,000 live events applied to an open timeline.
import { bench, describe } from 'vitest';
import { ApiClient } from '../src/api_client';
import type { ConversationEvent } from '../src/realtime/events';
import { MemorySecretStore } from '../src/session/secret_store';
import { applyToTimeline } from '../src/state/apply_event';
import type { ClientState } from '../src/state/client_state';
import type { Bootstrap, Conversation } from '../src/state/records';
import { sortByActivity } from '../src/state/reducers';
import { compareConversations, computeUnread, effectiveUnread } from '../src/state/unread';
import { MemoryKeyValueStore } from '../src/store/key_value_store';
import { boot, conv, ME, msg } from '../tests/fixtures';

const N = 10_000;

function workingSet(): Bootstrap {
  const base = Date.UTC(2026, 0, 1);
  const list: Conversation[] = [];
  for (let i = 0; i < N; i++) {
    const last = 20 + (i % 50);
    list.push(
      conv(`c${i}`, {
        lastMessageAt: new Date(base + i * 60_000).toISOString(),
        lastMessageSeq: last,
        lastEventSeq: last,
        lastReadSeq: i % 3 === 0 ? last - 2 : last,
        unread: i % 3 === 0 ? 2 : 0,
        pinnedAt: i % 500 === 0 ? new Date(base).toISOString() : null,
        mutedUntil: i % 7 === 0 ? '9999-12-31T00:00:00Z' : null,
      }),
    );
  }
  return boot(sortByActivity(list));
}

function newClient(data: Bootstrap): ApiClient {
  const client = new ApiClient({
    baseUrl: 'https://bench.invalid',
    platform: 'macos',
    storage: new MemoryKeyValueStore(),
    secrets: new MemorySecretStore(),
    locks: null,
  });
  client.session.userId = ME;
  client.store.set({ status: 'ready', data });
  return client;
}

/** What the rail badge and a sorted list view do after every change. */
function recount(data: Bootstrap, now: number): number {
  let total = 0;
  for (const c of data.conversations) total += effectiveUnread(c, now);
  return total;
}

describe('one new message at 10,000 conversations', () => {
  const client = newClient(workingSet());
  let badge = 0;
  client.subscribe((s) => {
    badge = recount(s.data!, Date.now());
  });
  // Messages are made ahead so only the state change is measured.
  const seqs = new Map<string, number>();
  const made = Array.from({ length: 20_000 }, (_, k) => {
    const id = `c${(k * 7919) % N}`;
    const seq = (seqs.get(id) ?? 100) + 1;
    seqs.set(id, seq);
    const createdAt = new Date(Date.UTC(2027, 0, 1) + k).toISOString();
    return { id, seq, createdAt, message: msg(id, seq, { createdAt }) };
  });
  let n = 0;
  const next = () => made[n++ % made.length]!;

  bench('ApiClient event: summary, move into place, notify, recount', () => {
    const { id, seq, message } = next();
    client.handleConversationEvent({
      type: 'message.created',
      conversationId: id,
      eventSeq: seq,
      message,
    });
  });

  let naive = workingSet();
  bench('baseline: copy, update, full sort with the list comparator, recount', () => {
    const { id, seq, createdAt } = next();
    const now = Date.now();
    const list = naive.conversations.map((c) => {
      if (c.id !== id) return c;
      const u = { ...c, lastMessageSeq: seq, lastMessageAt: createdAt };
      return { ...u, unread: computeUnread(u) };
    });
    list.sort((a, b) => compareConversations(a, b, now));
    naive = { ...naive, conversations: list };
    badge = recount(naive, now);
  });
  void badge;
});

describe('10,000 live events on an open timeline', () => {
  const events: ConversationEvent[] = Array.from({ length: N }, (_, i) => ({
    type: 'message.created',
    conversationId: 'c0',
    eventSeq: 51 + i,
    message: msg('c0', 51 + i),
  }));
  const start = (): ClientState => {
    const data = boot([conv('c0', { lastMessageSeq: 50, lastEventSeq: 50, lastReadSeq: 50 })]);
    const client = newClient(data);
    return {
      ...client.getState(),
      conversations: {
        c0: {
          messages: Array.from({ length: 50 }, (_, i) => msg('c0', i + 1)),
          lastEventSeq: 50,
          hasMore: true,
          loaded: true,
          loading: false,
        },
      },
    };
  };

  bench(
    'ApiClient: gap check, notice rules, summary, timeline, notify',
    () => {
      const client = newClient(start().data!);
      client.store.replace(start());
      client.subscribe(() => undefined);
      for (const e of events) client.handleConversationEvent(e);
    },
    { iterations: 10, time: 0 },
  );

  bench(
    'baseline: the pure timeline update alone',
    () => {
      let s = start();
      for (const e of events) s = applyToTimeline(s, e, ME).state;
    },
    { iterations: 10, time: 0 },
  );
});
