import { afterEach, describe, expect, it } from 'vitest';
import {
  countWithNoun,
  errorEntry,
  lookup,
  pair,
  placeholdersOf,
  setLang,
  t,
  translate,
  type Dictionary,
  type Lang,
} from './index';

const dicts: Record<Lang, Dictionary> = {
  es: { greet: 'Hola, {name}{org}.', onlyEs: 'Solo en español', count: '{n} y {n}' },
  en: { greet: 'Hi, {name}{org}.', count: '{n} and {n}' },
};

afterEach(() => setLang(null));

describe('lookup', () => {
  it.each([
    ['en', 'greet', { name: 'Ana', org: ' · Acme' }, 'Hi, Ana · Acme.'],
    ['en', 'onlyEs', undefined, 'Solo en español'],
    ['es', 'missing.key', undefined, 'missing.key'],
    ['en', 'missing.key', { n: 1 }, 'missing.key'],
    ['en', 'constructor', undefined, 'constructor'],
    ['es', '__proto__', undefined, '__proto__'],
    ['es', 'greet', { name: 'Ana' }, 'Hola, Ana.'],
    ['es', 'greet', { name: 'Ana', org: null }, 'Hola, Ana.'],
    ['es', 'greet', undefined, 'Hola, .'],
    ['en', 'count', { n: 3 }, '3 and 3'],
    ['es', 'count', { n: 0 }, '0 y 0'],
  ] as const)('%s %s %j -> %j', (lang, key, params, expected) => {
    expect(lookup(dicts, lang, key, params)).toBe(expected);
  });

  it('fills the real dictionaries in both languages', () => {
    expect(translate('es', 'invite.by', { name: 'Ana', role: 'participante' })).toBe(
      'Ana te invita como participante.',
    );
    expect(translate('es', 'att.photos', { n: 3 })).toBe('📷 3 fotos');
    expect(translate('en', 'att.photos', { n: 3 })).toBe('📷 3 photos');
    expect(translate('en', 'err.network')).toBe('No connection to the server');
  });

  it('lists the placeholders of a text', () => {
    expect(placeholdersOf('{b} {a_1} {b} {not a placeholder}')).toEqual(['a_1', 'b']);
    expect(placeholdersOf('nada')).toEqual([]);
  });
});

describe('current-language helpers', () => {
  it.each([
    ['es', 1, '1 mensaje nuevo'],
    ['es', 0, '0 mensajes nuevos'],
    ['es', 2, '2 mensajes nuevos'],
    ['en', 1, '1 new message'],
    ['en', 12, '12 new messages'],
  ] as const)('count with noun in %s: %d', (lang, n, expected) => {
    setLang(lang);
    expect(countWithNoun(n, 'n.newMessage', 'n.newMessages')).toBe(expected);
  });

  it('inline pairs and lookups follow the current language', () => {
    setLang('es');
    expect(pair('En espera', 'Waiting')).toBe('En espera');
    expect(t('conn.connecting')).toBe('Conectando…');
    setLang('en');
    expect(pair('En espera', 'Waiting')).toBe('Waiting');
    expect(t('day.yesterday')).toBe('Yesterday');
  });

  it('error entries: the text of a known code, null otherwise', () => {
    expect(errorEntry('not_found', 'es')).toBe('No encontrado o fuera de tu alcance');
    expect(errorEntry('not_found', 'en')).toBe('Not found or out of your reach');
    expect(errorEntry('no_such_code', 'es')).toBeNull();
  });
});
