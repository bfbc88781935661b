// Catching up 10,000 events from the real service: the client's whole path (requests, guards,
// parsing, applying pages, list summary) beside the bare page requests of the same log.
import { bench, describe } from 'vitest';
import { ApiClient } from '../src/api_client';
import { MemorySecretStore } from '../src/session/secret_store';
import { MemoryKeyValueStore } from '../src/store/key_value_store';
import { hasServiceBinary, ServiceProcess } from '../tests/service';

const EVENTS = 10_000;
const PASSWORD = 'long-enough-password-1';

interface Log {
  svc: ServiceProcess;
  token: string;
  userId: string;
  conversationId: string;
}

function newClient(svc: ServiceProcess): ApiClient {
  return new ApiClient({
    baseUrl: svc.baseUrl,
    platform: 'macos',
    storage: new MemoryKeyValueStore(),
    secrets: new MemorySecretStore(),
    locks: null,
  });
}

/** Two people in one company, a direct conversation, and 10,000 messages in its log. */
async function prepare(): Promise<Log> {
  const svc = new ServiceProcess();
  process.once('exit', () => svc.killNow());
  await svc.start();
  const one = newClient(svc);
  const two = newClient(svc);
  const stamp = Date.now().toString(36);
  await one.signup({
    name: 'Bench Uno',
    email: `uno.${stamp}@bench.test`,
    password: PASSWORD,
    orgName: 'Bench',
  });
  const me = one.getState().data!.me;
  const inv = (await one.endpoints.createOrgInvitation(me.primaryOrgId!, {
    email: `dos.${stamp}@bench.test`,
  })) as { token?: string };
  await two.signup({
    name: 'Bench Dos',
    email: `dos.${stamp}@bench.test`,
    password: PASSWORD,
    orgInviteToken: String(inv.token),
  });
  const opened = (await one.endpoints.openDirect(two.getState().data!.me.id)) as { id: string };
  let next = 0;
  const worker = async () => {
    while (next < EVENTS) {
      const i = ++next;
      await two.http.request(`/conversations/${opened.id}/messages`, {
        method: 'POST',
        json: {
          clientMessageId: `bench-${stamp}-${i}`,
          body: `event ${i}`,
          replyTo: null,
          forwarded: null,
        },
      });
    }
  };
  await Promise.all([worker(), worker(), worker(), worker()]);
  const log = { svc, token: one.http.accessToken!, userId: me.id, conversationId: opened.id };
  await one.close();
  await two.close();
  return log;
}

const log = hasServiceBinary() ? await prepare() : null;

describe.skipIf(!log)('catching up 10,000 events from the service', () => {
  bench(
    'ApiClient.catchUp: 50 pages of 200, applied to the timeline and the list',
    async () => {
      const { svc, token, userId, conversationId } = log!;
      const c = newClient(svc);
      c.session.userId = userId;
      c.http.setToken(token, Date.now() + 600_000);
      await c.loadBootstrap();
      c.store.set({
        status: 'ready',
        conversations: {
          [conversationId]: {
            messages: [],
            lastEventSeq: 0,
            hasMore: false,
            loaded: true,
            loading: false,
          },
        },
      });
      const t0 = performance.now();
      await c.catchUp(conversationId);
      const ms = performance.now() - t0;
      const got = c.getState().conversations[conversationId]!.lastEventSeq;
      console.log(
        `catch-up: ${got} events in ${ms.toFixed(0)} ms = ${Math.round((got / ms) * 1000)} events/s`,
      );
    },
    { iterations: 3, time: 0 },
  );

  bench(
    'baseline: the same 50 page requests, parsed and dropped',
    async () => {
      const { svc, token, conversationId } = log!;
      let after = 0;
      const t0 = performance.now();
      for (;;) {
        const res = await fetch(
          `${svc.baseUrl}/api/v1/conversations/${conversationId}/events?after=${after}&limit=200`,
          { headers: { authorization: `Bearer ${token}`, 'x-norvale-client': 'macos' } },
        );
        const page = (await res.json()) as { events: { eventSeq: number }[] };
        if (page.events.length === 0) break;
        after = page.events[page.events.length - 1]!.eventSeq;
        if (page.events.length < 200) break;
      }
      const ms = performance.now() - t0;
      console.log(
        `pages only: ${after} events in ${ms.toFixed(0)} ms = ${Math.round((after / ms) * 1000)} events/s`,
      );
    },
    {
      iterations: 3,
      time: 0,
      // Hooks do not run around benchmarks: the last one stops the service when it is done.
      teardown: (_task, mode) => {
        if (mode === 'run') log!.svc.killNow();
      },
    },
  );
});
