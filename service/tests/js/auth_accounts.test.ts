// Accounts and sessions against the real service: sign-up, log-in, refresh rotation and reuse,
// log-out, sessions, the web cookie, attempt limits and e-mail confirmation.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  api,
  device,
  signUp,
  spooledMails,
  startService,
  testPassword,
  type RunningService,
} from './helpers/service';

let svc: RunningService;
beforeAll(async () => {
  svc = await startService();
});
afterAll(async () => {
  await svc?.stop();
});

describe('sign-up and log-in', () => {
  it('stores the address trimmed and lower-cased, and the device defaults', async () => {
    const r = await api(svc, 'POST', '/auth/signup', {
      body: {
        name: '  Marta Sol  ',
        email: '  Marta.Sol@Example.COM ',
        password: testPassword,
        orgName: 'Sol y Mar',
        device: { deviceId: 'device-0001' },
      },
    });
    expect(r.status).toBe(200);
    expect(typeof r.json.accessToken).toBe('string');
    expect(Date.parse(r.json.accessExpiresAt)).toBeGreaterThan(Date.now());
    // web by default: the refresh token travels only in the cookie
    expect(r.json.refreshToken).toBeUndefined();
    const cookie = String(r.headers['set-cookie']);
    expect(cookie).toMatch(/^wendro_rt=[^;]+;/);
    expect(cookie).toMatch(/HttpOnly/);
    expect(cookie).toMatch(/Secure/);
    expect(cookie).toMatch(/SameSite=Strict/);

    const boot = await api(svc, 'GET', '/bootstrap', { token: r.json.accessToken });
    expect(boot.status).toBe(200);
    expect(boot.json.me.email).toBe('marta.sol@example.com');
    expect(boot.json.me.name).toBe('Marta Sol');
    expect(
      boot.json.organizations.map((o: { name: string; myRole: string }) => [o.name, o.myRole]),
    ).toEqual([['Sol y Mar', 'owner']]);
    const sessions = await api(svc, 'GET', '/sessions', { token: r.json.accessToken });
    expect(sessions.json.sessions).toHaveLength(1);
    expect(sessions.json.sessions[0]).toMatchObject({ deviceName: 'Navegador', platform: 'web' });
    expect(sessions.json.current).toBe(sessions.json.sessions[0].id);

    const again = await api(svc, 'POST', '/auth/signup', {
      body: {
        name: 'Otra',
        email: 'marta.sol@example.com',
        password: testPassword,
        device: device(),
      },
    });
    expect(again.status).toBe(409);
    expect(again.json.error.code).toBe('conflict');
  });

  it('checks the password length of a sign-up (10 characters)', async () => {
    const cases: Array<[string, number]> = [
      ['123456789', 400],
      ['1234567890', 200],
    ];
    for (const [password, status] of cases) {
      const r = await api(svc, 'POST', '/auth/signup', {
        body: {
          name: 'Pat',
          email: `pw${password.length}@example.com`,
          password,
          device: device(),
        },
      });
      expect(r.status, password).toBe(status);
      if (status === 400) {
        expect(r.json.error.code).toBe('bad_request');
        expect(r.json.error.details.map((d: { path: string }) => d.path)).toEqual(['password']);
      }
    }
  });

  it('logs in with the right password only', async () => {
    const p = await signUp(svc);
    const wrong = await api(svc, 'POST', '/auth/login', {
      body: { email: p.email, password: 'not the password', device: device() },
    });
    expect(wrong.status).toBe(401);
    expect(wrong.json.error.code).toBe('unauthorized');
    const unknown = await api(svc, 'POST', '/auth/login', {
      body: { email: 'nobody@example.com', password: testPassword, device: device() },
    });
    expect(unknown.status).toBe(401);
    const ok = await api(svc, 'POST', '/auth/login', {
      body: { email: p.email.toUpperCase(), password: testPassword, device: device('windows') },
    });
    expect(ok.status).toBe(200);
    expect(typeof ok.json.refreshToken).toBe('string');
    const me = await api(svc, 'GET', '/bootstrap', { token: ok.json.accessToken });
    expect(me.json.me.id).toBe(p.userId);
  });
});

