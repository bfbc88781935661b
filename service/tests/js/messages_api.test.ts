// Messages over real HTTPS against the running service: idempotent send, request rules, edits,
// reactions, pins, topics, view-once, mentions, search, older pages and the event log.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { api, startService } from './helpers/service';
import { logIn, emails, sendBody, startWorld, type World } from './conversations_world';

let w: World;
let obra: string; // "Coordinación de obra": Ana, Bruno, Carla, Elena, Fabio and guest Hugo
beforeAll(async () => {
  w = await startWorld();
  obra = w.byName['Coordinación de obra'];
}, 60_000);
afterAll(async () => {
  await w?.svc.stop();
});

const call = (who: keyof World['people'], method: string, path: string, body?: unknown) =>
  api(w.svc, method, path, { token: w.people[who].token, body });
const send = (who: keyof World['people'], conv: string, body: Record<string, unknown>) =>
  call(who, 'POST', `/conversations/${conv}/messages`, body);

describe('sending', () => {
  it('answers a repeated clientMessageId with the stored message', async () => {
    const body = sendBody('  hola a todos  ');
    const first = await send('ana', obra, body);
    expect(first.status).toBe(200);
    expect(first.json.message).toMatchObject({
      body: 'hola a todos',
      kind: 'text',
      authorId: w.people.ana.id,
    });
    const again = await send('ana', obra, { ...body, body: 'otra cosa' });
    expect(again.json.message.id).toBe(first.json.message.id);
    expect(again.json.message.seq).toBe(first.json.message.seq);
    const page = await call('bruno', 'GET', `/conversations/${obra}/messages?limit=5`);
    expect(
      page.json.messages.filter(
        (m: { clientMessageId: string }) => m.clientMessageId === body.clientMessageId,
      ),
    ).toHaveLength(1);
  });

  it('applies the send rules with the failing paths', async () => {
    const id = '00000000-0000-4000-8000-000000000001';
    const cases: [Record<string, unknown>, string[], string?][] = [
      [{ clientMessageId: 'short', body: 'x' }, ['clientMessageId']],
      [sendBody('   '), ['body'], 'body_or_attachments'],
      [
        sendBody('x', {
          attachmentIds: Array(7).fill(id),
          forwardAttachmentIds: Array(4).fill(id),
        }),
        ['attachmentIds'],
        'max_10_attachments',
      ],
      [
        sendBody('hola', { mentions: [{ userId: 'all', start: 0, length: 1 }] }),
        ['mentions.0.length'],
      ],
      [sendBody('x'.repeat(8001)), ['body']],
      [sendBody('x', { viewOnce: 'yes', colour: 'red' }), ['viewOnce', 'colour']],
    ];
    for (const [body, paths, message] of cases) {
      const r = await send('ana', obra, body);
      expect(r.status, JSON.stringify(paths)).toBe(400);
      expect(r.json.error.details.map((d: { path: string }) => d.path).sort()).toEqual(
        [...paths].sort(),
      );
      if (message) expect(r.json.error.details[0].message).toBe(message);
    }
    // A mention of everyone with a valid span is fine.
    expect(
      (
        await send(
          'ana',
          obra,
          sendBody('@todos listos', { mentions: [{ userId: 'all', start: 0, length: 6 }] }),
        )
      ).status,
    ).toBe(200);
  });

  it('drops mentions of people outside the conversation and reports them', async () => {
    const r = await send(
      'ana',
      obra,
      sendBody('@Diego @Bruno mirad', {
        mentions: [
          { userId: w.people.diego.id, start: 0, length: 6 },
          { userId: w.people.bruno.id, start: 7, length: 6 },
        ],
      }),
    );
    expect(r.json.droppedMentions).toEqual([w.people.diego.id]);
    expect(r.json.message.mentions).toEqual([{ userId: w.people.bruno.id, start: 7, length: 6 }]);
    const mine = await call('bruno', 'GET', '/mentions?limit=10&pending=1');
    expect(mine.json.mentions[0]).toMatchObject({
      conversationId: obra,
      read: false,
      answered: false,
      all: false,
    });
    expect(mine.json.mentions[0].message.id).toBe(r.json.message.id);
    expect((await call('diego', 'GET', '/mentions?limit=50')).json.mentions).toEqual([]);
  });
});

