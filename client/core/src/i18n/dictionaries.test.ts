import { describe, expect, it } from 'vitest';
import { duplicateKeys, en, es } from './dictionaries';
import { placeholdersOf } from './index';
import { KEY_LIST } from './key_list';

const expected = KEY_LIST.flatMap(([prefix, , rest]) =>
  rest.split(' ').map((k) => `${prefix}.${k}`),
);

describe('dictionaries', () => {
  it('key list is well formed: counts per prefix, 112 prefixes, 2478 distinct keys', () => {
    for (const [prefix, count, rest] of KEY_LIST) {
      expect(rest.split(' ').length, prefix).toBe(count);
    }
    expect(KEY_LIST.length).toBe(112);
    expect(new Set(expected).size).toBe(2478);
  });

  it.each([
    ['es', es],
    ['en', en],
  ])('%s holds exactly the listed keys', (_, dict) => {
    const keys = Object.keys(dict);
    expect(keys.filter((k) => !expected.includes(k))).toEqual([]);
    expect(expected.filter((k) => !(k in dict))).toEqual([]);
    expect(duplicateKeys()).toEqual([]);
  });

  it('every key has non-empty texts and the same placeholders in both languages', () => {
    const mismatched = expected.filter(
      (k) =>
        !es[k]?.trim() ||
        !en[k]?.trim() ||
        placeholdersOf(es[k]!).join() !== placeholdersOf(en[k]!).join(),
    );
    expect(mismatched).toEqual([]);
  });

  it('keys follow the dotted naming scheme', () => {
    const bad = Object.keys(es).filter((k) => !/^[a-zA-Z]+(\.[A-Za-z0-9_]+)+$/.test(k));
    expect(bad).toEqual([]);
  });
});
