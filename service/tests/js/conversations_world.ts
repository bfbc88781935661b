// The demo world of `wendro-service seed --demo`, started for real: two companies (Norte, Sur)
// sharing the workspace "Proyecto Puerto", an outside guest, their groups, directs and chat.
// Tests sign the people in and find the conversations by name.
import { spawnSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { io, type Socket } from 'socket.io-client';

import { api, device, serviceBin, startService, type RunningService } from './helpers/service';

export const demoPassword = process.env.WENDRO_DEMO_PASSWORD ?? 'wendro-demo-2026';

export const emails = {
  ana: 'ana@norte.example', // Norte owner, shared workspace
  bruno: 'bruno@norte.example',
  carla: 'carla@norte.example',
  diego: 'diego@norte.example', // Norte, not in the shared workspace
  elena: 'elena@sur.example', // Sur owner
  fabio: 'fabio@sur.example',
  gabriela: 'gabriela@sur.example',
  hugo: 'hugo@consultora.example', // guest of the shared workspace
} as const;
export type Who = keyof typeof emails;

export interface Person {
  id: string;
  token: string;
}

export interface World {
  svc: RunningService;
  dataDir: string;
  people: Record<Who, Person>;
  // conversation id by name as Ana, Elena or Diego see it ("Coordinación de obra", ...)
  byName: Record<string, string>;
  sharedWorkspaceId: string;
}

export function seedDemo(dataDir: string) {
  const r = spawnSync(serviceBin, ['seed', '--demo', '--data', dataDir], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`seed failed: ${r.status} ${r.stderr}`);
}

export async function logIn(svc: RunningService, email: string): Promise<Person> {
  const r = await api(svc, 'POST', '/auth/login', {
    body: { email, password: demoPassword, device: device() },
  });
  if (r.status !== 200) throw new Error(`log-in of ${email} failed: ${r.status} ${r.text}`);
  const boot = await api(svc, 'GET', '/bootstrap', { token: r.json.accessToken });
  return { id: boot.json.me.id, token: r.json.accessToken };
}

export async function startWorld(dataDir?: string): Promise<World> {
  const dir = dataDir ?? fs.mkdtempSync(path.join(os.tmpdir(), 'wendro-conv-'));
  if (!dataDir) seedDemo(dir);
  const svc = await startService({ dataDir: dir });
  const people = {} as Record<Who, Person>;
  for (const who of Object.keys(emails) as Who[]) people[who] = await logIn(svc, emails[who]);
  const byName: Record<string, string> = {};
  let sharedWorkspaceId = '';
  for (const who of ['ana', 'elena', 'diego'] as Who[]) {
    const boot = await api(svc, 'GET', '/bootstrap', { token: people[who].token });
    for (const c of boot.json.conversations) if (c.name) byName[c.name] = c.id;
    for (const w of boot.json.workspaces)
      if (w.name === 'Proyecto Puerto') sharedWorkspaceId = w.id;
  }
  return { svc, dataDir: dir, people, byName, sharedWorkspaceId };
}

export function sendBody(body: string, extra: Record<string, unknown> = {}) {
  return { clientMessageId: `cm-${randomUUID()}`, body, ...extra };
}

// A real socket.io-client connection with the options the client uses.
export function connect(
  svc: RunningService,
  token: string,
  opts: Parameters<typeof io>[1] = {},
): Socket {
  return io(svc.url, {
    path: '/api/socket.io',
    transports: ['websocket', 'polling'],
    auth: { token },
    reconnection: false,
    forceNew: true,
    agent: new https.Agent({ ca: svc.ca }),
    ca: svc.ca,
    ...opts,
  } as Parameters<typeof io>[1]);
}

export function once<T = unknown[]>(s: Socket, event: string, timeoutMs = 4000): Promise<T> {
  return new Promise((resolve, reject) => {
    const t = setTimeout(() => reject(new Error(`no ${event} within ${timeoutMs} ms`)), timeoutMs);
    s.once(event, (...args: unknown[]) => {
      clearTimeout(t);
      resolve(args as T);
    });
  });
}

// Collects every `conv.event` a socket receives.
export function collect(s: Socket, event = 'conv.event') {
  const got: Record<string, unknown>[] = [];
  s.on(event, (e: Record<string, unknown>) => got.push(e));
  return got;
}

export async function waitFor(check: () => boolean, timeoutMs = 4000) {
  const end = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 20));
  }
}