describe('changing messages', () => {
  it('edits, reacts with normalised emoji, pins and deletes', async () => {
    const m = (await send('carla', obra, sendBody('borrador'))).json.message;
    expect((await call('ana', 'PATCH', `/messages/${m.id}`, { body: 'mío' })).status).toBe(403);
    const edited = await call('carla', 'PATCH', `/messages/${m.id}`, { body: ' final ' });
    expect(edited.json).toMatchObject({ body: 'final', id: m.id });
    expect(edited.json.editedAt).not.toBeNull();

    const heart = encodeURIComponent('\u2764');
    const r1 = await call('bruno', 'PUT', `/messages/${m.id}/reactions/${heart}`, {});
    const r2 = await call(
      'elena',
      'PUT',
      `/messages/${m.id}/reactions/${encodeURIComponent('\u2764\uFE0F')}`,
      {},
    );
    expect(r1.status).toBe(200);
    expect(r2.json.message.reactions).toEqual([
      { emoji: '\u2764\uFE0F', userIds: [w.people.bruno.id, w.people.elena.id] },
    ]);
    const bad = await call('bruno', 'PUT', `/messages/${m.id}/reactions/ab`, {});
    expect([bad.status, bad.json.error.code]).toEqual([400, 'invalid_emoji']);
    const removed = await call('bruno', 'DELETE', `/messages/${m.id}/reactions/${heart}`);
    expect(removed.json.message.reactions).toEqual([
      { emoji: '\u2764\uFE0F', userIds: [w.people.elena.id] },
    ]);

    expect((await call('fabio', 'POST', `/messages/${m.id}/pin`)).json.messageIds).toContain(m.id);
    expect(
      (await call('ana', 'GET', `/conversations/${obra}/pins`)).json.messages.map(
        (x: { id: string }) => x.id,
      ),
    ).toContain(m.id);
    const deleted = await call('carla', 'DELETE', `/messages/${m.id}`);
    expect(deleted.json).toMatchObject({ id: m.id, body: '', seq: m.seq });
    expect(deleted.json.deletedAt).not.toBeNull();
    expect(
      (await call('fabio', 'GET', `/conversations/${obra}/pins`)).json.messages.map(
        (x: { id: string }) => x.id,
      ),
    ).not.toContain(m.id);
  });

  it('delivers a view-once message once to each recipient', async () => {
    const m = (await send('elena', obra, sendBody('clave 1234', { viewOnce: true }))).json.message;
    expect(m).toMatchObject({ viewOnce: true, body: '' });
    const opened = await call('fabio', 'POST', `/messages/${m.id}/open`, {});
    expect(opened.json).toEqual({ body: 'clave 1234', attachments: [] });
    const twice = await call('fabio', 'POST', `/messages/${m.id}/open`, {});
    expect([twice.status, twice.json.error.code]).toEqual([409, 'already_opened']);
    const pinned = await call('fabio', 'POST', `/messages/${m.id}/pin`);
    expect(pinned.json.error.code).toBe('view_once');
    const page = await call('elena', 'GET', `/conversations/${obra}/messages?limit=3`);
    const copy = page.json.messages.find((x: { id: string }) => x.id === m.id);
    expect(copy).toMatchObject({ body: '', viewOnceState: 'opened' });
    expect(copy.openedBy.map((o: { userId: string }) => o.userId)).toEqual([w.people.fabio.id]);
  });

  it('keeps topics per conversation and tags messages with them', async () => {
    const t = await call('bruno', 'POST', `/conversations/${obra}/topics`, {
      name: 'Finanzas',
      color: 'green',
    });
    expect(t.status).toBe(201);
    expect(t.json.topic).toMatchObject({ name: 'Finanzas', color: 'green', archived: false });
    const m = (await send('ana', obra, sendBody('factura', { topicId: t.json.topic.id }))).json
      .message;
    expect(m).toMatchObject({ topicId: t.json.topic.id, topicBy: w.people.ana.id });
    const cleared = await call('ana', 'PUT', `/messages/${m.id}/topic`, { topicId: null });
    expect(cleared.json.topicId).toBeNull();
    const second = (await call('ana', 'POST', `/conversations/${obra}/topics`, { name: 'Obra' }))
      .json.topic;
    const order = await call('ana', 'PUT', `/conversations/${obra}/topics/order`, {
      ids: [second.id, t.json.topic.id],
    });
    expect(order.json.topics.map((x: { name: string }) => x.name)).toEqual(['Obra', 'Finanzas']);
    const archived = await call('ana', 'PATCH', `/topics/${second.id}`, { archived: true });
    expect(archived.json.topics.find((x: { id: string }) => x.id === second.id).archived).toBe(
      true,
    );
    const gone = await call('ana', 'DELETE', `/topics/${t.json.topic.id}`);
    expect(gone.json).toMatchObject({ cleared: 0 });
    expect(gone.json.topics).toHaveLength(1);
  });
});

