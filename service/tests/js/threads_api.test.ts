// Threads, side conversations and returned results over real HTTPS against the running
// service. The only stand-in is the language model: a small HTTP endpoint started here.
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { api } from './helpers/service';
import { sendBody, startWorld, type Who, type World } from './conversations_world';

// The stand-in model: answers chat completions with a fixed summary, or fails on request.
const model = {
  asked: [] as { authorization?: string; body: { messages: { content: string }[] } }[],
  fail: false,
};
const modelServer = http.createServer((req, res) => {
  let raw = '';
  req.on('data', (c: Buffer) => (raw += c.toString()));
  req.on('end', () => {
    model.asked.push({ authorization: req.headers.authorization, body: JSON.parse(raw) });
    if (model.fail) {
      res.writeHead(500).end('{"error":"overloaded"}');
      return;
    }
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(
      JSON.stringify({ choices: [{ message: { role: 'assistant', content: ' Ya está. ' } }] }),
    );
  });
});

let w: World;
let origin: string; // "Coordinación de obra": Norte and Sur people, the guest Hugo
let anchor: { id: string; seq: number }; // Fabio's message in it
beforeAll(async () => {
  await new Promise<void>((r) => modelServer.listen(0, '127.0.0.1', r));
  const port = (modelServer.address() as AddressInfo).port;
  process.env.WENDRO_SUMMARY_MODEL_URL = `http://127.0.0.1:${port}/v1/chat/completions`;
  process.env.WENDRO_SUMMARY_MODEL_KEY = 'model-test-key';
  try {
    w = await startWorld();
  } finally {
    delete process.env.WENDRO_SUMMARY_MODEL_URL;
    delete process.env.WENDRO_SUMMARY_MODEL_KEY;
  }
  origin = w.byName['Coordinación de obra'];
  const sent = await call('fabio', 'POST', `/conversations/${origin}/messages`, {
    ...sendBody('¿Movemos   la grúa al lunes o esperamos a que pase la lluvia del miércoles?'),
  });
  anchor = sent.json.message;
}, 60_000);
afterAll(async () => {
  await w?.svc.stop();
  await new Promise((r) => modelServer.close(r));
});

const call = (who: Who, method: string, path: string, body?: unknown) =>
  api(w.svc, method, path, { token: w.people[who].token, body });
const ids = (...who: Who[]) => who.map((p) => w.people[p].id).sort();
const messages = async (who: Who, conv: string) =>
  (await call(who, 'GET', `/conversations/${conv}/messages?limit=100`)).json.messages;
const last = async (who: Who, conv: string) => (await messages(who, conv)).at(-1);
const system = (m: { kind: string; body: string }) =>
  m.kind === 'system' ? JSON.parse(m.body) : null;
const inBootstrap = async (who: Who, id: string) =>
  (await call(who, 'GET', '/bootstrap')).json.conversations.find(
    (c: { id: string }) => c.id === id,
  );

