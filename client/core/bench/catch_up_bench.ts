// Catching up 10,000 events from the real service: the client's whole path (requests, guards,
// parsing, applying pages, list summary) beside the bare page requests of the same log.
import { afterAll, beforeAll, bench, describe } from 'vitest';
import { ApiClient } from '../src/api_client';
import { MemorySecretStore } from '../src/session/secret_store';
import { MemoryKeyValueStore } from '../src/store/key_value_store';
import { hasServiceBinary, ServiceProcess } from '../tests/service';

const EVENTS = 10_000;
const PASSWORD = 'long-enough-password-1';

describe.skipIf(!hasServiceBinary())('catching up 10,000 events from the service', () => {
  const svc = new ServiceProcess();
  let token = '';
  let conversationId = '';
  let userId = '';
  const secrets = new MemorySecretStore();

  const client = () =>
    new ApiClient({
      baseUrl: svc.baseUrl,
      platform: 'macos',
      storage: new MemoryKeyValueStore(),
      secrets,
      locks: null,
    });

  beforeAll(async () => {
    await svc.start();
    const setup = client();
    const stamp = Date.now().toString(36);
    await setup.signup({
      name: 'Bench Uno',
      email: `uno.${stamp}@bench.test`,
      password: PASSWORD,
      orgName: 'Bench',
    });
    const me = setup.getState().data!.me;
    userId = me.id;
    const inv = (await setup.endpoints.createOrgInvitation(me.primaryOrgId!, {
      email: `dos.${stamp}@bench.test`,
    })) as { token?: string };
    const other = new ApiClient({
      baseUrl: svc.baseUrl,
      platform: 'macos',
      storage: new MemoryKeyValueStore(),
      secrets: new MemorySecretStore(),
      locks: null,
    });
    await other.signup({
      name: 'Bench Dos',
      email: `dos.${stamp}@bench.test`,
      password: PASSWORD,
      orgInviteToken: String(inv.token),
    });
    const opened = await setup.endpoints.openDirect(other.getState().data!.me.id);
    conversationId = (opened as { id: string }).id;
    // Fill the log over HTTPS, a few requests at a time.
    let next = 0;
    const worker = async () => {
      while (next < EVENTS) {
        const i = ++next;
        await other.http.request(`/conversations/${conversationId}/messages`, {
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
    token = setup.http.accessToken!;
    await setup.close();
    await other.close();
  });

  afterAll(async () => {
    await svc.dispose();
  });

  bench(
    'ApiClient.catchUp: 50 pages of 200, applied to the timeline and the list',
    async () => {
      const c = client();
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
      let after = 0;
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
    },
    { iterations: 3, time: 0 },
  );
});
