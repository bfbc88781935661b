// Runs every shared request case (contract/request-cases.json, also run by the client's schema
// tests) against the live service: a valid case is never refused as `bad_request`; an invalid one
// is, naming each failing path.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { api, signUp, startService, type RunningService, type SignedUp } from './helpers/service';

interface RequestCase {
  name: string;
  method: string;
  path: string;
  auth: boolean;
  body?: unknown;
  query?: Record<string, string>;
  valid: boolean;
  failingPaths: string[];
}

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const { cases } = JSON.parse(
  fs.readFileSync(path.join(repo, 'contract', 'request-cases.json'), 'utf8'),
) as { cases: RequestCase[] };

let svc: RunningService;
let owner: SignedUp;
const ids: Record<string, string> = {};

beforeAll(async () => {
  svc = await startService();
  owner = await signUp(svc, { name: 'Caso Dueño', orgName: 'Casos SA' });
  const colleague = await signUp(svc, { name: 'Caso Colega' });
  const boot = (await api(svc, 'GET', '/bootstrap', { token: owner.accessToken })).json;
  ids.orgId = boot.me.primaryOrgId;
  ids.workspaceId = (
    await api(svc, 'POST', '/workspaces', { body: { name: 'Casos' }, token: owner.accessToken })
  ).json.id;
  ids.userId = colleague.userId;
  // The conversation-level placeholders come from the conversations area when it answers.
  const conv = await api(svc, 'POST', `/workspaces/${ids.workspaceId}/conversations`, {
    body: { name: 'Grupo de casos' },
    token: owner.accessToken,
  });
  ids.conversationId =
    conv.json?.id ?? conv.json?.conversation?.id ?? '00000000-0000-4000-8000-000000000000';
  const msg = await api(svc, 'POST', `/conversations/${ids.conversationId}/messages`, {
    body: { body: 'Hola', clientMessageId: '11111111-1111-4111-8111-111111111111' },
    token: owner.accessToken,
  });
  ids.messageId = msg.json?.message?.id ?? '00000000-0000-4000-8000-000000000001';
  const topic = await api(svc, 'POST', `/conversations/${ids.conversationId}/topics`, {
    body: { name: 'Tema' },
    token: owner.accessToken,
  });
  ids.topicId = topic.json?.topic?.id ?? topic.json?.id ?? '00000000-0000-4000-8000-000000000002';
});
afterAll(async () => {
  await svc?.stop();
});

function fill(p: string): string {
  return p.replace(/\{(\w+)\}/g, (_, k: string) => {
    if (!(k in ids)) throw new Error(`no fixture value for {${k}}`);
    return ids[k];
  });
}

describe('shared request cases', () => {
  it('has cases to run', () => {
    expect(cases.length).toBeGreaterThan(0);
  });
  for (const c of cases) {
    it(c.name, async () => {
      let target = fill(c.path);
      if (c.query) target += `?${new URLSearchParams(c.query).toString()}`;
      // Signing out gets its own session so the fixture's stays valid for the other cases.
      const token = c.path === '/auth/logout' ? (await signUp(svc)).accessToken : owner.accessToken;
      const r = await api(svc, c.method, target, {
        body: c.method === 'GET' ? undefined : (c.body ?? {}),
        token: c.auth ? token : undefined,
      });
      const code = r.json?.error?.code;
      if (c.valid) {
        expect(code, `${r.status} ${r.text.slice(0, 300)}`).not.toBe('bad_request');
        // …and reaches a real route.
        expect(r.status === 404 && r.json?.error?.message === 'Ruta desconocida').toBe(false);
      } else {
        expect(r.status, r.text.slice(0, 300)).toBe(400);
        expect(code).toBe('bad_request');
        const paths = (r.json.error.details as Array<{ path: string }>).map((d) => d.path);
        for (const p of c.failingPaths) expect(paths).toContain(p);
      }
    });
  }
});
