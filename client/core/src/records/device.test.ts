import { describe, expect, it } from 'vitest';
import { callDeviceKey, detectPlatform, deviceId, deviceName, DEVICE_ID_KEY } from './device';
import { DeviceInfo } from './identity';

describe('device naming', () => {
  it.each([
    ['web', ['es-CO'], '', 'Navegador'],
    ['web', ['en-US'], '', 'Browser'],
    ['web', ['es'], 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0) Mobile/15E148', 'Navegador móvil'],
    ['web', ['en'], 'Mozilla/5.0 (Linux; Android 14) Mobile Safari', 'Mobile browser'],
    ['macos', ['fr-FR', 'es-ES', 'en'], '', 'wendro para Mac'],
    ['macos', ['fr-FR', 'de-DE'], '', 'wendro for Mac'],
    ['windows', ['en-GB', 'es'], '', 'wendro for Windows'],
    ['android', ['es'], '', 'wendro Android'],
    ['ios', ['en'], '', 'wendro iPhone'],
    ['agent', ['es-MX'], '', 'Agente'],
    ['agent', [], '', 'Agent'],
  ] as const)('%s %j %s → %s', (platform, langs, ua, expected) => {
    expect(deviceName(platform, langs, ua)).toBe(expected);
  });

  it.each([
    [{ inHost: false, userAgent: 'Windows' }, 'web'],
    [{ inHost: true, userAgent: 'Mozilla/5.0 (Windows NT 10.0)' }, 'windows'],
    [{ inHost: true, userAgent: 'Mozilla/5.0 (Macintosh)' }, 'macos'],
    [{ inHost: false, phoneShell: 'ios' as const, userAgent: '' }, 'ios'],
  ])('detects the platform %j', (clues, expected) => {
    expect(detectPlatform(clues)).toBe(expected);
  });

  it('fills device defaults', () => {
    expect(DeviceInfo.parse({ deviceId: 'abcdefgh' })).toEqual({
      deviceId: 'abcdefgh',
      name: 'Navegador',
      platform: 'web',
      contract: '2026-09-29.2',
    });
  });
});

describe('device id', () => {
  function memoryStore(initial: Record<string, unknown> = {}) {
    const data = new Map(Object.entries(initial));
    return {
      data,
      get: async (k: string) => data.get(k),
      set: async (k: string, v: unknown) => void data.set(k, v),
    };
  }

  it('is made once and kept under device:id', async () => {
    const store = memoryStore();
    const first = await deviceId(store);
    expect(first.length).toBeGreaterThanOrEqual(8);
    expect(store.data.get(DEVICE_ID_KEY)).toBe(first);
    expect(await deviceId(store)).toBe(first);
  });

  it('replaces a stored value that is not a usable id', async () => {
    const store = memoryStore({ [DEVICE_ID_KEY]: 'short' });
    const id = await deviceId(store);
    expect(id).not.toBe('short');
    expect(store.data.get(DEVICE_ID_KEY)).toBe(id);
  });

  it.each([
    ['3f2a9c1e-77aa-4bde-9a1b-000000000000', '3f2a9c1e'],
    ['ab:cd/ef.gh!ij', 'abcdefgh'],
    ['a_b-c', 'a_b-c'],
    ['::::', 'web'],
  ])('call device key of %s is %s', (id, key) => {
    expect(callDeviceKey(id)).toBe(key);
  });
});
