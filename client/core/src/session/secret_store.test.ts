import { describe, expect, it } from 'vitest';
import {
  HostSecretStore,
  LocalStorageSecretStore,
  PHONE_TOKEN_KEY,
  secretStoreFor,
} from './secret_store';

describe('secret store by platform', () => {
  const bridge = { invoke: async () => null };
  it.each([
    ['macos', HostSecretStore],
    ['windows', HostSecretStore],
    ['ios', LocalStorageSecretStore],
    ['android', LocalStorageSecretStore],
    ['web', null],
  ] as const)('%s', (platform, kind) => {
    const store = secretStoreFor(platform, { bridge, storage: localStorage });
    if (kind === null) expect(store).toBeNull();
    else expect(store).toBeInstanceOf(kind);
  });

  it('asks the host with the command names and treats failures as nothing', async () => {
    const calls: [string, unknown][] = [];
    let fail = false;
    const host = new HostSecretStore({
      invoke: async (cmd, args) => {
        calls.push([cmd, args]);
        if (fail) throw new Error('keychain locked');
        return cmd === 'secret_get' ? 'rt-1' : null;
      },
    });
    expect(await host.get()).toBe('rt-1');
    await host.set('rt-2');
    await host.set(null);
    fail = true;
    expect(await host.get()).toBeNull();
    await expect(host.set('x')).resolves.toBeUndefined();
    expect(calls.slice(0, 3)).toEqual([
      ['secret_get', {}],
      ['secret_set', { value: 'rt-2' }],
      ['secret_set', { value: null }],
    ]);
  });

  it('keeps the phone token under its key', async () => {
    const phone = new LocalStorageSecretStore(localStorage);
    await phone.set('rt');
    expect(localStorage.getItem(PHONE_TOKEN_KEY)).toBe('rt');
    expect(await phone.get()).toBe('rt');
    await phone.set(null);
    expect(localStorage.getItem(PHONE_TOKEN_KEY)).toBeNull();
  });
});