describe('threads', () => {
  it('derives each kind with its people, its opening and a mark in the origin', async () => {
    const excerpt = '¿Movemos la grúa al lunes o esperamos a…';
    const cases: { who: Who; kind: string; reason?: string; want: object; members: string[] }[] = [
      {
        who: 'ana',
        kind: 'same',
        want: { kind: 'group', name: `Hilo · ${excerpt}`, level: null },
        members: ids('ana', 'bruno', 'carla', 'elena', 'fabio', 'hugo'),
      },
      {
        who: 'elena',
        kind: 'internal',
        reason: '  Coste para Sur  ',
        want: { kind: 'internal', deriveReason: 'Coste para Sur' },
        members: ids('elena', 'fabio'),
      },
      {
        // The leads of both companies, the caller and the message's author.
        who: 'carla',
        kind: 'directive',
        want: { kind: 'group', level: 'directivo', name: `Decisión · ${excerpt}` },
        members: ids('ana', 'bruno', 'elena', 'carla', 'fabio'),
      },
    ];
    for (const c of cases) {
      const r = await call(c.who, 'POST', `/conversations/${origin}/derive`, {
        messageId: anchor.id,
        kind: c.kind,
        ...(c.reason ? { reason: c.reason } : {}),
      });
      expect(r.status, c.kind).toBe(201);
      expect(r.json.conversation).toMatchObject({
        ...c.want,
        id: r.json.id,
        parentId: origin,
        deriveKind: c.kind,
        parentMessageId: anchor.id,
        parentMessageSeq: anchor.seq,
        workspaceId: w.sharedWorkspaceId,
        sideIssueId: null,
        returnedAt: null,
      });
      expect([...r.json.conversation.memberIds].sort()).toEqual(c.members);
      const opening = system((await messages(c.who, r.json.id))[0]);
      expect(opening).toEqual({
        k: 'derived.here',
        parent: 'Coordinación de obra',
        excerpt: '¿Movemos la grúa al lunes o esperamos a que pase la lluvia del miércoles?',
      });
      expect(system(await last('fabio', origin))).toMatchObject({
        k: 'derived.from',
        name: r.json.conversation.name,
      });
      // The author sees the new thread with its lineage in the account state.
      expect(await inBootstrap('fabio', r.json.id)).toMatchObject({
        parentId: origin,
        deriveKind: c.kind,
        parentMessageSeq: anchor.seq,
      });
    }
  });

  it('takes a chosen name and refuses guests and strangers', async () => {
    const named = await call('bruno', 'POST', `/conversations/${origin}/derive`, {
      messageId: anchor.id,
      kind: 'same',
      name: '  Grúa  ',
    });
    expect(named.json.conversation.name).toBe('Grúa');
    const cases: [Who, number, string][] = [
      ['hugo', 403, 'forbidden'], // a guest of the workspace
      ['gabriela', 404, 'not_found'], // in the workspace, not in the conversation
      ['diego', 404, 'not_found'],
    ];
    for (const [who, status, code] of cases) {
      const r = await call(who, 'POST', `/conversations/${origin}/derive`, {
        messageId: anchor.id,
        kind: 'same',
      });
      expect([r.status, r.json.error.code], who).toEqual([status, code]);
    }
  });
});