describe('refresh, log-out and sessions', () => {
  it('rotates the refresh token and revokes the session when an old one comes back', async () => {
    const p = await signUp(svc);
    const first = await api(svc, 'POST', '/auth/refresh', {
      body: { refreshToken: p.refreshToken },
    });
    expect(first.status).toBe(200);
    expect(first.json.refreshToken).not.toBe(p.refreshToken);
    const second = await api(svc, 'POST', '/auth/refresh', {
      body: { refreshToken: first.json.refreshToken },
    });
    expect(second.status).toBe(200);
    // The newest access token works…
    expect((await api(svc, 'GET', '/bootstrap', { token: second.json.accessToken })).status).toBe(
      200,
    );
    // …until the first, rotated-away refresh token is presented again.
    const reuse = await api(svc, 'POST', '/auth/refresh', {
      body: { refreshToken: p.refreshToken },
    });
    expect(reuse.status).toBe(401);
    expect(reuse.json.error.code).toBe('unauthorized');
    expect((await api(svc, 'GET', '/bootstrap', { token: second.json.accessToken })).status).toBe(
      401,
    );
    const current = await api(svc, 'POST', '/auth/refresh', {
      body: { refreshToken: second.json.refreshToken },
    });
    expect(current.status).toBe(401);
  });

  it('refreshes and logs out on the web through the cookie', async () => {
    const email = 'web-user@example.com';
    await api(svc, 'POST', '/auth/signup', {
      body: { name: 'Web User', email, password: testPassword, device: device('web') },
    });
    const login = await api(svc, 'POST', '/auth/login', {
      body: { email, password: testPassword, device: device('web') },
    });
    const cookie = String(login.headers['set-cookie']).split(';')[0];
    const refreshed = await api(svc, 'POST', '/auth/refresh', { body: {}, headers: { cookie } });
    expect(refreshed.status).toBe(200);
    expect(refreshed.json.refreshToken).toBeUndefined();
    const rotated = String(refreshed.headers['set-cookie']).split(';')[0];
    expect(rotated).not.toBe(cookie);
    const out = await api(svc, 'POST', '/auth/logout', {
      body: {},
      token: refreshed.json.accessToken,
      headers: { cookie: rotated },
    });
    expect(out.status).toBe(200);
    expect(String(out.headers['set-cookie'])).toMatch(/Max-Age=0/);
    expect(
      (await api(svc, 'GET', '/bootstrap', { token: refreshed.json.accessToken })).status,
    ).toBe(401);
    const after = await api(svc, 'POST', '/auth/refresh', {
      body: {},
      headers: { cookie: rotated },
    });
    expect(after.status).toBe(401);
    expect((await api(svc, 'POST', '/auth/refresh', { body: {} })).status).toBe(401);
  });

  it('lists sessions and revokes only the caller’s own', async () => {
    const p = await signUp(svc);
    const other = await api(svc, 'POST', '/auth/login', {
      body: {
        email: p.email,
        password: testPassword,
        device: { ...device('ios'), name: 'wendro iPhone' },
      },
    });
    const list = await api(svc, 'GET', '/sessions', { token: p.accessToken });
    expect(list.json.sessions).toHaveLength(2);
    const phone = list.json.sessions.find((s: { platform: string }) => s.platform === 'ios');
    expect(phone.deviceName).toBe('wendro iPhone');
    expect(phone.id).not.toBe(list.json.current);

    const stranger = await signUp(svc);
    const foreign = await api(svc, 'DELETE', `/sessions/${phone.id}`, {
      token: stranger.accessToken,
    });
    expect(foreign.status).toBe(404);
    expect((await api(svc, 'GET', '/bootstrap', { token: other.json.accessToken })).status).toBe(
      200,
    );

    const revoke = await api(svc, 'DELETE', `/sessions/${phone.id}`, { token: p.accessToken });
    expect(revoke.status).toBe(200);
    expect((await api(svc, 'GET', '/bootstrap', { token: other.json.accessToken })).status).toBe(
      401,
    );
    const refresh = await api(svc, 'POST', '/auth/refresh', {
      body: { refreshToken: other.json.refreshToken },
    });
    expect(refresh.status).toBe(401);
    expect(
      (await api(svc, 'GET', '/sessions', { token: p.accessToken })).json.sessions,
    ).toHaveLength(1);
  });
});

