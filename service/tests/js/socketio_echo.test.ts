// The channel protocol against the example server, driven by the real socket.io-client.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { io, Manager, type Socket } from 'socket.io-client';

import { RawWs, sleep, startEcho, type Running } from './socketio_support';

let server: Running;

beforeAll(async () => {
  server = await startEcho();
});

afterAll(async () => {
  await server?.stop();
});

const open: Socket[] = [];

function connect(nsp: string, opts: Parameters<typeof io>[1] = {}): Socket {
  const s = io(server.url + nsp, {
    path: '/socket.io/',
    forceNew: true,
    reconnection: false,
    ...opts,
  });
  open.push(s);
  return s;
}

function once<T = unknown[]>(s: Socket, event: string, timeoutMs = 3000): Promise<T> {
  return new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error(`no ${event}`)), timeoutMs);
    s.once(event, (...args: unknown[]) => {
      clearTimeout(t);
      resolve(args as T);
    });
  });
}

function closeAll() {
  open.splice(0).forEach((s) => s.disconnect());
}

// Proves the server still serves a fresh client end to end.
async function assertServing() {
  const s = connect('/', { transports: ['websocket'] });
  await once(s, 'connect');
  expect(await s.emitWithAck('message-with-ack', 'still here')).toBe('still here');
  s.disconnect();
}

describe.each([
  { name: 'websocket', transports: ['websocket'], expected: 'websocket' },
  { name: 'polling only', transports: ['polling'], expected: 'polling' },
])('over $name', ({ transports, expected }) => {
  it('hands the auth payload back, echoes messages and acknowledges', async () => {
    const auth = { token: 'tok-1', nested: { n: 2, list: [1, 'dos'] } };
    const s = connect('/', { transports, auth });
    const [gotAuth] = await once<[unknown]>(s, 'auth');
    expect(gotAuth).toEqual(auth);
    expect(s.io.engine.transport.name).toBe(expected);

    const back = once<unknown[]>(s, 'message-back');
    s.emit('message', 'hola', 42, { emoji: '😀 ñ', deep: [null, true] });
    expect(await back).toEqual(['hola', 42, { emoji: '😀 ñ', deep: [null, true] }]);

    const reply = await new Promise<unknown[]>((resolve) =>
      s.emit('message-with-ack', 1, 'two', [3], (...args: unknown[]) => resolve(args)),
    );
    expect(reply).toEqual([1, 'two', [3]]);
    closeAll();
  });

  it('serves the custom namespace and refuses an unknown one', async () => {
    const s = connect('/custom', { transports, auth: { who: 'custom' } });
    expect(await once(s, 'auth')).toEqual([{ who: 'custom' }]);
    expect(await s.emitWithAck('message-with-ack', 'x')).toBe('x');

    const bad = connect('/nope', { transports });
    const [err] = await once<[Error]>(bad, 'connect_error');
    expect(err.message).toBe('Invalid namespace');
    closeAll();
  });
});

describe('connection lifecycle', () => {
  it('upgrades from polling to websocket and keeps the conversation going', async () => {
    const s = connect('/', { transports: ['polling', 'websocket'], auth: { u: 1 } });
    let first = '';
    const upgraded = new Promise<void>((resolve) =>
      s.io.once('open', () => {
        first = s.io.engine.transport.name;
        s.io.engine.once('upgrade', () => resolve());
      }),
    );
    expect(await once(s, 'auth')).toEqual([{ u: 1 }]);
    await upgraded;
    expect(first).toBe('polling');
    expect(s.io.engine.transport.name).toBe('websocket');
    const backs: unknown[] = [];
    s.on('message-back', (n: unknown) => backs.push(n));
    for (let i = 0; i < 20; i++) s.emit('message', i);
    await expect.poll(() => backs.length).toBe(20);
    expect(backs).toEqual([...Array(20).keys()]);
    closeAll();
  });

  it('carries two namespaces over one connection', async () => {
    const manager = new Manager(server.url, {
      path: '/socket.io/',
      transports: ['websocket'],
      reconnection: false,
      forceNew: true,
    });
    const a = manager.socket('/', { auth: { ns: 'root' } });
    const b = manager.socket('/custom', { auth: { ns: 'custom' } });
    open.push(a, b);
    const [authA, authB] = await Promise.all([once(a, 'auth'), once(b, 'auth')]);
    expect(authA).toEqual([{ ns: 'root' }]);
    expect(authB).toEqual([{ ns: 'custom' }]);
    expect(a.id).not.toBe(b.id);
    expect(await b.emitWithAck('message-with-ack', 'b')).toBe('b');
    b.disconnect();
    expect(await a.emitWithAck('message-with-ack', 'a')).toBe('a');
    closeAll();
  });

  it('stays connected across many ping rounds when the client answers', async () => {
    const s = connect('/', { transports: ['websocket'] });
    await once(s, 'connect');
    let dropped = '';
    s.on('disconnect', (reason) => (dropped = reason));
    await sleep(1800); // about six ping intervals of 300 ms
    expect(dropped).toBe('');
    expect(s.connected).toBe(true);
    closeAll();
  });

  it('drops a peer that stops answering pings', async () => {
    const ws = await RawWs.open(server.port, '/socket.io/?EIO=4&transport=websocket');
    const openPacket = JSON.parse((await ws.next((m) => m.startsWith('0'))).slice(1));
    expect(openPacket).toMatchObject({ pingInterval: 300, pingTimeout: 200, maxPayload: 1000000 });
    ws.send('40');
    expect(await ws.next((m) => m.startsWith('40'))).toMatch(/^40\{"sid":"[\w-]+"\}$/);
    expect(await ws.next((m) => m === '2')).toBe('2'); // ping, never answered
    const ms = await ws.waitClosed(3000);
    expect(ms).toBeLessThan(1500);
  });

  it('drops a peer that never joins a namespace after the connect timeout', async () => {
    const ws = await RawWs.open(server.port, '/socket.io/?EIO=4&transport=websocket');
    await ws.next((m) => m.startsWith('0'));
    const start = Date.now();
    // Answers pings so only the connect timeout (1000 ms) can end it.
    const answering = setInterval(() => {
      const i = ws.messages.indexOf('2');
      if (i >= 0) {
        ws.messages.splice(i, 1);
        ws.send('3');
      }
    }, 20);
    await ws.waitClosed(4000);
    clearInterval(answering);
    expect(Date.now() - start).toBeGreaterThanOrEqual(900);
  });
});

