// Who may touch which conversation, over real HTTPS: a person of one company cannot read, post
// to, react in, search or list a conversation of the other; a guest is limited to what they
// were invited to. A stranger always gets 404 `not_found`, never data.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { api } from './helpers/service';
import { sendBody, startWorld, type Who, type World } from './conversations_world';

let w: World;
let surOnly: string; // "Equipo Sur": Elena, Fabio, Gabriela
let norteOnly: string; // "Equipo Norte": Ana, Bruno, Carla, Diego
let shared: string; // "Coordinación de obra": both companies and guest Hugo
let surMessage: string;
beforeAll(async () => {
  w = await startWorld();
  surOnly = w.byName['Equipo Sur'];
  norteOnly = w.byName['Equipo Norte'];
  shared = w.byName['Coordinación de obra'];
  const sent = await api(w.svc, 'POST', `/conversations/${surOnly}/messages`, {
    token: w.people.elena.token,
    body: sendBody('presupuesto confidencial de Sur'),
  });
  surMessage = sent.json.message.id;
}, 60_000);
afterAll(async () => {
  await w?.svc.stop();
});

const operations = (conv: () => string, message: () => string) =>
  [
    ['read messages', 'GET', () => `/conversations/${conv()}/messages`],
    ['read events', 'GET', () => `/conversations/${conv()}/events?after=0`],
    ['post', 'POST', () => `/conversations/${conv()}/messages`, sendBody('hola')],
    ['react', 'PUT', () => `/messages/${message()}/reactions/${encodeURIComponent('👍')}`, {}],
    ['search', 'GET', () => `/conversations/${conv()}/search?q=presupuesto`],
    ['pins', 'GET', () => `/conversations/${conv()}/pins`],
    ['pin', 'POST', () => `/messages/${message()}/pin`],
    ['edit', 'PATCH', () => `/messages/${message()}`, { body: 'cambiado' }],
    ['open', 'POST', () => `/messages/${message()}/open`, {}],
    ['topics', 'GET', () => `/conversations/${conv()}/topics`],
    ['mark read', 'POST', () => `/conversations/${conv()}/read`, { seq: 1 }],
    ['prefs', 'PUT', () => `/conversations/${conv()}/prefs`, { pinned: true }],
    [
      'add member',
      'POST',
      () => `/conversations/${conv()}/members`,
      { userIds: [w.people.diego.id] },
    ],
    ['archive', 'POST', () => `/conversations/${conv()}/archive`, {}],
  ] as [string, string, () => string, unknown?][];

describe('a person of another company', () => {
  for (const who of ['ana', 'diego', 'hugo'] as Who[]) {
    it(`${who} gets not_found for every operation on Sur's internal group`, async () => {
      for (const [name, method, path, body] of operations(
        () => surOnly,
        () => surMessage,
      )) {
        const r = await api(w.svc, method, path(), { token: w.people[who].token, body });
        expect([r.status, r.json?.error?.code], `${who}: ${name}`).toEqual([404, 'not_found']);
        expect(r.text).not.toContain('confidencial');
      }
    });
  }

  it('finds nothing of it in bootstrap, search or mentions', async () => {
    for (const who of ['ana', 'diego', 'hugo'] as Who[]) {
      const boot = await api(w.svc, 'GET', '/bootstrap', { token: w.people[who].token });
      expect(boot.json.conversations.map((c: { id: string }) => c.id)).not.toContain(surOnly);
      const found = await api(w.svc, 'GET', '/search/messages?q=confidencial', {
        token: w.people[who].token,
      });
      expect(found.json.results).toEqual([]);
    }
    // The members themselves do find it.
    const own = await api(w.svc, 'GET', '/search/messages?q=confidencial', {
      token: w.people.fabio.token,
    });
    expect(own.json.results.map((r: { message: { id: string } }) => r.message.id)).toEqual([
      surMessage,
    ]);
  });

  it('cannot open a direct with someone it shares nothing with', async () => {
    const r = await api(w.svc, 'POST', '/directs', {
      token: w.people.diego.token,
      body: { userId: w.people.gabriela.id },
    });
    expect([r.status, r.json.error.code]).toEqual([404, 'not_found']);
    const chat = await api(w.svc, 'POST', '/chats', {
      token: w.people.diego.token,
      body: { userIds: [w.people.ana.id, w.people.gabriela.id] },
    });
    expect(chat.status).toBe(404);
  });
});

describe('a guest', () => {
  it('reads and writes where invited but never manages or creates', async () => {
    const hugo = w.people.hugo.token;
    expect(
      (await api(w.svc, 'GET', `/conversations/${shared}/messages`, { token: hugo })).status,
    ).toBe(200);
    const posted = await api(w.svc, 'POST', `/conversations/${shared}/messages`, {
      token: hugo,
      body: sendBody('Listo el informe'),
    });
    expect(posted.status).toBe(200);
    const boot = await api(w.svc, 'GET', '/bootstrap', { token: hugo });
    const obra = boot.json.conversations.find((c: { id: string }) => c.id === shared);
    expect(obra).toMatchObject({ canPost: true, canManage: false });
    expect(boot.json.conversations.map((c: { id: string }) => c.id)).not.toContain(norteOnly);

    const denied: [string, string, unknown][] = [
      ['POST', `/conversations/${shared}/members`, { userIds: [w.people.bruno.id] }],
      ['POST', `/conversations/${shared}/archive`, {}],
      ['PUT', `/conversations/${shared}/members/${w.people.ana.id}/admin`, { admin: false }],
      ['DELETE', `/conversations/${shared}/members/${w.people.bruno.id}`, undefined],
      ['POST', `/workspaces/${w.sharedWorkspaceId}/conversations`, { name: 'Del invitado' }],
      [
        'POST',
        '/groups',
        { name: 'Del invitado', target: { kind: 'workspace', workspaceId: w.sharedWorkspaceId } },
      ],
    ];
    for (const [method, path, body] of denied) {
      const r = await api(w.svc, method, path, { token: hugo, body });
      expect([r.status, r.json.error.code], `${method} ${path}`).toEqual([403, 'forbidden']);
    }
    // Other people's messages stay theirs.
    const page = await api(w.svc, 'GET', `/conversations/${shared}/messages?limit=5`, {
      token: hugo,
    });
    const other = page.json.messages.find(
      (m: { authorId: string }) => m.authorId !== w.people.hugo.id,
    );
    const del = await api(w.svc, 'DELETE', `/messages/${other.id}`, { token: hugo });
    expect(del.status).toBe(403);
  });
});
