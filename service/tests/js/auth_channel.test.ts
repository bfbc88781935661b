// The real-time channel's door: the token is checked on connect, `ready` follows, and account
// events reach every connection of that user only.
import { io, type Socket } from 'socket.io-client';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { api, signUp, startService, type RunningService } from './helpers/service';

let svc: RunningService;
beforeAll(async () => {
  svc = await startService();
});
afterAll(async () => {
  await svc?.stop();
});

function connect(
  token: string | undefined,
  transports: string[] = ['websocket', 'polling'],
): Socket {
  return io(svc.url, {
    path: '/api/socket.io',
    transports,
    reconnection: false,
    auth: token === undefined ? {} : { token },
    ca: svc.ca,
  } as Parameters<typeof io>[1]);
}

const once = <T = unknown>(s: Socket, event: string, ms = 10_000) =>
  new Promise<T>((resolve, reject) => {
    const t = setTimeout(() => reject(new Error(`no ${event} within ${ms} ms`)), ms);
    s.once(event, (arg: T) => {
      clearTimeout(t);
      resolve(arg);
    });
  });

describe('channel authentication', () => {
  it('refuses a missing or unknown token with "unauthorized"', async () => {
    for (const token of [undefined, 'forged-token']) {
      const s = connect(token);
      const err = await once<Error>(s, 'connect_error');
      expect(err.message).toBe('unauthorized');
      s.close();
    }
  });

  it('sends ready, then account events to each connection of that user only', async () => {
    const p = await signUp(svc);
    const other = await signUp(svc);
    const ws = connect(p.accessToken, ['websocket']);
    const polling = connect(p.accessToken, ['polling']);
    const stranger = connect(other.accessToken);
    await Promise.all([once(ws, 'ready'), once(polling, 'ready'), once(stranger, 'ready')]);
    const strangerEvents: unknown[] = [];
    stranger.on('account.event', (e) => strangerEvents.push(e));
    const got = Promise.all([once(ws, 'account.event'), once(polling, 'account.event')]);
    const until = '2099-05-01T10:00:00.000Z';
    expect(
      (await api(svc, 'PUT', '/me/dnd', { body: { until }, token: p.accessToken })).status,
    ).toBe(200);
    for (const e of await got) expect(e).toEqual({ type: 'me.dnd', dndUntil: until });
    await new Promise((r) => setTimeout(r, 300));
    expect(strangerEvents).toEqual([]);
    for (const s of [ws, polling, stranger]) s.close();
  });

  it('refuses the token of a session that was signed out', async () => {
    const p = await signUp(svc);
    await api(svc, 'POST', '/auth/logout', { body: {}, token: p.accessToken });
    const s = connect(p.accessToken);
    expect((await once<Error>(s, 'connect_error')).message).toBe('unauthorized');
    s.close();
  });
});
