// The real-time channel with the real socket.io-client against the running service: `ready`,
// refusal of bad tokens, live `conv.event` to every member, `message.send` with
// acknowledgement, `typing`, catching up through the log after a reconnect, and long-polling.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Socket } from 'socket.io-client';

import { api } from './helpers/service';
import {
  collect,
  connect,
  once,
  sendBody,
  startWorld,
  waitFor,
  type World,
} from './conversations_world';

let w: World;
let chat: string; // "Entrega fase 2": Elena, Ana, Fabio
const open: Socket[] = [];
beforeAll(async () => {
  w = await startWorld();
  chat = w.byName['Entrega fase 2'];
}, 60_000);
afterEach(() => {
  for (const s of open.splice(0)) s.disconnect();
});
afterAll(async () => {
  await w?.svc.stop();
});

async function ready(who: keyof World['people'], opts = {}) {
  const s = connect(w.svc, w.people[who].token, opts);
  open.push(s);
  await once(s, 'ready');
  return s;
}

type Ack = {
  ok: boolean;
  message?: { id: string; seq: number; body: string };
  error?: { code: string };
};
const sendWithAck = (s: Socket, payload: Record<string, unknown>) =>
  s.timeout(8000).emitWithAck('message.send', payload) as Promise<Ack>;

describe('connecting', () => {
  it('says ready to a valid token and refuses a bad one as unauthorized', async () => {
    await ready('ana');
    const bad = connect(w.svc, 'not-a-token');
    open.push(bad);
    const [err] = await once<[Error]>(bad, 'connect_error');
    expect(err.message).toBe('unauthorized');
  });

  it('works over long-polling alone', async () => {
    const s = await ready('fabio', { transports: ['polling'] });
    expect(s.io.engine.transport.name).toBe('polling');
    const got = collect(s);
    await api(w.svc, 'POST', `/conversations/${chat}/messages`, {
      token: w.people.elena.token,
      body: sendBody('por polling'),
    });
    await waitFor(() => got.some((e) => (e.message as { body: string })?.body === 'por polling'));
  });
});

describe('live events', () => {
  it('sends with acknowledgement and every member hears conv.event in order', async () => {
    const [ana, elena, fabio, diego] = await Promise.all([
      ready('ana'),
      ready('elena'),
      ready('fabio'),
      ready('diego'),
    ]);
    const heard = {
      elena: collect(elena),
      fabio: collect(fabio),
      diego: collect(diego),
      ana: collect(ana),
    };
    const payload = { conversationId: chat, ...sendBody('¿salimos a las 10?') };
    const ack = await sendWithAck(ana, payload);
    expect(ack.ok).toBe(true);
    expect(ack.message!.body).toBe('¿salimos a las 10?');
    await waitFor(() => heard.elena.length > 0 && heard.fabio.length > 0 && heard.ana.length > 0);
    for (const got of [heard.elena, heard.fabio, heard.ana]) {
      expect(got[0]).toMatchObject({ type: 'message.created', conversationId: chat });
      expect((got[0].message as { id: string }).id).toBe(ack.message!.id);
    }
    // The same key again, now over HTTPS: the stored message, no second event.
    const again = await api(w.svc, 'POST', `/conversations/${chat}/messages`, {
      token: w.people.ana.token,
      body: { clientMessageId: payload.clientMessageId, body: payload.body },
    });
    expect(again.json.message.id).toBe(ack.message!.id);
    // A reaction follows with the next eventSeq.
    await api(w.svc, 'PUT', `/messages/${ack.message!.id}/reactions/${encodeURIComponent('👍')}`, {
      token: w.people.fabio.token,
      body: {},
    });
    await waitFor(() => heard.elena.length === 2);
    expect(heard.elena[1]).toMatchObject({
      type: 'message.updated',
      eventSeq: (heard.elena[0].eventSeq as number) + 1,
    });
    expect(heard.diego).toEqual([]);
  });

  it('acknowledges failures with the error code', async () => {
    const diego = await ready('diego');
    const notMine = await sendWithAck(diego, { conversationId: chat, ...sendBody('intruso') });
    expect(notMine).toMatchObject({ ok: false, error: { code: 'not_found' } });
    const invalid = await sendWithAck(diego, {
      conversationId: chat,
      clientMessageId: 'x',
      body: '',
    });
    expect(invalid).toMatchObject({ ok: false, error: { code: 'bad_request' } });
  });

  it('relays typing to the other members only', async () => {
    const [ana, elena] = await Promise.all([ready('ana'), ready('elena')]);
    const own: unknown[] = [];
    ana.on('typing', (t: unknown) => own.push(t));
    const heard = once<[{ conversationId: string; userId: string }]>(elena, 'typing');
    ana.emit('typing', { conversationId: chat });
    const [t] = await heard;
    expect(t).toEqual({ conversationId: chat, userId: w.people.ana.id });
    await new Promise((r) => setTimeout(r, 200));
    expect(own).toEqual([]);
  });
});

describe('reconnecting', () => {
  it('catches up through the event log from the last event seen', async () => {
    let fabio = await ready('fabio');
    const heard = collect(fabio);
    await api(w.svc, 'POST', `/conversations/${chat}/messages`, {
      token: w.people.elena.token,
      body: sendBody('antes del corte'),
    });
    await waitFor(() => heard.length === 1);
    const last = heard[0].eventSeq as number;
    fabio.disconnect();

    const missed: string[] = [];
    for (let i = 0; i < 3; i++) {
      const body = `durante el corte ${i}`;
      missed.push(body);
      await api(w.svc, 'POST', `/conversations/${chat}/messages`, {
        token: w.people.ana.token,
        body: sendBody(body),
      });
    }
    fabio = await ready('fabio');
    const live = collect(fabio);
    const page = await api(w.svc, 'GET', `/conversations/${chat}/events?after=${last}&limit=200`, {
      token: w.people.fabio.token,
    });
    expect(page.json.resetRequired).toBe(false);
    expect(page.json.events.map((e: { eventSeq: number }) => e.eventSeq)).toEqual([
      last + 1,
      last + 2,
      last + 3,
    ]);
    expect(page.json.events.map((e: { message: { body: string } }) => e.message.body)).toEqual(
      missed,
    );
    // And live events carry on right after the log.
    await api(w.svc, 'POST', `/conversations/${chat}/messages`, {
      token: w.people.elena.token,
      body: sendBody('de vuelta'),
    });
    await waitFor(() => live.length === 1);
    expect(live[0].eventSeq).toBe(last + 4);
  });
});
