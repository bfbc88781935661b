import { describe, expect, it } from 'vitest';
import { challengeOf } from '../session/pkce';
import {
  ATTEMPTS_KEY,
  consumeMeetingProof,
  createMeetingProof,
  PROOF_KEY,
  PROOF_REFUSED,
  readMeetingAttempts,
  setMeetingAttempt,
  sweepMeetingMarkers,
} from './meeting_markers';

class MemoryStorage {
  readonly map = new Map<string, string>();
  getItem(k: string) {
    return this.map.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.map.set(k, v);
  }
  removeItem(k: string) {
    this.map.delete(k);
  }
}

const T = 1_800_000_000_000;

describe('meeting proof', () => {
  it('answers the challenge of the stored verifier and gives the verifier back once', async () => {
    const st = new MemoryStorage();
    const challenge = await createMeetingProof(
      st,
      'zoom',
      () => '1:u',
      'u',
      () => T,
    );
    const verifier = consumeMeetingProof(st, 'u', 'zoom', T + 1000);
    expect(verifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(await challengeOf(verifier)).toBe(challenge);
    expect(st.getItem(PROOF_KEY)).toBeNull();
    expect(() => consumeMeetingProof(st, 'u', 'zoom', T + 2000)).toThrow(PROOF_REFUSED);
  });

  it.each([
    ['another user', 'v', 'zoom', T + 1000],
    ['another provider', 'u', 'google', T + 1000],
    ['older than 10 minutes', 'u', 'zoom', T + 600_001],
    ['from the future', 'u', 'zoom', T - 1],
  ])('is refused and removed: %s', async (_n, user, provider, at) => {
    const st = new MemoryStorage();
    await createMeetingProof(
      st,
      'zoom',
      () => '1:u',
      'u',
      () => T,
    );
    expect(() => consumeMeetingProof(st, user, provider, at)).toThrow(PROOF_REFUSED);
    expect(st.getItem(PROOF_KEY)).toBeNull();
  });

  it('is not stored when the session changed while hashing', async () => {
    const st = new MemoryStorage();
    let identity = '1:u';
    const p = createMeetingProof(st, 'zoom', () => identity, 'u');
    identity = '2:';
    await expect(p).rejects.toThrow('Session changed');
    expect(st.getItem(PROOF_KEY)).toBeNull();
  });
});

describe('meeting attempts', () => {
  it('are per user, removable, and a broken record is reported', () => {
    const st = new MemoryStorage();
    setMeetingAttempt(st, 'u', 'k1', { id: 1 });
    setMeetingAttempt(st, 'u', 'k2', 'x');
    setMeetingAttempt(st, 'u', 'k1', null);
    expect(readMeetingAttempts(st, 'u')).toEqual({ k2: 'x' });
    expect(readMeetingAttempts(st, 'v')).toEqual({});
    st.setItem(ATTEMPTS_KEY, JSON.stringify({ attempts: {} }));
    expect(() => readMeetingAttempts(st, 'u')).toThrow('meeting_storage_invalid');
  });

  it.each([
    ['nobody signed in', null, false, false],
    ['the same user', 'u', true, true],
    ['another user', 'v', false, false],
  ])('sweep with %s', async (_n, user, keepsProof, keepsAttempts) => {
    const session = new MemoryStorage();
    const local = new MemoryStorage();
    await createMeetingProof(session, 'zoom', () => 'x', 'u');
    setMeetingAttempt(local, 'u', 'k', 1);
    sweepMeetingMarkers(session, local, user);
    expect(session.getItem(PROOF_KEY) !== null).toBe(keepsProof);
    expect(local.getItem(ATTEMPTS_KEY) !== null).toBe(keepsAttempts);
  });
});
