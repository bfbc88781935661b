// The access matrix of the account scope between two companies, and guest limits.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  api,
  signUp,
  spooledMails,
  startService,
  type RunningService,
  type SignedUp,
} from './helpers/service';

let svc: RunningService;
let a: SignedUp; // owner of company A
let a2: SignedUp; // member of company A
let b: SignedUp; // owner of company B
let orgA = '';
let orgB = '';
let wsA = '';

beforeAll(async () => {
  svc = await startService();
  a = await signUp(svc, { name: 'Ana A', orgName: 'Empresa A' });
  b = await signUp(svc, { name: 'Beto B', orgName: 'Empresa B' });
  orgA = (await api(svc, 'GET', '/bootstrap', { token: a.accessToken })).json.me.primaryOrgId;
  orgB = (await api(svc, 'GET', '/bootstrap', { token: b.accessToken })).json.me.primaryOrgId;
  const inv = await api(svc, 'POST', `/organizations/${orgA}/invitations`, {
    body: { email: 'ada@empresa-a.example' },
    token: a.accessToken,
  });
  expect(inv.status).toBe(201);
  a2 = await signUp(svc, {
    name: 'Ada A',
    email: 'ada@empresa-a.example',
    orgInviteToken: inv.json.token,
  });
  wsA = (
    await api(svc, 'POST', '/workspaces', { body: { name: 'Proyecto A' }, token: a.accessToken })
  ).json.id;
});
afterAll(async () => {
  await svc?.stop();
});

describe('two companies', () => {
  it('keeps each company’s scope apart', async () => {
    const bootB = (await api(svc, 'GET', '/bootstrap', { token: b.accessToken })).json;
    expect(bootB.people.map((p: { name: string }) => p.name)).toEqual(['Beto B']);
    expect(bootB.organizations.map((o: { id: string }) => o.id)).toEqual([orgB]);
    expect(bootB.workspaces.map((w: { id: string }) => w.id)).not.toContain(wsA);
    const bootA2 = (await api(svc, 'GET', '/bootstrap', { token: a2.accessToken })).json;
    expect(bootA2.me.primaryOrgId).toBe(orgA);
    expect(bootA2.people.map((p: { name: string }) => p.name).sort()).toEqual(['Ada A', 'Ana A']);
  });

  it('answers not_found to a stranger and forbidden to a member without the role', async () => {
    const cases: Array<[SignedUp, string, string, unknown, number]> = [
      [b, 'PUT', `/organizations/${orgA}/join-policy`, { joinPolicy: 'auto' }, 404],
      [b, 'PUT', `/organizations/${orgA}/reaction-actions`, { reactionActions: true }, 404],
      [b, 'GET', `/organizations/${orgA}/agents`, undefined, 404],
      [b, 'POST', `/organizations/${orgA}/invitations`, {}, 404],
      [b, 'GET', `/workspaces/${wsA}/invitations`, undefined, 404],
      [b, 'POST', `/workspaces/${wsA}/invitations`, {}, 404],
      [b, 'PUT', `/workspaces/${wsA}/prefs`, { pinned: true }, 404],
      [b, 'POST', '/workspaces', { name: 'Intruso', orgId: orgA }, 404],
      [a2, 'PUT', `/organizations/${orgA}/join-policy`, { joinPolicy: 'auto' }, 403],
      [a2, 'POST', `/organizations/${orgA}/agents`, { name: '@bot' }, 403],
      [a, 'PUT', `/organizations/${orgA}/join-policy`, { joinPolicy: 'auto' }, 200],
    ];
    for (const [who, method, path, body, status] of cases) {
      const r = await api(svc, method, path, { body, token: who.accessToken });
      expect(r.status, `${who.email} ${method} ${path}`).toBe(status);
    }
  });
});

