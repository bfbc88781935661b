import { en } from './en';
import { es } from './es';
import type { Dictionary, Lang, Params } from './types';

export type { Dictionary, Lang, Params } from './types';
export { en, es };

export const LANG_STORAGE_KEY = 'norvale:lang';

export const DICTIONARIES: Readonly<Record<Lang, Dictionary>> = { es, en };

const LOCALES: Readonly<Record<Lang, string>> = { es: 'es-CO', en: 'en-US' };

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

export function getLang(): Lang {
  return current;
}

/** The locale used for dates and numbers in the current language. */
export function getLocale(lang: Lang = current): string {
  return LOCALES[lang];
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

/** Re-reads storage and the system languages, e.g. after another tab changed the choice. */
export function reloadLang(): Lang {
  current = computeLang();
  applyDocumentLang();
  return current;
}

export function subscribeLang(listener: (lang: Lang) => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function interpolate(text: string, params?: Params): string {
  return text.replace(PLACEHOLDER, (_, name: string) => {
    const value = params?.[name];
    return value === undefined || value === null ? '' : String(value);
  });
}

/** Lookup in a given language, falling back to Spanish, then to the key itself. */
export function translate(lang: Lang, key: string, params?: Params): string {
  const text = DICTIONARIES[lang][key] ?? es[key] ?? key;
  return interpolate(text, params);
}

export function t(key: string, params?: Record<string, string | number>): string {
  return translate(current, key, params);
}

export function hasKey(key: string): boolean {
  return Object.prototype.hasOwnProperty.call(es, key);
}
