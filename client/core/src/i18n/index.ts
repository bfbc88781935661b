import { en, es } from './dictionaries';
import * as format from './format';
import type { Dictionary, Lang, Params } from './types';

export type { Dictionary, Lang, Params } from './types';
export { en, es };

export const LANG_STORAGE_KEY = 'norvale:lang';

export const DICTIONARIES: Readonly<Record<Lang, Dictionary>> = { es, en };

const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

function isLang(value: unknown): value is Lang {
  return value === 'es' || value === 'en';
}

/** The language picked from the system's preferred languages, in order; English when none fits. */
export function autoLang(preferred: readonly string[]): Lang {
  for (const tag of preferred) {
    const code = tag.slice(0, 2).toLowerCase();
    if (code === 'es') return 'es';
    if (code === 'en') return 'en';
  }
  return 'en';
}

function systemLanguages(): string[] {
  if (typeof navigator === 'undefined') return [];
  const list = navigator.languages;
  if (list && list.length > 0) return [...list];
  return navigator.language ? [navigator.language] : [];
}

/** The stored choice, or null for automatic. Unreadable storage counts as automatic. */
export function storedLang(): Lang | null {
  try {
    const value = globalThis.localStorage?.getItem(LANG_STORAGE_KEY);
    return isLang(value) ? value : null;
  } catch {
    return null;
  }
}

function computeLang(): Lang {
  return storedLang() ?? autoLang(systemLanguages());
}

let current: Lang = computeLang();
const listeners = new Set<(lang: Lang) => void>();

function applyDocumentLang(): void {
  if (typeof document !== 'undefined' && document.documentElement) {
    document.documentElement.lang = current;
  }
}

applyDocumentLang();

function refresh(): void {
  const next = computeLang();
  if (next === current) return;
  current = next;
  applyDocumentLang();
  for (const listener of [...listeners]) listener(current);
}

// Another tab may change the stored choice, and the system languages may change while the
// choice is automatic; both re-render every view in the new language.
if (typeof window !== 'undefined') {
  window.addEventListener('storage', (event) => {
    if (event.key === LANG_STORAGE_KEY || event.key === null) refresh();
  });
  window.addEventListener('languagechange', refresh);
}

export function getLang(): Lang {
  return current;
}

/** The locale used for dates and numbers: es-CO for Spanish, en-US for English. */
export function getLocale(lang: Lang = current): string {
  return format.localeOf(lang);
}

/** Stores the choice (null means automatic), recomputes the language and tells every listener. */
export function setLang(lang: Lang | null): void {
  try {
    if (lang === null) globalThis.localStorage?.removeItem(LANG_STORAGE_KEY);
    else globalThis.localStorage?.setItem(LANG_STORAGE_KEY, lang);
  } catch {
    // A failed write only loses the choice for the next start.
  }
  current = lang ?? computeLang();
  applyDocumentLang();
  for (const listener of [...listeners]) listener(current);
}

