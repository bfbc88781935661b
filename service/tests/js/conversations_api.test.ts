// Conversations over real HTTPS against the running service: creation, members, read marks and
// preferences, and the request rules of their bodies.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { api } from './helpers/service';
import { sendBody, startWorld, type World } from './conversations_world';

let w: World;
beforeAll(async () => {
  w = await startWorld();
}, 60_000);
afterAll(async () => {
  await w?.svc.stop();
});

const call = (who: keyof World['people'], method: string, path: string, body?: unknown) =>
  api(w.svc, method, path, { token: w.people[who].token, body });

describe('creating conversations', () => {
  it('opens one direct per pair, the notes space for oneself, and a chat for several', async () => {
    const a = await call('ana', 'POST', '/directs', { userId: w.people.fabio.id });
    const b = await call('fabio', 'POST', '/directs', { userId: w.people.ana.id });
    expect(a.status).toBe(200);
    expect(b.json.id).toBe(a.json.id);
    expect(a.json.conversation).toMatchObject({ kind: 'direct', canPost: true, canManage: false });

    const notes = await call('ana', 'POST', '/me/notes', {});
    expect(notes.json.conversation.memberIds).toEqual([w.people.ana.id]);
    expect((await call('ana', 'POST', '/directs', { userId: w.people.ana.id })).json.id).toBe(
      notes.json.id,
    );
    // One person through /chats is the direct with them.
    expect((await call('ana', 'POST', '/chats', { userIds: [w.people.fabio.id] })).json.id).toBe(
      a.json.id,
    );

    const chat = await call('ana', 'POST', '/chats', {
      userIds: [w.people.elena.id, w.people.gabriela.id],
      name: '  Compras conjuntas ',
    });
    expect(chat.json.conversation).toMatchObject({
      kind: 'multi',
      name: 'Compras conjuntas',
      canManage: true,
    });
    expect(new Set(chat.json.conversation.memberIds)).toEqual(
      new Set([w.people.ana.id, w.people.elena.id, w.people.gabriela.id]),
    );
  });

  it('creates groups in a workspace and with /groups, refusing guests and outsiders', async () => {
    const g = await call('ana', 'POST', `/workspaces/${w.sharedWorkspaceId}/conversations`, {
      name: 'Seguridad',
      level: 'operativo',
      memberIds: [w.people.elena.id],
    });
    expect(g.status).toBe(201);
    expect(g.json.conversation).toMatchObject({
      kind: 'group',
      name: 'Seguridad',
      level: 'operativo',
      workspaceId: w.sharedWorkspaceId,
      adminIds: [w.people.ana.id],
    });
    const guest = await call('hugo', 'POST', `/workspaces/${w.sharedWorkspaceId}/conversations`, {
      name: 'Mío',
    });
    expect([guest.status, guest.json.error.code]).toEqual([403, 'forbidden']);
    // Diego is not in the shared workspace: it does not exist for him.
    const outsider = await call(
      'diego',
      'POST',
      `/workspaces/${w.sharedWorkspaceId}/conversations`,
      { name: 'X1' },
    );
    expect([outsider.status, outsider.json.error.code]).toEqual([404, 'not_found']);

    const internal = await call('ana', 'POST', '/groups', {
      name: 'Dirección Norte',
      target: { kind: 'org' },
      internal: true,
      memberIds: [w.people.bruno.id],
    });
    expect(internal.status).toBe(201);
    expect(internal.json.conversation.kind).toBe('internal');

    // With a company that is not here yet: a new shared space named after it.
    const company = await call('ana', 'POST', '/groups', {
      name: 'Obra con Acme',
      target: { kind: 'company', companyName: 'Acme Obras' },
    });
    expect(company.status).toBe(201);
    const spaces = (await call('ana', 'GET', '/bootstrap')).json.workspaces;
    const acme = spaces.find((s: { id: string }) => s.id === company.json.conversation.workspaceId);
    expect(acme).toMatchObject({
      name: 'Acme Obras',
      counterpartName: 'Acme Obras',
      myRole: 'owner',
    });
  });

  it('answers bad bodies with every failing path', async () => {
    const cases: [string, string, unknown, string[]][] = [
      ['POST', '/directs', { userId: 'nope' }, ['userId']],
      ['POST', '/chats', { userIds: [], name: 'x' }, ['userIds', 'name']],
      [
        'POST',
        '/groups',
        { name: 'G', target: { kind: 'planet' }, extra: 1 },
        ['name', 'target.kind', 'extra'],
      ],
      [
        'POST',
        `/workspaces/${w.sharedWorkspaceId}/conversations`,
        { name: 'Ok', kind: 'club', memberIds: ['x'] },
        ['kind', 'memberIds.0'],
      ],
    ];
    for (const [method, path, body, paths] of cases) {
      const r = await call('ana', method, path, body);
      expect(r.status, path).toBe(400);
      expect(r.json.error.code).toBe('bad_request');
      expect(r.json.error.details.map((d: { path: string }) => d.path).sort()).toEqual(
        [...paths].sort(),
      );
    }
  });
});

