// Bad input over real HTTPS: every failure is a clear error body and the service keeps serving.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { api, signUp, startService, type RunningService, type SignedUp } from './helpers/service';

let svc: RunningService;
let me: SignedUp;
beforeAll(async () => {
  svc = await startService();
  me = await signUp(svc, { orgName: 'Entrada Mala' });
});
afterAll(async () => {
  await svc?.stop();
});

describe('request bodies', () => {
  const cases: Array<{
    name: string;
    raw: string | Buffer;
    status: number;
    code: string;
    paths?: string[];
  }> = [
    {
      name: 'malformed JSON',
      raw: '{"name": "x"',
      status: 400,
      code: 'bad_request',
      paths: ['body'],
    },
    { name: 'not an object', raw: '["a"]', status: 400, code: 'bad_request', paths: ['body'] },
    {
      name: 'invalid UTF-8',
      raw: Buffer.concat([Buffer.from('{"name":"'), Buffer.from([0xc3, 0x28]), Buffer.from('"}')]),
      status: 400,
      code: 'bad_request',
      paths: ['body'],
    },
    {
      name: 'unknown and invalid fields',
      raw: JSON.stringify({ name: 'x', glyph: 'toolong', color: 'red' }),
      status: 400,
      code: 'bad_request',
      paths: ['name', 'glyph', 'color'],
    },
    {
      name: 'oversized',
      raw: JSON.stringify({ name: 'x'.repeat(70 * 1024) }),
      status: 413,
      code: 'too_large',
    },
  ];
  for (const c of cases) {
    it(`answers ${c.status} ${c.code} for ${c.name}`, async () => {
      const r = await api(svc, 'POST', '/workspaces', {
        rawBody: c.raw,
        token: me.accessToken,
        headers: { 'content-type': 'application/json' },
      });
      expect(r.status).toBe(c.status);
      expect(r.json.error.code).toBe(c.code);
      expect(typeof r.json.error.message).toBe('string');
      expect(r.json.error).toHaveProperty('details');
      if (c.paths)
        expect(r.json.error.details.map((d: { path: string }) => d.path)).toEqual(c.paths);
    });
  }

  it('keeps serving afterwards and accepts the valid body', async () => {
    const r = await api(svc, 'POST', '/workspaces', {
      body: { name: '  Obra Norte ' },
      token: me.accessToken,
    });
    expect(r.status).toBe(201);
    expect(r.json.name).toBe('Obra Norte');
    expect(r.json.myRole).toBe('owner');
  });
});

describe('routes and tokens', () => {
  it('answers unknown routes, wrong methods and missing or bad tokens with error bodies', async () => {
    const table: Array<[string, string, string | undefined, number, string]> = [
      ['GET', '/no/such/route', me.accessToken, 404, 'not_found'],
      ['DELETE', '/bootstrap', me.accessToken, 405, 'method_not_allowed'],
      ['GET', '/bootstrap', undefined, 401, 'unauthorized'],
      ['GET', '/bootstrap', 'forged-token', 401, 'unauthorized'],
      ['GET', '/workspaces/not-a-uuid/invitations', me.accessToken, 404, 'not_found'],
      ['GET', '/app-version?platform=linux', undefined, 400, 'bad_request'],
    ];
    for (const [method, path, token, status, code] of table) {
      const r = await api(svc, method, path, { token });
      expect(r.status, `${method} ${path}`).toBe(status);
      expect(r.json.error.code, `${method} ${path}`).toBe(code);
    }
    const version = await api(svc, 'GET', '/app-version?platform=mac&lang=es');
    expect(version.status).toBe(200);
    expect(typeof version.json.version).toBe('string');
  });
});