describe('log-in attempt limits', () => {
  it('answers 429 rate_limited after five failures for one address, even with the right password', async () => {
    const p = await signUp(svc);
    for (let i = 0; i < 5; i++) {
      const r = await api(svc, 'POST', '/auth/login', {
        body: { email: p.email, password: `wrong-${i}`, device: device() },
      });
      expect(r.status).toBe(401);
    }
    const limited = await api(svc, 'POST', '/auth/login', {
      body: { email: p.email, password: testPassword, device: device() },
    });
    expect(limited.status).toBe(429);
    expect(limited.json.error.code).toBe('rate_limited');
    // Another address from the same client is not blocked yet.
    const q = await signUp(svc);
    const ok = await api(svc, 'POST', '/auth/login', {
      body: { email: q.email, password: testPassword, device: device() },
    });
    expect(ok.status).toBe(200);
  });

  it('limits one client trying many addresses', async () => {
    const limited = await startService();
    try {
      let last = 0;
      for (let i = 0; i < 21; i++) {
        const r = await api(limited, 'POST', '/auth/login', {
          body: { email: `guess${i}@example.com`, password: 'whatever', device: device() },
        });
        last = r.status;
        if (i < 20) expect(r.status).toBe(401);
      }
      expect(last).toBe(429);
    } finally {
      await limited.stop();
    }
  });
});

describe('e-mail confirmation', () => {
  it('mails a link, previews it, confirms once and refuses it afterwards', async () => {
    const conf = await startService({ env: { WENDRO_CONFIRM_SIGNUPS: '1' } });
    try {
      const r = await api(conf, 'POST', '/auth/signup', {
        body: {
          name: 'Lucía Paz',
          email: 'lucia@paz.example',
          password: testPassword,
          orgName: 'Paz Estudio',
          device: device(),
        },
      });
      expect(r.status).toBe(409);
      expect(r.json.error.code).toBe('email_confirm_sent');
      expect(r.json.error.details).toEqual({ email: 'lucia@paz.example', orgName: 'Paz Estudio' });
      // No account yet.
      const early = await api(conf, 'POST', '/auth/login', {
        body: { email: 'lucia@paz.example', password: testPassword, device: device() },
      });
      expect(early.status).toBe(401);

      const mails = spooledMails(conf);
      expect(mails).toHaveLength(1);
      expect(mails[0]).toMatch(/^To: lucia@paz\.example/m);
      const token = /\/confirmar\/([A-Za-z0-9_-]+)/.exec(mails[0])![1];

      const preview = await api(conf, 'GET', `/auth/signup/confirm/${token}`);
      expect(preview.status).toBe(200);
      expect(preview.json).toEqual({
        name: 'Lucía Paz',
        email: 'lucia@paz.example',
        orgName: 'Paz Estudio',
        joining: false,
      });
      const ok = await api(conf, 'POST', '/auth/signup/confirm', {
        body: { token, device: device() },
      });
      expect(ok.status).toBe(200);
      const boot = await api(conf, 'GET', '/bootstrap', { token: ok.json.accessToken });
      expect(boot.json.organizations[0].name).toBe('Paz Estudio');

      const used = await api(conf, 'POST', '/auth/signup/confirm', {
        body: { token, device: device() },
      });
      expect(used.json.error.code).toBe('confirm_used');
      expect((await api(conf, 'GET', `/auth/signup/confirm/${token}`)).json.error.code).toBe(
        'confirm_used',
      );
      const bogus = await api(conf, 'GET', `/auth/signup/confirm/${'x'.repeat(43)}`);
      expect(bogus.status).toBe(404);
    } finally {
      await conf.stop();
    }
  });
});

describe('single sign-on without a provider', () => {
  it('answers sso_unavailable', async () => {
    const start = await api(
      svc,
      'GET',
      `/auth/google/start?platform=web&code_challenge=${'a'.repeat(43)}&code_challenge_method=S256`,
    );
    expect(start.status).toBe(503);
    expect(start.json.error.code).toBe('sso_unavailable');
    const exchange = await api(svc, 'POST', '/auth/sso/exchange', {
      body: { code: 'c'.repeat(20), code_verifier: 'v'.repeat(43), device: device() },
    });
    expect(exchange.json.error.code).toBe('sso_unavailable');
  });
});
