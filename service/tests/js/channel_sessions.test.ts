// Ending a session closes its open real-time connections at once; the same person's other
// sessions stay connected.
import { io, type Socket } from 'socket.io-client';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  api,
  device,
  signUp,
  startService,
  testPassword,
  type RunningService,
  type SignedUp,
} from './helpers/service';

let svc: RunningService;
beforeAll(async () => {
  svc = await startService();
});
afterAll(async () => {
  await svc?.stop();
});

function connect(token: string, transports: string[]): Socket {
  return io(svc.url, {
    path: '/api/socket.io',
    transports,
    reconnection: false,
    auth: { token },
    ca: svc.ca,
  } as Parameters<typeof io>[1]);
}

const waitFor = <T>(s: Socket, event: string, ms = 10_000) =>
  new Promise<T>((resolve, reject) => {
    const t = setTimeout(() => reject(new Error(`no ${event} within ${ms} ms`)), ms);
    s.once(event, (arg: T) => {
      clearTimeout(t);
      resolve(arg);
    });
  });

interface Session {
  accessToken: string;
  refreshToken: string;
}

async function logIn(p: SignedUp): Promise<Session> {
  const r = await api(svc, 'POST', '/auth/login', {
    body: { email: p.email, password: testPassword, device: device('ios') },
  });
  expect(r.status).toBe(200);
  return { accessToken: r.json.accessToken, refreshToken: r.json.refreshToken };
}

async function sessionId(token: string): Promise<string> {
  return (await api(svc, 'GET', '/sessions', { token })).json.current;
}

// Each way a session ends: the call that ends the `ended` session and its expected status.
const endings: [string, number, (ended: Session, kept: Session) => Promise<number>][] = [
  [
    'revoked from another session',
    200,
    async (ended, kept) =>
      (
        await api(svc, 'DELETE', `/sessions/${await sessionId(ended.accessToken)}`, {
          token: kept.accessToken,
        })
      ).status,
  ],
  [
    'signed out',
    200,
    async (ended) =>
      (await api(svc, 'POST', '/auth/logout', { body: {}, token: ended.accessToken })).status,
  ],
  [
    'revoked by a reused refresh token',
    401,
    async (ended) => {
      const rotated = await api(svc, 'POST', '/auth/refresh', {
        body: { refreshToken: ended.refreshToken },
      });
      expect(rotated.status).toBe(200);
      // The rotated-away token comes back: the whole session is revoked.
      return (
        await api(svc, 'POST', '/auth/refresh', { body: { refreshToken: ended.refreshToken } })
      ).status;
    },
  ],
];

describe('ending a session', () => {
  it.each(endings)(
    'closes every connection of a session %s, and only those',
    async (_name, expected, end) => {
      const p = await signUp(svc);
      const ended = await logIn(p);
      const kept: Session = { accessToken: p.accessToken, refreshToken: p.refreshToken };
      const doomed = [
        connect(ended.accessToken, ['websocket']),
        connect(ended.accessToken, ['polling']),
      ];
      const others = [
        connect(kept.accessToken, ['websocket']),
        connect(kept.accessToken, ['polling']),
      ];
      const all = [...doomed, ...others];
      await Promise.all(all.map((s) => waitFor(s, 'ready')));
      const reasons = doomed.map((s) => waitFor<string>(s, 'disconnect'));
      const otherReasons: string[] = [];
      for (const s of others) s.on('disconnect', (r: string) => otherReasons.push(r));

      const status = await end(ended, kept);
      expect(status).toBe(expected);
      // A server-side disconnect: the client library does not try to come back on its own.
      expect(await Promise.all(reasons)).toEqual(['io server disconnect', 'io server disconnect']);

      // The other session still hears its events.
      const got = others.map((s) => waitFor<{ type: string }>(s, 'account.event'));
      const until = '2099-05-01T10:00:00.000Z';
      const dnd = await api(svc, 'PUT', '/me/dnd', { body: { until }, token: kept.accessToken });
      expect(dnd.status).toBe(200);
      for (const e of await Promise.all(got)) expect(e.type).toBe('me.dnd');
      expect(others.map((s) => s.connected)).toEqual([true, true]);
      expect(otherReasons).toEqual([]);
      for (const s of all) s.close();
    },
  );
});