describe('reading', () => {
  it('searches one conversation or all of them, ignoring accents and case', async () => {
    await send('ana', obra, sendBody('Revisión del CAMIÓN grúa'));
    const here = await call(
      'fabio',
      'GET',
      `/conversations/${obra}/search?q=${encodeURIComponent('camion grua')}`,
    );
    expect(here.json.results[0].message.body).toBe('Revisión del CAMIÓN grúa');
    const all = await call(
      'fabio',
      'GET',
      `/search/messages?q=${encodeURIComponent('revisión camión')}&limit=5`,
    );
    expect(all.json.results.map((r: { message: { body: string } }) => r.message.body)).toContain(
      'Revisión del CAMIÓN grúa',
    );
    expect(
      (await call('diego', 'GET', `/search/messages?q=${encodeURIComponent('camion grua')}`)).json
        .results,
    ).toEqual([]);
    expect((await call('fabio', 'GET', `/conversations/${obra}/search?q=a`)).status).toBe(400);
  });

  it('pages older messages backwards', async () => {
    const first = await call('ana', 'GET', `/conversations/${obra}/messages?limit=10`);
    expect(first.json.messages).toHaveLength(10);
    expect(first.json.hasMore).toBe(true);
    const seqs = first.json.messages.map((m: { seq: number }) => m.seq);
    expect(seqs).toEqual([...seqs].sort((a: number, b: number) => a - b));
    const before = await call(
      'ana',
      'GET',
      `/conversations/${obra}/messages?before=${seqs[0]}&limit=100`,
    );
    expect(before.json.messages.at(-1).seq).toBe(seqs[0] - 1);
    expect(before.json.hasMore).toBe(false);
    expect((await call('ana', 'GET', `/conversations/${obra}/messages?limit=101`)).status).toBe(
      400,
    );
  });
});

describe('the event log', () => {
  it('pages events in order and says when a range is no longer kept', async () => {
    const d = (await call('ana', 'POST', '/directs', { userId: w.people.gabriela.id })).json.id;
    for (let i = 0; i < 5; i++) await send('ana', d, sendBody(`e${i}`));
    const page = await call('gabriela', 'GET', `/conversations/${d}/events?after=1&limit=2`);
    expect(page.json.resetRequired).toBe(false);
    expect(page.json.events.map((e: { eventSeq: number }) => e.eventSeq)).toEqual([2, 3]);
    expect(page.json.events[0]).toMatchObject({ type: 'message.created', conversationId: d });
    expect(page.json.events[0].message.body).toBe('e1');
    const all = await call('gabriela', 'GET', `/conversations/${d}/events?after=0`);
    expect(all.json.events).toHaveLength(5);
    for (const [q, code] of [
      ['after=-1', 400],
      ['after=0&limit=501', 400],
      ['limit=5', 400],
      ['after=0&limit=500', 200],
    ] as const)
      expect((await call('gabriela', 'GET', `/conversations/${d}/events?${q}`)).status, q).toBe(
        code,
      );
    // A reader ahead of the log cannot be brought up to date by it.
    expect(
      (await call('gabriela', 'GET', `/conversations/${d}/events?after=99`)).json.resetRequired,
    ).toBe(true);

    // The log stops keeping the first events (as retention does): older readers must reload.
    await w.svc.stop();
    execFileSync('sqlite3', [
      path.join(w.dataDir, 'wendro.sqlite'),
      `DELETE FROM conversation_events WHERE conversation_id = '${d}' AND event_seq <= 3;`,
    ]);
    w.svc = await startService({ dataDir: w.dataDir });
    w.people.gabriela = await logIn(w.svc, emails.gabriela);
    const pruned = await call('gabriela', 'GET', `/conversations/${d}/events?after=1`);
    expect(pruned.json).toMatchObject({ resetRequired: true, events: [] });
    const recent = await call('gabriela', 'GET', `/conversations/${d}/events?after=3`);
    expect(recent.json.events.map((e: { eventSeq: number }) => e.eventSeq)).toEqual([4, 5]);
  });
});
