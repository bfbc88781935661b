// Supervision: an organisation's owners and admins list the workspace groups where their people
// take part and read them without joining; they can never write there, and nobody else gets in.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { api } from './helpers/service';
import { sendBody, startWorld, type Who, type World } from './conversations_world';

let w: World;
let norteOrg: string;
let surOrg: string;
let sideGroup: string; // Fabio (Sur) and Bruno (Norte), without Elena or Ana
const call = (who: Who, method: string, path: string, body?: unknown) =>
  api(w.svc, method, path, { token: w.people[who].token, body });

beforeAll(async () => {
  w = await startWorld();
  for (const who of ['ana', 'elena'] as Who[]) {
    const boot = await call(who, 'GET', '/bootstrap');
    const mine = boot.json.organizations.find((o: { myRole?: string }) => o.myRole === 'owner');
    if (who === 'ana') norteOrg = mine.id;
    else surOrg = mine.id;
  }
  const g = await call('fabio', 'POST', `/workspaces/${w.sharedWorkspaceId}/conversations`, {
    name: 'Medidas de la nave',
    memberIds: [w.people.bruno.id],
  });
  expect(g.status).toBe(201);
  sideGroup = g.json.conversation.id;
  const sent = await call('bruno', 'POST', `/conversations/${sideGroup}/messages`, {
    ...sendBody('Las medidas van en el plano B'),
  });
  expect(sent.status).toBe(200);
}, 60_000);
afterAll(async () => {
  await w?.svc.stop();
});

describe('oversight list', () => {
  it("lists the groups with the organisation's people, members or not", async () => {
    const r = await call('elena', 'GET', `/organizations/${surOrg}/oversight`);
    expect(r.status).toBe(200);
    const byId = new Map(
      r.json.groups.map((g: { conversationId: string }) => [g.conversationId, g]),
    );
    expect(byId.get(sideGroup)).toMatchObject({
      name: 'Medidas de la nave',
      kind: 'group',
      workspaceId: w.sharedWorkspaceId,
      workspaceName: 'Proyecto Puerto',
      iAmMember: false,
      myOrgMemberIds: [w.people.fabio.id],
      memberCount: 2,
    });
    expect(byId.get(sideGroup)).toHaveProperty('lastMessageAt');
    expect((byId.get(w.byName['Equipo Sur']) as { iAmMember: boolean }).iAmMember).toBe(true);
    // Norte's own internal group has no Sur people: not listed.
    expect(byId.has(w.byName['Equipo Norte'])).toBe(false);
    // Directs and chats are never supervised.
    const boot = await call('elena', 'GET', '/bootstrap');
    const chats = boot.json.conversations.filter((c: { kind: string }) =>
      ['direct', 'multi'].includes(c.kind),
    );
    expect(chats.length).toBeGreaterThan(0);
    for (const c of chats) expect(byId.has(c.id)).toBe(false);
  });

  it.each([
    ['an admin of the organisation', 'bruno', () => norteOrg, 200],
    ['a plain member', 'diego', () => norteOrg, 403],
    ['someone of another company', 'elena', () => norteOrg, 404],
    ['a guest without organisation', 'hugo', () => norteOrg, 404],
  ] as const)('%s gets %s', async (_label, who, org, status) => {
    const r = await call(who, 'GET', `/organizations/${org()}/oversight`);
    expect(r.status).toBe(status);
    if (status !== 200) expect(r.json.groups).toBeUndefined();
  });
});

describe('read-only access', () => {
  it('an owner reads a group of their people from its first message, but cannot act in it', async () => {
    const r = await call('elena', 'GET', `/conversations/${sideGroup}/messages?limit=50`);
    expect(r.status).toBe(200);
    expect(r.json.messages[0].seq).toBe(1);
    expect(r.json.messages.map((m: { body: string }) => m.body)).toContain(
      'Las medidas van en el plano B',
    );
    const messageId = r.json.messages.at(-1).id;
    for (const [method, path, body] of [
      ['POST', `/conversations/${sideGroup}/messages`, sendBody('hola')],
      ['GET', `/conversations/${sideGroup}/events?after=0`],
      ['GET', `/conversations/${sideGroup}/search?q=medidas`],
      ['POST', `/conversations/${sideGroup}/read`, { seq: 1 }],
      ['PUT', `/messages/${messageId}/reactions/${encodeURIComponent('👍')}`, {}],
    ] as const) {
      const denied = await call('elena', method, path, body);
      expect(denied.status, `${method} ${path}`).toBe(404);
    }
    const boot = await call('elena', 'GET', '/bootstrap');
    expect(boot.json.conversations.some((c: { id: string }) => c.id === sideGroup)).toBe(false);
  });

  it('refuses plain members, other companies and everyone once their people left', async () => {
    expect((await call('diego', 'GET', `/conversations/${sideGroup}/messages`)).status).toBe(404);
    expect(
      (await call('elena', 'GET', `/conversations/${w.byName['Equipo Norte']}/messages`)).status,
    ).toBe(404);
    const left = await call(
      'fabio',
      'DELETE',
      `/conversations/${sideGroup}/members/${w.people.fabio.id}`,
    );
    expect(left.status).toBeLessThan(300);
    expect((await call('elena', 'GET', `/conversations/${sideGroup}/messages`)).status).toBe(404);
    expect((await call('ana', 'GET', `/conversations/${sideGroup}/messages`)).status).toBe(200);
  });
});

describe('desktop version', () => {
  it('announces the newest version as a comparable build number', async () => {
    const r = await api(w.svc, 'GET', '/app-version?platform=windows&lang=es');
    expect(r.status).toBe(200);
    const [a, b, c] = String(r.json.version).split('.').map(Number);
    expect(r.json.latestBuild).toBe(a * 10000 + b * 100 + c);
    expect((await api(w.svc, 'GET', '/app-version?platform=linux')).status).toBe(400);
  });
});
