// The client core against the real service on loopback: sign-up, live chat, catch-up after a
// disconnection, an outbox that survives a restart while the service is down, and sign-out.
import 'fake-indexeddb/auto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ApiClient } from '../src/api_client';
import { isApiError } from '../src/http/api_error';
import { MemorySecretStore } from '../src/session/secret_store';
import type { ClientState } from '../src/state/client_state';
import {
  MemoryKeyValueStore,
  openKeyValueStore,
  type KeyValueStore,
} from '../src/store/key_value_store';
import { hasServiceBinary, probe, ServiceProcess, type Capabilities } from './service';

const none: Capabilities = { accounts: false, conversations: false, events: false, socket: false };
let svc: ServiceProcess | null = null;
let caps = none;
if (hasServiceBinary()) {
  svc = new ServiceProcess();
  try {
    await svc.start();
    caps = await probe(svc.baseUrl);
  } catch (e) {
    console.warn(`service not usable: ${String(e)}`);
  }
}
const serviceHas = (...need: (keyof Capabilities)[]) => need.every((k) => caps[k]);
const usable = serviceHas('accounts', 'conversations', 'events', 'socket');
// Hooks do not run in a file whose tests are all skipped, so an unusable service stops here.
if (svc && !usable) await svc.dispose();

afterAll(async () => {
  await svc?.dispose();
});

const PASSWORD = 'long-enough-password-1';

function newClient(storage: KeyValueStore, secrets: MemorySecretStore): ApiClient {
  return new ApiClient({
    baseUrl: svc!.baseUrl,
    platform: 'macos',
    deviceName: 'wendro test',
    storage,
    secrets,
    locks: null,
    // The socket checks the service's own certificate (the socket library ignores the
    // process-wide switch used for fetch).
    socketOptions: { ca: svc!.certificate() },
  });
}

