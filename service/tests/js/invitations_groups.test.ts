// A new group can carry its own invitations: a shareable link with a typed code, and one mail
// per address. Codes work wherever a link token does; the pending list tells how each mail went
// and who may resend or revoke it.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { api, signUp, spooledMails } from './helpers/service';
import { startWorld, type Who, type World } from './conversations_world';

let w: World;
const call = (who: Who, method: string, path: string, body?: unknown) =>
  api(w.svc, method, path, { token: w.people[who].token, body });

beforeAll(async () => {
  w = await startWorld();
}, 60_000);
afterAll(async () => {
  await w?.svc.stop();
});

describe('a group created with invitations', () => {
  let made: Awaited<ReturnType<typeof call>>;
  beforeAll(async () => {
    made = await call('ana', 'POST', '/groups', {
      name: 'Acabados',
      target: { kind: 'workspace', workspaceId: w.sharedWorkspaceId },
      inviteEmails: ['nuevo@externa.example', 'otra@externa.example'],
      inviteRole: 'guest',
      shareLink: true,
    });
  });

  it('answers the group with its link, its code and how each mail went', async () => {
    expect(made.status).toBe(201);
    expect(made.json.conversationId).toBe(made.json.id);
    expect(made.json.inviteUrl).toMatch(/\/invite\/[A-Za-z0-9_-]{20,}$/);
    expect(made.json.inviteCode).toMatch(/^[A-HJ-NP-Z2-9]{4}-[A-HJ-NP-Z2-9]{4}$/);
    expect(made.json.invitations).toEqual([
      expect.objectContaining({ email: 'nuevo@externa.example', emailSent: true }),
      expect.objectContaining({ email: 'otra@externa.example', emailSent: true }),
    ]);
    const mails = spooledMails(w.svc).filter((m) => /^To: (nuevo|otra)@externa\.example/m.test(m));
    expect(mails).toHaveLength(2);
  });

  it('lets several people preview and join by the typed code, in any case and spacing', async () => {
    const code: string = made.json.inviteCode;
    const typed = code.toLowerCase().replace('-', ' ');
    const preview = await api(w.svc, 'GET', `/invitations/${encodeURIComponent(typed)}`);
    expect(preview.status).toBe(200);
    expect(preview.json).toMatchObject({
      valid: true,
      multiUse: true,
      role: 'guest',
      groupNames: ['Acabados'],
    });
    for (const name of ['Primera Invitada', 'Segunda Invitada']) {
      const guest = await signUp(w.svc, { name });
      const accepted = await api(w.svc, 'POST', `/invitations/${code.replace('-', '')}/accept`, {
        token: guest.accessToken,
        body: {},
      });
      expect(accepted.status).toBe(200);
      expect(accepted.json.conversationIds).toEqual([made.json.id]);
      const boot = await api(w.svc, 'GET', '/bootstrap', { token: guest.accessToken });
      expect(boot.json.conversations.map((c: { id: string }) => c.id)).toContain(made.json.id);
    }
    // A code that was never issued names nothing.
    expect((await api(w.svc, 'GET', '/invitations/ZZZZ-ZZZZ')).status).toBe(404);
  });

  it('lists the mailed invitations with their status and who may manage them', async () => {
    const list = await call('ana', 'GET', `/workspaces/${w.sharedWorkspaceId}/invitations`);
    const mailed = list.json.invitations.find(
      (i: { email: string }) => i.email === 'nuevo@externa.example',
    );
    expect(mailed).toMatchObject({
      invitedByName: 'Ana Ruiz',
      emailStatus: 'sent',
      sendCount: 1,
      expired: false,
      canManage: true,
      conversationIds: [made.json.id],
    });
    expect(mailed.emailSentAt).toEqual(expect.any(String));

    // Another member of the space sees it but may not resend or revoke it.
    const seen = await call('fabio', 'GET', `/workspaces/${w.sharedWorkspaceId}/invitations`);
    const theirs = seen.json.invitations.find((i: { id: string }) => i.id === mailed.id);
    expect(theirs.canManage).toBe(false);
    const base = `/workspaces/${w.sharedWorkspaceId}/invitations/${mailed.id}`;
    expect((await call('fabio', 'POST', `${base}/resend`, {})).status).toBe(403);
    expect((await call('fabio', 'DELETE', base)).status).toBe(403);

    const resent = await call('ana', 'POST', `${base}/resend`, {});
    expect(resent.json.emailSent).toBe(true);
    const again = await call('ana', 'GET', `/workspaces/${w.sharedWorkspaceId}/invitations`);
    expect(again.json.invitations.find((i: { id: string }) => i.id === mailed.id).sendCount).toBe(
      2,
    );
  });
});

describe('a group of the own organisation', () => {
  it('invites everyone from outside as a guest', async () => {
    const made = await call('ana', 'POST', '/groups', {
      name: 'Comité interno',
      target: { kind: 'org' },
      inviteRole: 'member',
      shareLink: true,
    });
    expect(made.status).toBe(201);
    const preview = await api(w.svc, 'GET', `/invitations/${made.json.inviteCode}`);
    expect(preview.json.role).toBe('guest');
  });

  it('creates nothing when an address is malformed', async () => {
    const before = (await call('ana', 'GET', '/bootstrap')).json.conversations.length;
    const bad = await call('ana', 'POST', '/groups', {
      name: 'No debe existir',
      target: { kind: 'org' },
      inviteEmails: ['sin-arroba'],
    });
    expect(bad.status).toBe(400);
    expect(bad.json.error.details[0].path).toBe('inviteEmails.0');
    expect((await call('ana', 'GET', '/bootstrap')).json.conversations).toHaveLength(before);
  });
});
