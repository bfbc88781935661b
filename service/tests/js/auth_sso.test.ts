// Single sign-on against a stand-in OpenID provider (the edge of the world): PKCE at both ends,
// the browser's return to the app, and the code exchange.
import { createHash, randomBytes } from 'node:crypto';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { api, device, startService, type RunningService } from './helpers/service';

const b64url = (b: Buffer) => b.toString('base64url');
const challengeOf = (verifier: string) => b64url(createHash('sha256').update(verifier).digest());

interface Pending {
  challenge: string;
  email: string;
  verified: boolean;
}

let provider: http.Server;
let providerUrl = '';
let svc: RunningService;
const codes = new Map<string, Pending>(); // provider code -> what it was issued for
const tokens = new Map<string, Pending>();
let nextUser = { email: 'sso.person@empresa.example', verified: true };

beforeAll(async () => {
  provider = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      if (req.url === '/token' && req.method === 'POST') {
        const form = new URLSearchParams(body);
        const issued = codes.get(form.get('code') ?? '');
        // The service must prove it started the flow (PKCE towards the provider).
        if (
          !issued ||
          challengeOf(form.get('code_verifier') ?? '') !== issued.challenge ||
          form.get('client_id') !== 'wendro-test'
        ) {
          res.writeHead(400, { 'content-type': 'application/json' });
          return res.end('{"error":"invalid_grant"}');
        }
        const token = b64url(randomBytes(16));
        tokens.set(token, issued);
        res.writeHead(200, { 'content-type': 'application/json' });
        return res.end(JSON.stringify({ access_token: token, token_type: 'Bearer' }));
      }
      if (req.url === '/userinfo') {
        const who = tokens.get((req.headers.authorization ?? '').replace('Bearer ', ''));
        if (!who) {
          res.writeHead(401);
          return res.end();
        }
        res.writeHead(200, { 'content-type': 'application/json' });
        return res.end(
          JSON.stringify({ email: who.email, email_verified: who.verified, name: 'Sso Person' }),
        );
      }
      res.writeHead(404);
      res.end();
    });
  });
  await new Promise<void>((r) => provider.listen(0, '127.0.0.1', r));
  providerUrl = `http://127.0.0.1:${(provider.address() as AddressInfo).port}`;
  svc = await startService({
    env: {
      WENDRO_SSO_AUTHORIZE_URL: `${providerUrl}/authorize`,
      WENDRO_SSO_TOKEN_URL: `${providerUrl}/token`,
      WENDRO_SSO_USERINFO_URL: `${providerUrl}/userinfo`,
      WENDRO_SSO_CLIENT_ID: 'wendro-test',
      WENDRO_SSO_CLIENT_SECRET: 'test-secret',
    },
  });
});
afterAll(async () => {
  await svc?.stop();
  provider?.close();
});

// Runs the browser part: start at the service, "sign in" at the provider, come back.
async function browserFlow(verifier: string, extra = '') {
  const start = await api(
    svc,
    'GET',
    `/auth/google/start?platform=macos&code_challenge=${challengeOf(verifier)}` +
      `&code_challenge_method=S256&next=%2Fc%2Fabc&redirect_scheme=wendro${extra}`,
  );
  expect(start.status).toBe(302);
  const authorize = new URL(String(start.headers.location));
  expect(authorize.origin + authorize.pathname).toBe(`${providerUrl}/authorize`);
  expect(authorize.searchParams.get('code_challenge_method')).toBe('S256');
  const code = b64url(randomBytes(12));
  codes.set(code, { challenge: authorize.searchParams.get('code_challenge')!, ...nextUser });
  const back = await api(
    svc,
    'GET',
    `/auth/google/callback?code=${code}&state=${encodeURIComponent(authorize.searchParams.get('state')!)}`,
  );
  expect(back.status).toBe(302);
  return new URL(String(back.headers.location));
}

describe('single sign-on', () => {
  it('signs in with the app verifier and creates the account with its company', async () => {
    nextUser = { email: 'sso.person@empresa.example', verified: true };
    const verifier = b64url(randomBytes(32));
    const ret = await browserFlow(verifier, '&org_name=Empresa%20SSO');
    expect(ret.protocol).toBe('wendro:');
    expect(ret.searchParams.get('next')).toBe('/c/abc');
    const code = ret.searchParams.get('code')!;

    const wrong = await api(svc, 'POST', '/auth/sso/exchange', {
      body: { code, codeVerifier: b64url(randomBytes(32)), device: device() },
    });
    expect(wrong.json.error.code).toBe('sso_state');

    const verifier2 = b64url(randomBytes(32));
    const ret2 = await browserFlow(verifier2);
    // The legacy key name is accepted.
    const ok = await api(svc, 'POST', '/auth/sso/exchange', {
      body: { code: ret2.searchParams.get('code'), code_verifier: verifier2, device: device() },
    });
    expect(ok.status).toBe(200);
    const boot = await api(svc, 'GET', '/bootstrap', { token: ok.json.accessToken });
    expect(boot.json.me.email).toBe('sso.person@empresa.example');
    expect(boot.json.organizations.map((o: { name: string }) => o.name)).toEqual(['Empresa SSO']);
    // A code works once.
    const again = await api(svc, 'POST', '/auth/sso/exchange', {
      body: { code: ret2.searchParams.get('code'), codeVerifier: verifier2, device: device() },
    });
    expect(again.json.error.code).toBe('sso_failed');
  });

  it('refuses an unverified address, an unknown state and a plain challenge', async () => {
    nextUser = { email: 'unverified@empresa.example', verified: false };
    const ret = await browserFlow(b64url(randomBytes(32)));
    expect(ret.searchParams.get('error')).toBe('sso_email_unverified');

    const forged = await api(svc, 'GET', `/auth/google/callback?code=x&state=${'s'.repeat(43)}`);
    expect(new URL(String(forged.headers.location)).searchParams.get('error')).toBe('sso_state');

    const start = await api(
      svc,
      'GET',
      `/auth/google/start?code_challenge=${'a'.repeat(43)}&code_challenge_method=plain`,
    );
    expect(start.json.error.code).toBe('bad_request');
  });
});