export function subscribeLang(listener: (lang: Lang) => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Puts every `{name}` in place; a missing or null value becomes the empty string. */
export function interpolate(text: string, params?: Params): string {
  return text.replace(PLACEHOLDER, (_, name: string) => {
    const value = params?.[name];
    return value === undefined || value === null ? '' : String(value);
  });
}

/** The placeholder names a text uses, sorted and without repeats. */
export function placeholdersOf(text: string): string[] {
  return [...new Set([...text.matchAll(PLACEHOLDER)].map((m) => m[1]!))].sort();
}

// Keys come from data (system messages, error codes), so inherited names like "constructor"
// must not be mistaken for entries.
function own(dictionary: Dictionary, key: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(dictionary, key) ? dictionary[key] : undefined;
}

/** Lookup in the given language, else in Spanish, else the key itself. */
export function lookup(
  dictionaries: Readonly<Record<Lang, Dictionary>>,
  lang: Lang,
  key: string,
  params?: Params,
): string {
  const text = own(dictionaries[lang], key) ?? own(dictionaries.es, key) ?? key;
  return interpolate(text, params);
}

export function translate(lang: Lang, key: string, params?: Params): string {
  return lookup(DICTIONARIES, lang, key, params);
}

export function t(key: string, params?: Record<string, string | number>): string {
  return translate(current, key, params);
}

export function hasKey(key: string): boolean {
  return own(es, key) !== undefined;
}

/** The number, a blank and the noun of the first key when n is 1, else of the second. */
export function countWithNoun(n: number, oneKey: string, manyKey: string): string {
  return `${n} ${t(n === 1 ? oneKey : manyKey, { n })}`;
}

/** Picks the literal of the current language; for short labels that live next to their view. */
export function pair(spanish: string, english: string): string {
  return current === 'es' ? spanish : english;
}

export const formatDuration = format.formatDuration;

export function formatCalendarDate(value: string): string {
  return format.formatCalendarDate(current, value);
}

export function formatTime(value: string | number | Date): string {
  return format.formatTime(current, value);
}

export function formatWhen(value: string | number | Date): string {
  return format.formatWhen(current, value);
}

export function formatDayMonth(value: string | number | Date): string {
  return format.formatDayMonth(current, value);
}

export function formatNumber(n: number): string {
  return format.formatNumber(current, n);
}

export function formatAge(value: string | number | Date | null | undefined, now: number): string {
  return format.formatAge(current, value, now);
}

/** Counts of a message's attachments, as carried in a conversation preview. */
export interface AttachmentTally {
  count: number;
  images: number;
  videos: number;
  files: number;
  voices: number;
  firstName: string | null;
  voiceDurationMs: number | null;
}

/** One short line that stands for a message's attachments; empty when there are none. */
export function attachmentSummary(
  tally: AttachmentTally | null | undefined,
  lang = current,
): string {
  if (!tally || tally.count <= 0) return '';
  const { count, images, videos, voices } = tally;
  if (voices === count) {
    return tally.voiceDurationMs != null && tally.voiceDurationMs > 0
      ? translate(lang, 'voice.preview', { d: format.formatDuration(tally.voiceDurationMs) })
      : translate(lang, 'voice.previewShort');
  }
  if (images === count) {
    return count === 1 ? translate(lang, 'att.photo') : translate(lang, 'att.photos', { n: count });
  }
  if (videos === count) {
    return count === 1 ? translate(lang, 'att.video') : translate(lang, 'att.videos', { n: count });
  }
  if (images + videos === count) return translate(lang, 'att.media', { n: count });
  if (count === 1) return translate(lang, 'att.file', { name: tally.firstName ?? '' });
  return translate(lang, 'att.files', { n: count });
}

/** The text of an error code from the dictionary, or null when the code has no entry. */
export function errorEntry(code: string, lang = current): string | null {
  const key = `err.${code}`;
  return hasKey(key) ? translate(lang, key) : null;
}

/**
 * The line shown for a system message, from its kind `k` and parameters, or null when the kind
 * has no text (the caller then shows the raw body).
 */
export function systemText(body: Readonly<Record<string, unknown>>, lang = current): string | null {
  const kind = body.k;
  if (typeof kind !== 'string') return null;
  let key = `sys.${kind}`;
  if (kind === 'members.added' && body.history === 'all') key = 'sys.members.added.all';
  if (kind === 'side.started' && typeof body.parentName === 'string' && body.parentName) {
    key = 'sys.side.startedIn';
  }
  if (!hasKey(key)) return null;
  const params: Params = {};
  for (const [name, value] of Object.entries(body)) {
    if (typeof value === 'string' || typeof value === 'number') params[name] = value;
  }
  if (typeof body.durationSec === 'number') {
    params.duration = format.formatDuration(body.durationSec * 1000);
  }
  if (typeof body.startsAt === 'string') {
    params.when = format.formatWhen(lang, body.startsAt);
    params.time = format.formatTime(lang, body.startsAt);
  }
  if (typeof body.dueDate === 'string') {
    params.date = format.formatCalendarDate(lang, body.dueDate);
  }
  return translate(lang, key, params);
}
