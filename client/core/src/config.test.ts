import { afterEach, describe, expect, it, vi } from 'vitest';

async function freshConfig() {
  vi.resetModules();
  return import('./config');
}

afterEach(() => {
  vi.unstubAllEnvs();
});

describe('build settings', () => {
  it.each([
    ['', '', '', location.origin],
    ['https://api.wendro.test/', '', 'https://api.wendro.test', 'https://api.wendro.test'],
    [
      'https://api.wendro.test',
      'https://wendro.test/',
      'https://api.wendro.test',
      'https://wendro.test',
    ],
    ['', ' https://share.wendro.test ', '', 'https://share.wendro.test'],
  ])('service %j, public %j', async (service, pub, base, shared) => {
    vi.stubEnv('VITE_WENDRO_SERVICE_URL', service);
    vi.stubEnv('VITE_WENDRO_PUBLIC_URL', pub);
    const config = await freshConfig();
    expect(config.SERVICE_BASE_URL).toBe(base);
    expect(config.publicWebUrl()).toBe(shared);
  });
});