describe('invitations and guests', () => {
  it('lets a guest in until the access ends and keeps guests from inviting', async () => {
    const inv = await api(svc, 'POST', `/workspaces/${wsA}/invitations`, {
      body: {
        email: b.email,
        role: 'guest',
        accessUntil: new Date(Date.now() + 86_400_000).toISOString(),
      },
      token: a.accessToken,
    });
    expect(inv.status).toBe(201);
    expect(spooledMails(svc).some((m) => m.includes(`/invite/${inv.json.token}`))).toBe(true);

    const preview = await api(svc, 'GET', `/invitations/${inv.json.token}`);
    expect(preview.json).toMatchObject({
      kind: 'workspace',
      valid: true,
      role: 'guest',
      workspaceName: 'Proyecto A',
    });
    expect(
      (
        await api(svc, 'POST', `/invitations/${inv.json.token}/accept`, {
          body: {},
          token: a2.accessToken,
        })
      ).status,
    ).toBe(403);
    const accepted = await api(svc, 'POST', `/invitations/${inv.json.token}/accept`, {
      body: {},
      token: b.accessToken,
    });
    expect(accepted.status).toBe(200);
    expect(accepted.json.workspaceId).toBe(wsA);

    const bootB = (await api(svc, 'GET', '/bootstrap', { token: b.accessToken })).json;
    const ws = bootB.workspaces.find((w: { id: string }) => w.id === wsA);
    expect(ws.myRole).toBe('guest');
    const bootA = (await api(svc, 'GET', '/bootstrap', { token: a.accessToken })).json;
    const guest = bootA.people.find((p: { id: string }) => p.id === b.userId);
    expect(guest.guest).toBe(true);
    expect(Date.parse(guest.guestUntil)).toBeGreaterThan(Date.now());

    const guestInvites = await api(svc, 'POST', `/workspaces/${wsA}/invitations`, {
      body: {},
      token: b.accessToken,
    });
    expect(guestInvites.status).toBe(403);
    // The invitation is used up.
    expect(
      (
        await api(svc, 'POST', `/invitations/${inv.json.token}/accept`, {
          body: {},
          token: b.accessToken,
        })
      ).json.error.code,
    ).toBe('link_revoked');
  });

  it('lists, resends and revokes pending invitations', async () => {
    const made = await api(svc, 'POST', `/workspaces/${wsA}/invitations`, {
      body: { email: 'later@example.com', expiresInDays: 3 },
      token: a.accessToken,
    });
    const list = await api(svc, 'GET', `/workspaces/${wsA}/invitations`, { token: a.accessToken });
    expect(list.json.invitations.map((i: { id: string }) => i.id)).toContain(made.json.id);
    expect(JSON.stringify(list.json)).not.toContain(made.json.token);
    const resent = await api(svc, 'POST', `/workspaces/${wsA}/invitations/${made.json.id}/resend`, {
      body: {},
      token: a.accessToken,
    });
    expect(resent.status).toBe(200);
    // The resent link replaces the first one.
    expect((await api(svc, 'GET', `/invitations/${made.json.token}`)).status).toBe(404);
    const del = await api(svc, 'DELETE', `/workspaces/${wsA}/invitations/${made.json.id}`, {
      token: a.accessToken,
    });
    expect(del.status).toBe(200);
    const after = await api(svc, 'GET', `/workspaces/${wsA}/invitations`, { token: a.accessToken });
    expect(after.json.invitations.map((i: { id: string }) => i.id)).not.toContain(made.json.id);
  });

  it('previews an organisation invitation for the sign-up page', async () => {
    const inv = await api(svc, 'POST', `/organizations/${orgA}/invitations`, {
      body: { multiUse: true },
      token: a.accessToken,
    });
    const p = await api(svc, 'GET', `/org-invitations/${inv.json.token}`);
    expect(p.json).toMatchObject({
      orgName: 'Empresa A',
      valid: true,
      invitedByName: 'Ana A',
      email: null,
    });
    expect((await api(svc, 'GET', `/org-invitations/${'q'.repeat(32)}`)).status).toBe(404);
  });
});

describe('profile and personal settings', () => {
  it('changes the profile, availability, quiet hours and do-not-disturb', async () => {
    const patch = await api(svc, 'PATCH', '/me', {
      body: { phone: '+34 600 (11) 22-33', title: null, linkDigest: true },
      token: a.accessToken,
    });
    expect(patch.json).toEqual({ phone: '+34 600 (11) 22-33', title: null, linkDigest: true });
    const bad = await api(svc, 'PATCH', '/me', {
      body: { phone: 'call me' },
      token: a.accessToken,
    });
    expect(bad.json.error.details).toEqual([{ path: 'phone', message: 'Teléfono inválido' }]);
    const av1 = await api(svc, 'PUT', '/me/availability', {
      body: { mode: 'focus', until: '2099-01-01T10:00:00+02:00' },
      token: a.accessToken,
    });
    const av2 = await api(svc, 'PUT', '/me/availability', {
      body: { mode: null },
      token: a.accessToken,
    });
    expect(av2.json.availability.revision).toBe(av1.json.availability.revision + 1);
    const sleep = await api(svc, 'PUT', '/me/sleep', {
      body: { on: true, start: '23:00' },
      token: a.accessToken,
    });
    expect(sleep.json.sleep).toMatchObject({ on: true, start: '23:00' });
    expect(
      (await api(svc, 'PUT', '/me/sleep', { body: { start: '24:00' }, token: a.accessToken }))
        .status,
    ).toBe(400);
    const dnd = await api(svc, 'PUT', '/me/dnd', { body: { until: null }, token: a.accessToken });
    expect(dnd.json).toEqual({ dndUntil: null });
    const me = (await api(svc, 'GET', '/bootstrap', { token: a.accessToken })).json.me;
    expect(me).toMatchObject({
      phone: '+34 600 (11) 22-33',
      title: null,
      linkDigest: true,
      dndUntil: null,
    });
    expect(me.sleep.start).toBe('23:00');
  });
});
