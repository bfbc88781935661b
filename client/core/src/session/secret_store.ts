// Where the refresh token lives, by platform: the desktop host's keychain, the phone shell's
// local storage, or nowhere on the web (the service keeps it in a cookie there).

export interface SecretStore {
  get(): Promise<string | null>;
  set(value: string | null): Promise<void>;
}

export type Platform = 'web' | 'macos' | 'windows' | 'android' | 'ios';

export interface HostBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
}

export const PHONE_TOKEN_KEY = 'norvale:rt';

export class HostSecretStore implements SecretStore {
  constructor(private readonly bridge: HostBridge) {}

  async get(): Promise<string | null> {
    try {
      const v = await this.bridge.invoke('secret_get', {});
      return typeof v === 'string' && v ? v : null;
    } catch {
      return null;
    }
  }

  async set(value: string | null): Promise<void> {
    try {
      await this.bridge.invoke('secret_set', { value });
    } catch {
      // The keychain may be locked or missing; the session still works for this run.
    }
  }
}

export class LocalStorageSecretStore implements SecretStore {
  constructor(private readonly storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>) {}

  async get(): Promise<string | null> {
    try {
      return this.storage.getItem(PHONE_TOKEN_KEY) || null;
    } catch {
      return null;
    }
  }

  async set(value: string | null): Promise<void> {
    try {
      if (value === null) this.storage.removeItem(PHONE_TOKEN_KEY);
      else this.storage.setItem(PHONE_TOKEN_KEY, value);
    } catch {
      // Failed writes are ignored; the next sign-in stores a fresh token.
    }
  }
}

/** The held secret store for a platform, or null on the web. */
export function secretStoreFor(
  platform: Platform,
  env: { bridge?: HostBridge | undefined; storage?: Storage | undefined } = {},
): SecretStore | null {
  if ((platform === 'macos' || platform === 'windows') && env.bridge) {
    return new HostSecretStore(env.bridge);
  }
  if ((platform === 'android' || platform === 'ios') && env.storage) {
    return new LocalStorageSecretStore(env.storage);
  }
  return null;
}

/** A store in memory, for processes without a keychain (tools, tests of other layers). */
export class MemorySecretStore implements SecretStore {
  private value: string | null = null;
  async get(): Promise<string | null> {
    return this.value;
  }
  async set(value: string | null): Promise<void> {
    this.value = value;
  }
}

/** The desktop host's command bridge, when this page runs inside the host. */
export function hostBridge(): HostBridge | undefined {
  const w = globalThis as { __HOST_BRIDGE__?: Partial<HostBridge> };
  const b = w.__HOST_BRIDGE__;
  return b && typeof b.invoke === 'function' ? (b as HostBridge) : undefined;
}

/** The secret store for this page: the host keychain, the phone shell's storage, or none. */
export function defaultSecretStore(platform: Platform): SecretStore | null {
  let storage: Storage | undefined;
  try {
    storage = (globalThis as { localStorage?: Storage }).localStorage;
  } catch {
    storage = undefined;
  }
  return secretStoreFor(platform, { bridge: hostBridge(), storage });
}
