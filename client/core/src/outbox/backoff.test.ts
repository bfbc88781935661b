import { describe, expect, it } from 'vitest';
import { backoffDelay, isPermanentStatus } from './backoff';

describe('retry back-off', () => {
  it.each([
    [1, 500, 1500],
    [3, 2000, 6000],
    [5, 8000, 24000],
    [6, 15000, 45000],
    [10, 15000, 45000],
  ])('after %i failures waits %i..%i ms', (attempts, lo, hi) => {
    expect(backoffDelay(attempts, 0)).toBe(lo);
    expect(backoffDelay(attempts, 0.999999)).toBeCloseTo(hi, -1);
    for (let i = 0; i < 50; i++) {
      const d = backoffDelay(attempts);
      expect(d).toBeGreaterThanOrEqual(lo);
      expect(d).toBeLessThan(hi);
    }
  });

  it.each([
    [400, true],
    [403, true],
    [404, true],
    [409, true],
    [499, true],
    [401, false],
    [408, false],
    [429, false],
    [500, false],
    [503, false],
    [0, false],
  ])('status %i permanent: %s', (status, want) => {
    expect(isPermanentStatus(status)).toBe(want);
  });
});