describe('members', () => {
  it('adds with the chosen history, hands admin on, and lets people leave', async () => {
    const g = (
      await call('ana', 'POST', `/workspaces/${w.sharedWorkspaceId}/conversations`, {
        name: 'Turnos',
      })
    ).json.id;
    await call('ana', 'POST', `/conversations/${g}/messages`, sendBody('antes de llegar'));
    const add = await call('ana', 'POST', `/conversations/${g}/members`, {
      userIds: [w.people.bruno.id, w.people.elena.id],
      history: 'all',
    });
    expect(add.status).toBe(200);
    expect(add.json.memberIds).toHaveLength(3);
    const older = await call('elena', 'GET', `/conversations/${g}/messages`);
    expect(older.json.messages.some((m: { body: string }) => m.body === 'antes de llegar')).toBe(
      true,
    );

    expect(
      (await call('bruno', 'DELETE', `/conversations/${g}/members/${w.people.elena.id}`)).status,
    ).toBe(403);
    const admin = await call(
      'ana',
      'PUT',
      `/conversations/${g}/members/${w.people.bruno.id}/admin`,
      { admin: true },
    );
    expect(admin.json.adminIds).toEqual([w.people.ana.id, w.people.bruno.id]);
    const left = await call('ana', 'DELETE', `/conversations/${g}/members/${w.people.ana.id}`);
    expect(left.json.memberIds).not.toContain(w.people.ana.id);
    // Gone from her list and from writing; as Norte's owner she may still read it under
    // supervision, since Bruno of Norte is still there.
    const boot = await call('ana', 'GET', '/bootstrap');
    expect(boot.json.conversations.some((c: { id: string }) => c.id === g)).toBe(false);
    expect((await call('ana', 'POST', `/conversations/${g}/messages`, sendBody('x'))).status).toBe(
      404,
    );
    expect((await call('ana', 'GET', `/conversations/${g}/events?after=0`)).status).toBe(404);
    // Archiving ends writing for everyone.
    expect((await call('bruno', 'POST', `/conversations/${g}/archive`, {})).status).toBe(200);
    const after = await call(
      'elena',
      'POST',
      `/conversations/${g}/messages`,
      sendBody('¿sigue abierto?'),
    );
    expect([after.status, after.json.error.code]).toEqual([403, 'forbidden']);
  });
});

describe('read marks and preferences', () => {
  it('keeps counters, revisions and mentions in step with bootstrap', async () => {
    const d = (await call('bruno', 'POST', '/directs', { userId: w.people.carla.id })).json.id;
    const before = (await call('carla', 'GET', '/bootstrap')).json.conversations.find(
      (c: { id: string }) => c.id === d,
    );
    const base = before.lastMessageSeq;
    await call('bruno', 'POST', `/conversations/${d}/messages`, sendBody('uno'));
    await call(
      'bruno',
      'POST',
      `/conversations/${d}/messages`,
      sendBody('@Carla dos', { mentions: [{ userId: w.people.carla.id, start: 0, length: 6 }] }),
    );
    await call('bruno', 'POST', `/conversations/${d}/messages`, sendBody('tres'));
    const boot = async () =>
      (await call('carla', 'GET', '/bootstrap')).json.conversations.find(
        (c: { id: string }) => c.id === d,
      );
    expect(await boot()).toMatchObject({
      unread: base + 3 - before.lastReadSeq,
      unreadMentions: 1,
      lastMessagePreview: 'tres',
    });

    const read = await call('carla', 'POST', `/conversations/${d}/read`, { seq: base + 3 });
    expect(read.json).toEqual({
      lastReadSeq: base + 3,
      readRevision: before.readRevision + 1,
      unreadMentions: 0,
    });
    const unread = await call('carla', 'POST', `/conversations/${d}/unread`, { seq: base + 3 });
    expect(unread.json).toEqual({ lastReadSeq: base + 2, readRevision: before.readRevision + 2 });
    expect(await boot()).toMatchObject({ unread: 1, readRevision: before.readRevision + 2 });
    expect((await call('carla', 'POST', `/conversations/${d}/read`, { seq: 0 })).status).toBe(400);

    const prefs = await call('carla', 'PUT', `/conversations/${d}/prefs`, {
      pinned: true,
      mutedUntil: '9999-12-31T00:00:00Z',
      sound: 'campana',
      linkPreviews: 'compact',
    });
    expect(prefs.status).toBe(200);
    expect(await boot()).toMatchObject({
      mutedUntil: '9999-12-31T00:00:00.000Z',
      sound: 'campana',
      linkPreviews: 'compact',
    });
    expect((await boot()).pinnedAt).not.toBeNull();
    await call('carla', 'PUT', `/conversations/${d}/prefs`, { pinned: false, mutedUntil: null });
    expect(await boot()).toMatchObject({ pinnedAt: null, mutedUntil: null, sound: 'campana' });
  });
});
