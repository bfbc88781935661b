import type { Lang } from './types';

// Formatting rules that turn counts, durations and dates into text. Each takes the language
// explicitly so it can be tested as a plain function; index.ts binds the current language.

const LOCALES: Readonly<Record<Lang, string>> = { es: 'es-CO', en: 'en-US' };

export function localeOf(lang: Lang): string {
  return LOCALES[lang];
}

function pad2(n: number): string {
  return n < 10 ? `0${n}` : String(n);
}

/** Whole minutes, a colon and two-digit seconds; missing or invalid input counts as zero. */
export function formatDuration(ms: number | null | undefined): string {
  const value = typeof ms === 'number' && Number.isFinite(ms) && ms > 0 ? ms : 0;
  const seconds = Math.round(value / 1000);
  return `${Math.floor(seconds / 60)}:${pad2(seconds % 60)}`;
}

// Without the abbreviation dot some locales add ("mar."): these dates often end a sentence.
function shortMonth(lang: Lang, year: number, monthIndex: number): string {
  return new Intl.DateTimeFormat(localeOf(lang), { month: 'short', timeZone: 'UTC' })
    .format(new Date(Date.UTC(year, monthIndex, 1)))
    .replace(/\.$/u, '');
}

/** A local `YYYY-MM-DD` date as day and short month; anything else is returned unchanged. */
export function formatCalendarDate(lang: Lang, value: string): string {
  const parts = value.split('-');
  if (parts.length !== 3 || !parts.every((p) => /^\d+$/.test(p))) return value;
  const [year, month, day] = parts.map(Number) as [number, number, number];
  if (month < 1 || month > 12 || day < 1 || day > 31) return value;
  return `${day} ${shortMonth(lang, year, month - 1)}`;
}

function toDate(value: string | number | Date): Date | null {
  const date = value instanceof Date ? value : new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** Hour and minute of an instant in local time. */
export function formatTime(lang: Lang, value: string | number | Date): string {
  const date = toDate(value);
  if (!date) return '';
  return new Intl.DateTimeFormat(localeOf(lang), { hour: 'numeric', minute: '2-digit' }).format(
    date,
  );
}

/** Short weekday, day, short month, hour and minute of an instant in local time. */
export function formatWhen(lang: Lang, value: string | number | Date): string {
  const date = toDate(value);
  if (!date) return '';
  return new Intl.DateTimeFormat(localeOf(lang), {
    weekday: 'short',
    day: 'numeric',
    month: 'short',
    hour: 'numeric',
    minute: '2-digit',
  }).format(date);
}

/** Day and short month of an instant in local time, written like a calendar date. */
export function formatDayMonth(lang: Lang, value: string | number | Date): string {
  const date = toDate(value);
  if (!date) return '';
  return `${date.getDate()} ${shortMonth(lang, date.getFullYear(), date.getMonth())}`;
}

export function formatNumber(lang: Lang, n: number): string {
  return new Intl.NumberFormat(localeOf(lang)).format(n);
}

const AGE_TEXTS: Readonly<Record<Lang, Readonly<Record<string, string>>>> = {
  es: {
    now: 'hace un momento',
    min: 'hace {n} min',
    h: 'hace {n} h',
    d: 'hace {n} d',
    never: 'nunca',
  },
  en: { now: 'just now', min: '{n} min ago', h: '{n} h ago', d: '{n} d ago', never: 'never' },
};

/**
 * How long ago something happened: "just now" under 90 s, then minutes, hours and days up to
 * 14 days, then the day and short month. A missing instant reads "never".
 */
export function formatAge(
  lang: Lang,
  value: string | number | Date | null | undefined,
  now: number,
): string {
  const texts = AGE_TEXTS[lang];
  const date = value === null || value === undefined ? null : toDate(value);
  if (!date) return texts.never!;
  const seconds = Math.max(0, (now - date.getTime()) / 1000);
  const put = (key: string, n: number) => texts[key]!.replace('{n}', String(n));
  if (seconds < 90) return texts.now!;
  if (seconds < 3600) return put('min', Math.floor(seconds / 60));
  if (seconds < 86400) return put('h', Math.floor(seconds / 3600));
  if (seconds < 14 * 86400) return put('d', Math.floor(seconds / 86400));
  return formatDayMonth(lang, date);
}
