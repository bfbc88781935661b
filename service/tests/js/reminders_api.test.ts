// Personal reminders, made by hand or by reacting: with reaction actions on in the person's
// company, 👀 with a time creates a reminder on the message and ✅ closes it. A reminder is
// only ever its owner's.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { api, startService } from './helpers/service';
import {
  collect,
  connect,
  logIn,
  seedDemo,
  sendBody,
  startWorld,
  waitFor,
  type Who,
  type World,
} from './conversations_world';

let w: World;
let shared: string;
let message: { id: string; seq: number };
const call = (who: Who, method: string, path: string, body?: unknown) =>
  api(w.svc, method, path, { token: w.people[who].token, body });
const eyes = encodeURIComponent('👀');
const check = encodeURIComponent('✅');
const later = new Date(Date.now() + 3 * 3600_000).toISOString();

beforeAll(async () => {
  w = await startWorld();
  shared = w.byName['Coordinación de obra'];
  const sent = await call(
    'elena',
    'POST',
    `/conversations/${shared}/messages`,
    sendBody('¿Revisas el plano?'),
  );
  message = sent.json.message;
  const boot = await call('ana', 'GET', '/bootstrap');
  const norte = boot.json.organizations.find((o: { myRole?: string }) => o.myRole === 'owner');
  expect(
    (
      await call('ana', 'PUT', `/organizations/${norte.id}/reaction-actions`, {
        reactionActions: true,
      })
    ).status,
  ).toBe(200);
}, 60_000);
afterAll(async () => {
  await w?.svc.stop();
});

describe('reaction actions', () => {
  it('👀 with a time makes a reminder on the message, ✅ closes it', async () => {
    const looked = await call('ana', 'PUT', `/messages/${message.id}/reactions/${eyes}`, {
      remindAt: later,
    });
    expect(looked.status).toBe(200);
    expect(looked.json.reminder).toMatchObject({
      conversationId: shared,
      messageId: message.id,
      messageSeq: message.seq,
      remindAt: later,
      firedAt: null,
    });
    // Reacting again changes nothing and makes no second reminder.
    const again = await call('ana', 'PUT', `/messages/${message.id}/reactions/${eyes}`, {
      remindAt: later,
    });
    expect(again.json.reminder).toBeUndefined();
    expect((await call('ana', 'GET', '/reminders')).json.reminders).toHaveLength(1);

    const doneIt = await call('ana', 'PUT', `/messages/${message.id}/reactions/${check}`, {});
    expect(doneIt.json.closedReminderIds).toEqual([looked.json.reminder.id]);
    expect((await call('ana', 'GET', '/reminders')).json.reminders).toEqual([]);
  });

  it('makes no reminder where the company has the actions off', async () => {
    const r = await call('elena', 'PUT', `/messages/${message.id}/reactions/${eyes}`, {
      remindAt: later,
    });
    expect(r.status).toBe(200);
    expect(r.json.reminder).toBeUndefined();
    expect((await call('elena', 'GET', '/reminders')).json.reminders).toEqual([]);
  });
});

describe('reminders by hand', () => {
  it('creates, lists soonest first, snoozes and completes', async () => {
    const soon = new Date(Date.now() + 600_000).toISOString();
    const a = await call('bruno', 'POST', '/reminders', {
      conversationId: shared,
      remindAt: later,
      note: '  llamar  ',
    });
    const b = await call('bruno', 'POST', '/reminders', {
      conversationId: shared,
      messageId: message.id,
      remindAt: soon,
    });
    expect([a.status, b.status]).toEqual([201, 201]);
    expect(a.json).toMatchObject({ note: 'llamar', messageId: null, messageSeq: null });
    let list = (await call('bruno', 'GET', '/reminders')).json.reminders;
    expect(list.map((r: { id: string }) => r.id)).toEqual([b.json.id, a.json.id]);

    const moved = new Date(Date.now() + 24 * 3600_000).toISOString();
    const snoozed = await call('bruno', 'POST', `/reminders/${b.json.id}/snooze`, { until: moved });
    expect(snoozed.json.remindAt).toBe(moved);
    list = (await call('bruno', 'GET', '/reminders')).json.reminders;
    expect(list.map((r: { id: string }) => r.id)).toEqual([a.json.id, b.json.id]);

    // Somebody else's reminder names nothing.
    expect((await call('ana', 'POST', `/reminders/${a.json.id}/done`, {})).status).toBe(404);
    expect((await call('bruno', 'POST', `/reminders/${a.json.id}/done`, {})).status).toBe(200);
    expect((await call('bruno', 'POST', `/reminders/${a.json.id}/done`, {})).status).toBe(404);
  });

  it.each([
    [
      'a conversation the person cannot see',
      'elena',
      () => ({ conversationId: w.byName['Equipo Norte'], remindAt: later }),
      404,
      null,
    ],
    [
      'a message of another conversation',
      'ana',
      () => ({ conversationId: w.byName['Equipo Norte'], messageId: message.id, remindAt: later }),
      404,
      null,
    ],
    ['no time', 'ana', () => ({ conversationId: shared }), 400, 'remindAt'],
    [
      'a note over 300 characters',
      'ana',
      () => ({ conversationId: shared, remindAt: later, note: 'x'.repeat(301) }),
      400,
      'note',
    ],
  ] as const)('refuses %s', async (_label, who, body, status, path) => {
    const r = await call(who, 'POST', '/reminders', body());
    expect(r.status).toBe(status);
    if (path) expect(r.json.error.details.map((d: { path: string }) => d.path)).toContain(path);
  });
});

describe('reminders going off', () => {
  it("tells the owner's connections when one is due, and when the list changes", async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wendro-due-'));
    seedDemo(dir);
    const svc = await startService({ dataDir: dir, env: { WENDRO_DUE_WORK_MS: '100' } });
    const socket = (who: { token: string }) => connect(svc, who.token);
    try {
      const ana = await logIn(svc, 'ana@norte.example');
      const bruno = await logIn(svc, 'bruno@norte.example');
      const mine = socket(ana);
      const theirs = socket(bruno);
      const got = collect(mine, 'account.event');
      const others = collect(theirs, 'account.event');
      await waitFor(() => mine.connected && theirs.connected);
      const boot = await api(svc, 'GET', '/bootstrap', { token: ana.token });
      const made = await api(svc, 'POST', '/reminders', {
        token: ana.token,
        body: {
          conversationId: boot.json.conversations[0].id,
          remindAt: new Date(Date.now() + 300).toISOString(),
        },
      });
      expect(made.status).toBe(201);
      await waitFor(() => got.some((e) => e.type === 'reminder.due'), 6000);
      const due = got.find((e) => e.type === 'reminder.due') as {
        reminder: { id: string; firedAt: string | null };
      };
      expect(due.reminder.id).toBe(made.json.id);
      expect(due.reminder.firedAt).toEqual(expect.any(String));
      expect(got.map((e) => e.type)).toContain('reminders.changed');
      // It goes off once, and only for its owner.
      await new Promise((r) => setTimeout(r, 400));
      expect(got.filter((e) => e.type === 'reminder.due')).toHaveLength(1);
      expect(others).toEqual([]);
      const listed = await api(svc, 'GET', '/reminders', { token: ana.token });
      expect(listed.json.reminders[0].firedAt).toBe(due.reminder.firedAt);
      mine.close();
      theirs.close();
    } finally {
      await svc.stop();
    }
  }, 30_000);
});