describe('side conversations and returning', () => {
  let side: string;

  it('opens a private side conversation with a question, posting nothing in the origin', async () => {
    const before = (await inBootstrap('ana', origin)).lastMessageSeq;
    const r = await call('ana', 'POST', `/conversations/${origin}/side`, {
      messageId: anchor.id,
      userIds: [w.people.carla.id, w.people.diego.id], // a member and a colleague outside it
      question: '  ¿Sabéis si la grúa está libre el lunes?  ',
    });
    expect(r.status).toBe(201);
    side = r.json.id;
    expect(r.json.conversation).toMatchObject({
      kind: 'multi',
      deriveKind: 'side',
      parentId: origin,
      parentMessageId: anchor.id,
      workspaceId: null,
    });
    expect([...r.json.conversation.memberIds].sort()).toEqual(ids('ana', 'carla', 'diego'));
    const [opening, question] = await messages('diego', side);
    expect(system(opening)).toEqual({
      k: 'side.started',
      authorName: 'Fabio Ríos',
      excerpt: '¿Movemos la grúa al lunes o esperamos a que pase la lluvia del miércoles?',
      parentName: 'Coordinación de obra',
    });
    expect(question).toMatchObject({
      kind: 'text',
      authorId: w.people.ana.id,
      body: '¿Sabéis si la grúa está libre el lunes?',
    });
    expect((await inBootstrap('ana', origin)).lastMessageSeq).toBe(before);
    expect(await inBootstrap('fabio', side)).toBeUndefined();
  });

  it('refuses outsiders by path and tasks that do not exist', async () => {
    const outsider = await call('ana', 'POST', `/conversations/${origin}/side`, {
      messageId: anchor.id,
      userIds: [w.people.carla.id, w.people.gabriela.id], // Sur, not in the conversation
    });
    expect(outsider.status).toBe(400);
    expect(outsider.json.error).toMatchObject({
      code: 'side_outsider',
      details: [{ path: 'userIds.1', message: 'side_outsider' }],
    });
    const task = await call('ana', 'POST', `/conversations/${origin}/side`, {
      issueId: anchor.id,
      userIds: [w.people.carla.id],
    });
    expect([task.status, task.json.error.code]).toEqual([404, 'not_found']);
  });

  it('suggests a result from the latest replies, or from the model with consent', async () => {
    // Diego cannot see the origin, yet the side conversation works for him.
    const reply = await call('diego', 'POST', `/conversations/${side}/messages`, {
      ...sendBody('Sí,\nlibre desde las 8.'),
    });
    expect(reply.status).toBe(200);
    const recent =
      'Ana Ruiz: ¿Sabéis si la grúa está libre el lunes?\nDiego Martín: Sí, libre desde las 8.';

    model.asked.length = 0;
    const plain = await call('carla', 'POST', `/conversations/${side}/return/suggest`, {});
    expect(plain.json).toEqual({ summary: recent, source: 'recent' });
    expect(model.asked).toHaveLength(0); // nothing leaves without consent

    const ai = await call('carla', 'POST', `/conversations/${side}/return/suggest`, {
      aiConsent: true,
    });
    expect(ai.json).toEqual({ summary: 'Ya está.', source: 'ai' });
    expect(model.asked).toHaveLength(1);
    expect(model.asked[0].authorization).toBe('Bearer model-test-key');
    expect(model.asked[0].body.messages.at(-1).content).toBe(recent);

    model.fail = true;
    const fallback = await call('carla', 'POST', `/conversations/${side}/return/suggest`, {
      aiConsent: true,
    });
    model.fail = false;
    expect(fallback.json).toEqual({ summary: recent, source: 'recent' });
  });

  it('returns the result once, from someone who can post in the origin', async () => {
    const blind = await call('diego', 'POST', `/conversations/${side}/return`, {
      summary: 'Libre el lunes',
    });
    expect([blind.status, blind.json.error.code]).toEqual([403, 'forbidden']);

    const done = await call('carla', 'POST', `/conversations/${side}/return`, {
      summary: '  Libre el lunes desde las 8  ',
    });
    expect(done.status).toBe(200);
    expect(done.json).toEqual({ parentId: origin });
    expect(await last('fabio', origin)).toMatchObject({
      kind: 'text',
      authorId: w.people.carla.id,
      body: 'Libre el lunes desde las 8',
      mergedFrom: side,
      mergedKind: 'side',
    });
    expect(system(await last('diego', side))).toEqual({ k: 'returned' });
    expect((await inBootstrap('ana', side)).returnedAt).toEqual(expect.any(String));

    const again = await call('ana', 'POST', `/conversations/${side}/return`, {
      summary: 'Otra vez',
    });
    expect([again.status, again.json.error.code]).toEqual([409, 'conflict']);
  });

  it('keeps every thread endpoint closed to strangers', async () => {
    for (const [path, body] of [
      [`/conversations/${origin}/side`, { messageId: anchor.id, userIds: [w.people.ana.id] }],
      [`/conversations/${side}/return`, { summary: 'Hola' }],
      [`/conversations/${side}/return/suggest`, { aiConsent: true }],
      [`/conversations/${side}/derive`, { messageId: anchor.id, kind: 'same' }],
    ] as const) {
      const r = await call('gabriela', 'POST', path, body);
      expect([r.status, r.json.error.code], path).toEqual([404, 'not_found']);
    }
  });
});

describe('request rules', () => {
  it('answers bad bodies with every failing path', async () => {
    const conv = `/conversations/${origin}`;
    const cases: [string, unknown, string[]][] = [
      [
        `${conv}/derive`,
        { kind: 'other', name: 'x', reason: 'r'.repeat(301) },
        ['messageId', 'kind', 'name', 'reason'],
      ],
      [`${conv}/side`, { userIds: [] }, ['messageId', 'userIds']],
      [
        `${conv}/side`,
        { messageId: anchor.id, issueId: anchor.id, userIds: ['x'], question: '  ' },
        ['messageId', 'userIds.0', 'question'],
      ],
      [`${conv}/side`, { messageId: anchor.id, userIds: Array(21).fill(anchor.id) }, ['userIds']],
      [`${conv}/return`, { summary: ' a ', extra: true }, ['summary', 'extra']],
      [`${conv}/return/suggest`, { aiConsent: 'yes' }, ['aiConsent']],
    ];
    for (const [path, body, paths] of cases) {
      const r = await call('ana', 'POST', path, body);
      expect(r.status, path).toBe(400);
      expect(r.json.error.code).toBe('bad_request');
      expect(
        [...new Set(r.json.error.details.map((d: { path: string }) => d.path))].sort(),
      ).toEqual([...paths].sort());
    }
  });
});