async function until<T>(what: string, fn: () => T | undefined | false, ms = 30_000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

const online = (c: ApiClient) => until('online', () => c.getState().connection === 'online');
const bodies = (s: ClientState, id: string) =>
  (s.conversations[id]?.messages ?? []).map((m) => m.body);

async function signUp(c: ApiClient, fields: Parameters<ApiClient['signup']>[0]): Promise<void> {
  try {
    await c.signup(fields);
  } catch (e) {
    // Confirmation by e-mail is a service setting; these tests run with it off.
    if (isApiError(e) && e.code === 'email_confirm_sent')
      throw new Error('service requires e-mail confirmation');
    throw e;
  }
}

function inviteToken(answer: Record<string, unknown>): string {
  for (const k of ['token', 'inviteToken'])
    if (typeof answer[k] === 'string') return answer[k] as string;
  for (const k of ['link', 'url', 'inviteUrl']) {
    const v = answer[k];
    if (typeof v === 'string') {
      const u = new URL(v, 'https://x.invalid');
      return u.searchParams.get('org') ?? u.pathname.split('/').pop()!;
    }
  }
  const inv = answer.invitation as Record<string, unknown> | undefined;
  if (inv) return inviteToken(inv);
  throw new Error(`no token in ${JSON.stringify(answer)}`);
}

describe.skipIf(!serviceHas('accounts', 'conversations', 'events', 'socket'))(
  'client core against the real service',
  () => {
    const kvA = openKeyValueStore();
    const secretsA = new MemorySecretStore();
    const secretsB = new MemorySecretStore();
    let a!: ApiClient;
    let b!: ApiClient;
    const stamp = Date.now().toString(36);
    const emailA = `ana.${stamp}@acme.test`;
    const emailB = `bea.${stamp}@acme.test`;
    let conversationId = '';
    let userA = '';

    beforeAll(() => {
      a = newClient(kvA, secretsA);
      b = newClient(new MemoryKeyValueStore(), secretsB);
    });

    afterAll(async () => {
      await a.close().catch(() => undefined);
      await b.close().catch(() => undefined);
    });

    it('two users sign up, load their working sets and chat live', async () => {
      await signUp(a, {
        name: 'Ana Prueba',
        email: emailA,
        password: PASSWORD,
        orgName: 'Acme Pruebas',
      });
      const sa = a.getState();
      expect(sa.status).toBe('ready');
      userA = sa.data!.me.id;
      const orgId = sa.data!.me.primaryOrgId!;
      const inv = (await a.endpoints.createOrgInvitation(orgId, { email: emailB })) as Record<
        string,
        unknown
      >;
      await signUp(b, {
        name: 'Bea Prueba',
        email: emailB,
        password: PASSWORD,
        orgInviteToken: inviteToken(inv),
      });
      const userB = b.getState().data!.me.id;
      expect(userB).not.toBe(userA);

      const direct = (await a.changeStructure<{ id: string }>('/directs', {
        method: 'POST',
        json: { userId: userB },
      })) as { id: string };
      conversationId = direct.id;
      await b.loadBootstrap();
      expect(b.getState().data!.conversations.map((c) => c.id)).toContain(conversationId);
      await Promise.all([online(a), online(b)]);
      await Promise.all([a.openConversation(conversationId), b.openConversation(conversationId)]);

      a.markConversationRead(conversationId);
      b.markConversationRead(conversationId);
      const unread = (c: ApiClient) =>
        c.getState().data!.conversations.find((x) => x.id === conversationId)!.unread;
      expect([unread(a), unread(b)]).toEqual([0, 0]);

      b.send(conversationId, '  hola Ana  ');
      await until('A sees the message', () =>
        bodies(a.getState(), conversationId).includes('hola Ana'),
      );
      await until('B outbox empty', () => b.getState().pending.length === 0);
      const summary = a.getState().data!.conversations.find((c) => c.id === conversationId)!;
      expect(summary).toMatchObject({ lastMessagePreview: 'hola Ana', unread: 1 });

      a.send(conversationId, 'hola Bea');
      await until('B sees the reply', () =>
        bodies(b.getState(), conversationId).includes('hola Bea'),
      );
      await until('A echo', () => bodies(a.getState(), conversationId).includes('hola Bea'));
      expect(a.getState().pending).toEqual([]);
      // Own messages never count as unread; the other's do.
      expect(unread(b)).toBe(1);
    });

    it('a client that was away catches up 500 messages in order', async () => {
      a.disconnect();
      const start = a.getState().conversations[conversationId]!.lastEventSeq;
      for (let i = 1; i <= 500; i++) b.send(conversationId, `missed ${i}`);
      await until('B delivered all', () => b.getState().pending.length === 0, 60_000);
      expect(bodies(a.getState(), conversationId).some((t) => t.startsWith('missed'))).toBe(false);

      a.connect();
      await online(a);
      const want = Array.from({ length: 500 }, (_, i) => `missed ${i + 1}`);
      await until(
        'A caught up',
        () => a.getState().conversations[conversationId]!.lastEventSeq >= start + 500,
        60_000,
      );
      const tl = a.getState().conversations[conversationId]!;
      expect(tl.messages.map((m) => m.body).filter((t) => t.startsWith('missed'))).toEqual(want);
      const seqs = tl.messages.map((m) => m.seq);
      expect(seqs).toEqual([...seqs].sort((x, y) => x - y));
      expect(new Set(seqs).size).toBe(seqs.length);
      const summary = a.getState().data!.conversations.find((c) => c.id === conversationId)!;
      expect(summary.lastMessagePreview).toBe('missed 500');
    });

    it('an outbox entry written while the service is down survives a restart and is delivered once', async () => {
      await svc!.stop();
      const entry = a.send(conversationId, 'written offline')!;
      await until('first attempt failed', () => a.getState().pending[0]?.attempts === 1, 20_000);
      expect(a.getState().pending[0]).toMatchObject({ status: 'pending', body: 'written offline' });
      await a.close();
      const stored = (await kvA.get(`u:${userA}:outbox`)) as { clientMessageId: string }[];
      expect(stored.map((p) => p.clientMessageId)).toEqual([entry.clientMessageId]);

      await svc!.start();
      a = newClient(kvA, secretsA);
      await a.start();
      expect(a.getState().status).toBe('ready');
      await until('delivered after restart', () => a.getState().pending.length === 0, 30_000);
      await b.openConversation(conversationId);
      await until(
        'B has it',
        () => bodies(b.getState(), conversationId).includes('written offline'),
        30_000,
      );
      const page = await b.readOnlyMessages(conversationId, undefined, 100);
      const copies = page.messages.filter((m) => m.clientMessageId === entry.clientMessageId);
      expect(copies).toHaveLength(1);
      expect(copies[0]!.body).toBe('written offline');
      expect(await kvA.get(`u:${userA}:outbox`)).toEqual([]);
    });

    it("sign-out then sign-in as another user leaves none of the first user's keys", async () => {
      await a.openConversation(conversationId);
      await a.close(); // writes the caches
      a = newClient(kvA, secretsA);
      await a.start();
      const before = await kvA.keys();
      expect(before).toContain(`u:${userA}:cache:v1:boot`);
      expect(before).toContain(`u:${userA}:cache:v1:conv:${conversationId}`);

      await a.logout();
      expect(a.getState().status).toBe('anonymous');
      expect(await secretsA.get()).toBeNull();
      await a.login(emailB, PASSWORD);
      const userB = a.getState().data!.me.id;
      expect(userB).not.toBe(userA);
      await a.close();
      const after = await kvA.keys();
      expect(after.filter((k) => k.startsWith(`u:${userA}:`))).toEqual([]);
      expect(await kvA.get('cache:lastUser')).toBe(userB);
      expect(after).toContain(`u:${userB}:cache:v1:boot`);
    });
  },
);
