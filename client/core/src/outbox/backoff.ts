// Retry delay after a transient delivery failure: doubles per attempt, capped, with jitter so
// that many clients coming back at once do not retry in lock-step.

export const BACKOFF_BASE_MS = 500;
export const BACKOFF_CAP_MS = 30_000;

/** `attempts` counts failures so far (already incremented); `random` is in [0, 1). */
export function backoffDelay(attempts: number, random: number = Math.random()): number {
  const base = Math.min(BACKOFF_CAP_MS, BACKOFF_BASE_MS * 2 ** attempts);
  return base * (0.5 + random);
}

/** 400..499 except 401, 408 and 429 will not get better by retrying. */
export function isPermanentStatus(status: number): boolean {
  return status >= 400 && status <= 499 && status !== 401 && status !== 408 && status !== 429;
}
