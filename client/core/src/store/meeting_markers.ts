// Markers kept while a meeting or mail provider connection runs in another tab: the proof that
// this browser started it, and the attempts the caller keeps per user.
import { challengeOf, newVerifier, VERIFIER_RE } from '../session/pkce';

export const PROOF_KEY = 'wendro:meeting-proof';
export const ATTEMPTS_KEY = 'wendro:meeting-attempts';
export const PROOF_MAX_AGE_MS = 600_000;
export const PROOF_REFUSED =
  'Vuelve a conectar la cuenta desde este navegador. / Connect the account again from this browser.';

type KV = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

interface Proof {
  provider: string;
  userId: string;
  verifier: string;
  createdAt: number;
}

/** Stores a fresh proof and answers its challenge; fails when the session changed meanwhile. */
export async function createMeetingProof(
  storage: KV,
  provider: string,
  identity: () => string,
  userId: string,
  now: () => number = Date.now,
): Promise<string> {
  const before = identity();
  const verifier = newVerifier();
  const challenge = await challengeOf(verifier);
  if (identity() !== before) throw new Error('Session changed');
  const proof: Proof = { provider, userId, verifier, createdAt: now() };
  storage.setItem(PROOF_KEY, JSON.stringify(proof));
  return challenge;
}

/** Removes the proof first, then answers its verifier when it is fresh and ours. */
export function consumeMeetingProof(
  storage: KV,
  userId: string,
  provider: string,
  now: number = Date.now(),
): string {
  let raw: string | null = null;
  try {
    raw = storage.getItem(PROOF_KEY);
    storage.removeItem(PROOF_KEY);
  } catch {
    raw = null;
  }
  let p: Partial<Proof> | null = null;
  try {
    p = raw ? (JSON.parse(raw) as Partial<Proof>) : null;
  } catch {
    p = null;
  }
  const age = p && typeof p.createdAt === 'number' ? now - p.createdAt : NaN;
  if (
    !p ||
    p.userId !== userId ||
    p.provider !== provider ||
    typeof p.verifier !== 'string' ||
    !VERIFIER_RE.test(p.verifier) ||
    !(age >= 0 && age <= PROOF_MAX_AGE_MS)
  ) {
    throw new Error(PROOF_REFUSED);
  }
  return p.verifier;
}

export function readMeetingAttempts(storage: KV, userId: string): Record<string, unknown> {
  const raw = storage.getItem(ATTEMPTS_KEY);
  if (!raw) return {};
  let v: unknown;
  try {
    v = JSON.parse(raw);
  } catch {
    throw new Error('meeting_storage_invalid');
  }
  const o = v as { userId?: unknown; attempts?: unknown } | null;
  if (!o || typeof o.userId !== 'string' || !o.attempts || typeof o.attempts !== 'object') {
    throw new Error('meeting_storage_invalid');
  }
  if (o.userId !== userId) return {};
  return { ...(o.attempts as Record<string, unknown>) };
}

export function setMeetingAttempt(storage: KV, userId: string, key: string, value: unknown): void {
  let attempts: Record<string, unknown>;
  try {
    attempts = readMeetingAttempts(storage, userId);
  } catch {
    attempts = {};
  }
  if (value === undefined || value === null) delete attempts[key];
  else attempts[key] = value;
  storage.setItem(ATTEMPTS_KEY, JSON.stringify({ userId, attempts }));
}

/** Removes `key` from `store` unless it records `userId` as its owner. */
function sweepMarker(store: KV | null, key: string, userId: string | null): void {
  try {
    const raw = store?.getItem(key) ?? null;
    if (raw === null) return;
    let owner: unknown = null;
    try {
      owner = (JSON.parse(raw) as { userId?: unknown }).userId;
    } catch {
      owner = null;
    }
    if (!userId || owner !== userId) store?.removeItem(key);
  } catch {
    // Storage may be unavailable; nothing to sweep then.
  }
}

/** Drops markers that do not belong to the signed-in user (or all, when nobody is signed in). */
export function sweepMeetingMarkers(
  session: KV | null,
  local: KV | null,
  userId: string | null,
): void {
  sweepMarker(session, PROOF_KEY, userId);
  sweepMarker(local, ATTEMPTS_KEY, userId);
}