describe('bad input', () => {
  it('refuses a packet larger than maxPayload and keeps serving', async () => {
    for (const transports of [['websocket'], ['polling']]) {
      const s = connect('/', { transports });
      await once(s, 'connect');
      const gone = once<[string]>(s, 'disconnect', 5000);
      s.emit('message', 'x'.repeat(1_100_000));
      const [reason] = await gone;
      expect(['transport close', 'transport error']).toContain(reason);
    }
    closeAll();
    await assertServing();
  });

  it.each([
    ['an unknown engine packet type', '9'],
    ['an engine open from the client', '0{}'],
    ['a socket packet that is not JSON', '42["message",'],
    ['an event without a name', '42[]'],
    ['a reserved event name', '42["disconnect"]'],
    ['invalid UTF-8 inside the JSON', Buffer.from([0x34, 0x32, 0x5b, 0x22, 0xff, 0x22, 0x5d])],
    ['a binary attachment', Buffer.from([1, 2, 3])],
    ['a binary event', '451-["message",{"_placeholder":true,"num":0}]'],
  ])('closes the connection on %s', async (_name, garbage) => {
    const ws = await RawWs.open(server.port, '/socket.io/?EIO=4&transport=websocket');
    await ws.next((m) => m.startsWith('0'));
    ws.send('40');
    await ws.next((m) => m.startsWith('40'));
    if (Buffer.isBuffer(garbage) && garbage[0] === 0x34) ws.send(garbage, 1);
    else ws.send(garbage);
    await ws.waitClosed(2000);
    await assertServing();
  });

  it('closes a connection that sends a broken WebSocket frame', async () => {
    const ws = await RawWs.open(server.port, '/socket.io/?EIO=4&transport=websocket');
    await ws.next((m) => m.startsWith('0'));
    ws.sendRaw(Buffer.from([0x81, 0x05, 1, 2, 3])); // unmasked client frame, truncated
    ws.sendRaw(Buffer.from([0x8f, 0x80, 0, 0, 0, 0])); // reserved opcode
    await ws.waitClosed(2000);
    await assertServing();
  });

  it.each([
    ['an old protocol version', '?EIO=3&transport=polling', 'GET', 5],
    ['an unknown transport', '?EIO=4&transport=carrier-pigeon', 'GET', 0],
    ['an unknown session', '?EIO=4&transport=polling&sid=nope', 'GET', 1],
    ['a POST without a session', '?EIO=4&transport=polling', 'POST', 2],
  ])('answers 400 to the handshake with %s', async (_name, query, method, code) => {
    const res = await fetch(`${server.url}/socket.io/${query}`, {
      method,
      body: method === 'POST' ? '40' : undefined,
    });
    expect(res.status).toBe(400);
    expect(await res.json()).toMatchObject({ code });
  });

  it('ends a polling session whose POST body is broken', async () => {
    const res = await fetch(`${server.url}/socket.io/?EIO=4&transport=polling`);
    const sid = JSON.parse((await res.text()).slice(1)).sid as string;
    const post = await fetch(`${server.url}/socket.io/?EIO=4&transport=polling&sid=${sid}`, {
      method: 'POST',
      body: '40\x1e9bogus',
    });
    expect(post.status).toBe(400);
    const after = await fetch(`${server.url}/socket.io/?EIO=4&transport=polling&sid=${sid}`);
    expect(after.status).toBe(400);
    expect(await after.json()).toMatchObject({ code: 1 });
    await assertServing();
  });
});
