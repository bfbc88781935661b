import { describe, expect, it } from 'vitest';
import { formatAge, formatCalendarDate, formatDuration, formatTime } from './format';
import { attachmentSummary, systemText, type AttachmentTally } from './index';

describe('duration', () => {
  it.each([
    [undefined, '0:00'],
    [null, '0:00'],
    [Number.NaN, '0:00'],
    [-2000, '0:00'],
    [0, '0:00'],
    [499, '0:00'],
    [500, '0:01'],
    [59_499, '0:59'],
    [59_500, '1:00'],
    [125_000, '2:05'],
    [3_600_000, '60:00'],
  ])('%s ms -> %s', (ms, expected) => {
    expect(formatDuration(ms)).toBe(expected);
  });
});

describe('calendar date', () => {
  it.each([
    ['es', '2026-03-05', '5 mar'],
    ['en', '2026-09-30', '30 Sep'],
    ['en', '2026-01-01', '1 Jan'],
    ['es', '2026-13-01', '2026-13-01'],
    ['es', '2026-03', '2026-03'],
    ['en', 'mañana', 'mañana'],
    ['en', '2026-0a-01', '2026-0a-01'],
    ['en', '', ''],
  ] as const)('%s %j -> %j', (lang, value, expected) => {
    expect(formatCalendarDate(lang, value)).toBe(expected);
  });
});

describe('time of day', () => {
  it('uses each language locale', () => {
    const at = new Date(2026, 2, 5, 14, 7);
    expect(formatTime('en', at)).toMatch(/^2:07\sPM$/u);
    expect(formatTime('es', at)).toMatch(/^2:07\sp\.\sm\.$/u);
    expect(formatTime('es', 'not a date')).toBe('');
  });
});

describe('age', () => {
  const now = new Date(2026, 5, 20, 12, 0).getTime();
  const ago = (s: number) => now - s * 1000;
  it.each([
    [ago(0), 'hace un momento', 'just now'],
    [ago(89), 'hace un momento', 'just now'],
    [ago(90), 'hace 1 min', '1 min ago'],
    [ago(3599), 'hace 59 min', '59 min ago'],
    [ago(3600), 'hace 1 h', '1 h ago'],
    [ago(86_399), 'hace 23 h', '23 h ago'],
    [ago(86_400), 'hace 1 d', '1 d ago'],
    [ago(13 * 86_400 + 86_399), 'hace 13 d', '13 d ago'],
    [new Date(2026, 5, 6, 11, 0).getTime(), '6 jun', '6 Jun'],
    [null, 'nunca', 'never'],
  ])('%s', (at, es, en) => {
    expect(formatAge('es', at, now)).toBe(es);
    expect(formatAge('en', at, now)).toBe(en);
  });
});

describe('attachment summary', () => {
  const tally = (t: Partial<AttachmentTally>): AttachmentTally => ({
    count: 0,
    images: 0,
    videos: 0,
    files: 0,
    voices: 0,
    firstName: null,
    voiceDurationMs: null,
    ...t,
  });
  it.each([
    [tally({ count: 1, voices: 1, voiceDurationMs: 65_400 }), '🎤 Nota de voz (1:05)'],
    [tally({ count: 2, voices: 2 }), '🎤 Nota de voz'],
    [tally({ count: 1, images: 1 }), '📷 Foto'],
    [tally({ count: 3, images: 3 }), '📷 3 fotos'],
    [tally({ count: 1, videos: 1 }), '🎬 Video'],
    [tally({ count: 2, videos: 2 }), '🎬 2 videos'],
    [tally({ count: 3, images: 2, videos: 1 }), '🖼 3 fotos y videos'],
    [tally({ count: 1, files: 1, firstName: 'informe.pdf' }), '📎 informe.pdf'],
    [tally({ count: 2, images: 1, voices: 1 }), '📎 2 archivos'],
    [tally({ count: 4, images: 1, files: 3 }), '📎 4 archivos'],
    [tally({ count: 0 }), ''],
    [null, ''],
  ])('%j -> %j', (value, expected) => {
    expect(attachmentSummary(value, 'es')).toBe(expected);
  });

  it('speaks English too', () => {
    expect(attachmentSummary(tally({ count: 3, images: 3 }), 'en')).toBe('📷 3 photos');
  });
});

describe('system messages', () => {
  it.each([
    [{ k: 'issue.created', title: 'Informe' }, 'Creó la tarea «Informe».'],
    [{ k: 'call.ended', durationSec: 125 }, 'Terminó la llamada · 2:05.'],
    [{ k: 'members.added', names: 'Ana, Luis' }, 'Se unió: Ana, Luis.'],
    [
      { k: 'members.added', names: 'Ana', history: 'all' },
      'Se unió: Ana, con acceso al historial.',
    ],
    [
      { k: 'side.started', authorName: 'Ana', excerpt: 'hola' },
      'Sidechat sobre un mensaje de Ana: «hola»',
    ],
    [
      { k: 'side.started', authorName: 'Ana', excerpt: 'hola', parentName: 'Ventas' },
      'Sidechat sobre un mensaje de Ana en «Ventas»: «hola»',
    ],
    [
      { k: 'issue.overdue', title: 'Pago', dueDate: '2026-03-05' },
      'No cumplimos: Pago venció el 5 mar',
    ],
    [{ k: 'member.left', name: null }, 'salió del grupo.'],
  ])('%j', (body, expected) => {
    expect(systemText(body, 'es')?.trim()).toBe(expected);
  });

  it('gives null for an unknown kind or a body without one', () => {
    expect(systemText({ k: 'nope.never' }, 'es')).toBeNull();
    expect(systemText({ k: 'toString' }, 'es')).toBeNull();
    expect(systemText({ title: 'x' }, 'es')).toBeNull();
  });

  it('fills the meeting time from startsAt', () => {
    const startsAt = new Date(2026, 2, 5, 14, 7).toISOString();
    const text = systemText({ k: 'event.moved', title: 'Demo', startsAt }, 'en');
    expect(text).toMatch(/^Moved “Demo” to Thu, Mar 5, 2:07\sPM\.$/u);
  });
});
