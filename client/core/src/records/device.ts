import { autoLang, type Lang } from '../i18n';
import type { Platform } from './identity';

const NAMES: Readonly<Record<Platform, readonly [string, string]>> = {
  web: ['Navegador', 'Browser'],
  macos: ['wendro para Mac', 'wendro for Mac'],
  windows: ['wendro para Windows', 'wendro for Windows'],
  android: ['wendro Android', 'wendro Android'],
  ios: ['wendro iPhone', 'wendro iPhone'],
  agent: ['Agente', 'Agent'],
};
const MOBILE_WEB: readonly [string, string] = ['Navegador móvil', 'Mobile browser'];
const MOBILE_UA = /Mobi|Android|iPhone|iPad|iPod/i;

/** The language of device names: the system's, by the same rule as the interface default. */
export function deviceLang(preferred: readonly string[]): Lang {
  return autoLang(preferred);
}

/** The `DeviceInfo` name for a platform, in the system's language. */
export function deviceName(
  platform: Platform,
  preferredLanguages: readonly string[],
  userAgent = '',
): string {
  const pair = platform === 'web' && MOBILE_UA.test(userAgent) ? MOBILE_WEB : NAMES[platform];
  return deviceLang(preferredLanguages) === 'en' ? pair[1] : pair[0];
}

export interface PlatformClues {
  /** Running inside the desktop host. */
  inHost: boolean;
  /** The phone shell's platform, when inside it. */
  phoneShell?: 'ios' | 'android' | null;
  userAgent: string;
}

/** The platform, detected once at start. */
export function detectPlatform(
  clues: PlatformClues,
): 'web' | 'macos' | 'windows' | 'ios' | 'android' {
  if (clues.phoneShell) return clues.phoneShell;
  if (clues.inHost) return clues.userAgent.includes('Windows') ? 'windows' : 'macos';
  return 'web';
}

export const DEVICE_ID_KEY = 'device:id';

/** The slice of the local store the device id needs. */
export interface DeviceIdStore {
  get(key: string): Promise<unknown>;
  set(key: string, value: unknown): Promise<void>;
}

function newDeviceId(): string {
  return globalThis.crypto.randomUUID();
}

/** The installation's device id: read from the local store, made and kept on first use. */
export async function deviceId(store: DeviceIdStore): Promise<string> {
  try {
    const held = await store.get(DEVICE_ID_KEY);
    if (typeof held === 'string' && held.length >= 8 && held.length <= 64) return held;
  } catch {
    // An unreadable store still gets a working id for this run.
  }
  const id = newDeviceId();
  try {
    await store.set(DEVICE_ID_KEY, id);
  } catch {
    // A failed write only means a new id next start.
  }
  return id;
}

/** The key that tells this device apart inside a call. */
export function callDeviceKey(id: string): string {
  const key = id.replace(/[^A-Za-z0-9_-]/g, '').slice(0, 8);
  return key || 'web';
}
