import { afterEach, describe, expect, it, vi } from 'vitest';
import { LANG_STORAGE_KEY, autoLang } from './index';

function setSystemLanguages(list: string[]): void {
  Object.defineProperty(window.navigator, 'languages', { value: list, configurable: true });
  Object.defineProperty(window.navigator, 'language', { value: list[0] ?? '', configurable: true });
}

// A fresh copy of the module behaves like a page load: it reads storage and the system languages.
async function load() {
  vi.resetModules();
  return import('./index');
}

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('automatic language', () => {
  it.each([
    [['fr-FR', 'en-US'], 'en'],
    [['pt-BR'], 'en'],
    [['es-MX'], 'es'],
    [['ES'], 'es'],
    [['de-DE', 'es-CO', 'en-US'], 'es'],
    [['en-GB', 'es-ES'], 'en'],
    [[], 'en'],
  ])('%j gives %s', (languages, expected) => {
    expect(autoLang(languages)).toBe(expected);
  });
});

describe('language choice', () => {
  it('starts in the automatic language and sets the document language', async () => {
    setSystemLanguages(['fr-FR', 'en-US']);
    document.documentElement.lang = '';
    const i18n = await load();
    expect(i18n.getLang()).toBe('en');
    expect(document.documentElement.lang).toBe('en');
    expect(i18n.storedLang()).toBeNull();
  });

  it('a stored choice wins over the system after a reload; removing it returns to automatic', async () => {
    setSystemLanguages(['es-MX']);
    let i18n = await load();
    expect(i18n.getLang()).toBe('es');
    i18n.setLang('en');
    expect(localStorage.getItem(LANG_STORAGE_KEY)).toBe('en');

    i18n = await load();
    expect(i18n.getLang()).toBe('en');
    expect(i18n.storedLang()).toBe('en');
    expect(document.documentElement.lang).toBe('en');

    i18n.setLang(null);
    expect(localStorage.getItem(LANG_STORAGE_KEY)).toBeNull();
    expect(i18n.getLang()).toBe('es');
    expect(document.documentElement.lang).toBe('es');
  });

  it.each([['fr'], ['EN'], ['']])('a stored value %j counts as automatic', async (value) => {
    setSystemLanguages(['es-CO']);
    localStorage.setItem(LANG_STORAGE_KEY, value);
    const i18n = await load();
    expect(i18n.storedLang()).toBeNull();
    expect(i18n.getLang()).toBe('es');
  });

  it('storage failures count as automatic and never throw', async () => {
    setSystemLanguages(['en-US']);
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    const i18n = await load();
    expect(i18n.getLang()).toBe('en');
    expect(() => i18n.setLang('es')).not.toThrow();
    expect(i18n.getLang()).toBe('es');
  });

  it('follows a choice made in another tab and a change of system languages', async () => {
    setSystemLanguages(['es-CO']);
    const i18n = await load();
    const seen: string[] = [];
    i18n.subscribeLang((lang) => seen.push(lang));

    localStorage.setItem(LANG_STORAGE_KEY, 'en');
    window.dispatchEvent(new StorageEvent('storage', { key: LANG_STORAGE_KEY, newValue: 'en' }));
    expect(i18n.getLang()).toBe('en');
    expect(document.documentElement.lang).toBe('en');

    localStorage.removeItem(LANG_STORAGE_KEY);
    setSystemLanguages(['pt-BR']);
    window.dispatchEvent(new Event('languagechange'));
    expect(i18n.getLang()).toBe('en');
    setSystemLanguages(['es-AR']);
    window.dispatchEvent(new Event('languagechange'));
    expect(i18n.getLang()).toBe('es');
    window.dispatchEvent(new StorageEvent('storage', { key: 'other', newValue: 'x' }));
    expect(seen).toEqual(['en', 'es']);
  });

  it('tells subscribers about every change until they unsubscribe', async () => {
    setSystemLanguages(['en-US']);
    const i18n = await load();
    const seen: string[] = [];
    const stop = i18n.subscribeLang((lang) => seen.push(lang));
    i18n.setLang('es');
    expect(i18n.t('common.cancel')).toBe('Cancelar');
    i18n.setLang(null);
    expect(i18n.t('common.cancel')).toBe('Cancel');
    stop();
    i18n.setLang('es');
    expect(seen).toEqual(['es', 'en']);
  });
});
