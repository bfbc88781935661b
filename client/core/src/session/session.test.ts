import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeFetch, json } from '../../tests/fake_fetch';
import { Http } from '../http/http_client';
import { MemorySecretStore } from './secret_store';
import { Session, type LockManagerLike } from './session';

const T0 = Date.parse('2026-12-16T10:00:00Z');

function setup(locks: LockManagerLike | null = null) {
  const fake = new FakeFetch();
  const http = new Http({
    baseUrl: 'https://svc.test',
    platform: 'macos',
    fetch: fake.fetch,
    now: Date.now,
  });
  const secrets = new MemorySecretStore();
  const session = new Session(http, {
    raw: (p, i, w) => http.raw(p, i, w),
    secrets,
    locks,
  });
  http.setHooks({ refresh: () => session.refresh(), signOut: () => session.end() });
  return { fake, http, secrets, session };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('refresh', () => {
  it('two requests that find the token near expiry cause one refresh, under the named lock', async () => {
    vi.useFakeTimers({ now: T0, toFake: ['Date'] });
    const names: string[] = [];
    const locks: LockManagerLike = {
      request: (name, _o, cb) => {
        names.push(name);
        return cb();
      },
    };
    const { fake, http, secrets, session } = setup(locks);
    await secrets.set('rt-1');
    http.setToken('old', T0 + 10_000);
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    fake
      .on('POST', '/auth/refresh', async (c) => {
        expect(c.body).toEqual({ refreshToken: 'rt-1' });
        expect(c.auth).toBeNull();
        await gate;
        return {
          accessToken: 'new',
          accessExpiresAt: new Date(T0 + 900_000).toISOString(),
          refreshToken: 'rt-2',
        };
      })
      .on('GET', '/things', () => ({ ok: true }));
    const a = http.request('/things');
    const b = http.request('/things');
    await Promise.resolve();
    release();
    await Promise.all([a, b]);
    expect(fake.count('POST', '/auth/refresh')).toBe(1);
    expect(fake.calls.filter((c) => c.path === '/things').map((c) => c.auth)).toEqual([
      'Bearer new',
      'Bearer new',
    ]);
    expect(await secrets.get()).toBe('rt-2');
    expect(names).toEqual(['norvale-refresh']);
    expect(session.accessToken).toBe('new');
  });

  it.each([
    [
      'a refused refresh forgets the token',
      () => json(401, { error: { code: 'unauthorized' } }),
      false,
      null,
      false,
    ],
    [
      'no answer at all keeps the token',
      () => {
        throw new TypeError('fetch failed');
      },
      true,
      'held',
      true,
    ],
  ])('%s', async (_n, answer, result, token, networkError) => {
    const { fake, http, secrets, session } = setup();
    await secrets.set('rt');
    http.setToken('held', Date.now() + 60_000);
    fake.on('POST', '/auth/refresh', answer);
    expect(await session.refresh()).toBe(result);
    expect(session.accessToken).toBe(token);
    expect(session.refreshNetworkError).toBe(networkError);
  });

  it('answers false without a stored refresh token and sends nothing', async () => {
    const { fake, session } = setup();
    expect(await session.refresh()).toBe(false);
    expect(fake.calls).toHaveLength(0);
  });

  it('a refresh that lands after a new sign-in started installs nothing', async () => {
    const { fake, secrets, session } = setup();
    await secrets.set('rt');
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    fake.on('POST', '/auth/refresh', async () => {
      await gate;
      return {
        accessToken: 'stale',
        accessExpiresAt: new Date(Date.now() + 60_000).toISOString(),
        refreshToken: 'rt-stale',
      };
    });
    const p = session.refresh();
    session.newGeneration();
    release();
    expect(await p).toBe(false);
    expect(session.accessToken).toBeNull();
    expect(await secrets.get()).toBe('rt');
  });
});
