import { describe, expect, it } from 'vitest';
import { inQuietWindow, isQuiet } from './quiet';

// 12:00 UTC is 07:00 in Bogotá and 13:00 in Madrid (winter).
const NOON_UTC = Date.parse('2026-12-16T12:00:00Z');
const later = (ms: number) => new Date(NOON_UTC + ms).toISOString();

describe('quiet hours window', () => {
  it.each([
    ['09:00', '09:00', '17:00', true],
    ['16:59', '09:00', '17:00', true],
    ['17:00', '09:00', '17:00', false],
    ['08:59', '09:00', '17:00', false],
    ['23:30', '22:00', '07:00', true],
    ['06:59', '22:00', '07:00', true],
    ['07:00', '22:00', '07:00', false],
    ['12:00', '22:00', '07:00', false],
    ['12:00', '12:00', '12:00', false],
  ])('%s in %s–%s → %s', (t, s, e, want) => {
    expect(inQuietWindow(t, s, e)).toBe(want);
  });
});

describe('isQuiet', () => {
  const sleep = (start: string, end: string, tz: string, on = true) => ({ on, start, end, tz });
  it.each([
    ['nothing set', {}, false],
    ['do-not-disturb ahead', { dndUntil: later(60_000) }, true],
    ['do-not-disturb over', { dndUntil: later(-60_000) }, false],
    ['silent without end', { availability: { mode: 'focus', silent: true } }, true],
    [
      'silent until later',
      { availability: { mode: 'focus', silent: true, until: later(1000) } },
      true,
    ],
    ['silent ended', { availability: { mode: 'focus', silent: true, until: later(-1000) } }, false],
    ['busy, not silent', { availability: { mode: 'busy', silent: false } }, false],
    [
      'quiet hours in zone (07:00 Bogotá)',
      { sleep: sleep('22:00', '08:00', 'America/Bogota') },
      true,
    ],
    [
      'quiet hours elsewhere (13:00 Madrid)',
      { sleep: sleep('22:00', '08:00', 'Europe/Madrid') },
      false,
    ],
    ['quiet hours off', { sleep: sleep('22:00', '08:00', 'America/Bogota', false) }, false],
    ['unknown zone', { sleep: sleep('00:00', '23:59', 'Mars/Olympus') }, false],
  ])('%s → %s', (_n, me, want) => {
    expect(isQuiet(me, NOON_UTC)).toBe(want);
  });
});
