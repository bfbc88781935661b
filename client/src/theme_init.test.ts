import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';

const source = readFileSync(join(import.meta.dirname, '..', 'public', 'theme-init.js'), 'utf8');

function runThemeInit(stored: string | null | Error, systemDark: boolean) {
  document.documentElement.removeAttribute('data-theme');
  document.documentElement.removeAttribute('style');
  document.head.innerHTML = '<meta name="theme-color" content="#f4f1ea">';
  vi.spyOn(window.localStorage, 'getItem').mockImplementation(() => {
    if (stored instanceof Error) throw stored;
    return stored;
  });
  window.matchMedia = ((query: string) => ({
    matches: query === '(prefers-color-scheme: dark)' && systemDark,
  })) as unknown as typeof window.matchMedia;
  new Function(source)();
  const root = document.documentElement;
  return {
    theme: root.getAttribute('data-theme'),
    scheme: root.style.colorScheme,
    background: root.style.backgroundColor,
    meta: document.querySelector('meta[name="theme-color"]')?.getAttribute('content'),
  };
}

describe('theme-init.js', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['dark', false, 'dark'],
    ['dark', true, 'dark'],
    ['light', true, 'light'],
    ['light', false, 'light'],
    [null, true, 'dark'],
    [null, false, 'light'],
    ['system', true, 'dark'],
    ['Dark', false, 'light'],
    [new Error('storage disabled'), true, 'dark'],
    [new Error('storage disabled'), false, 'light'],
  ] as const)('stored %s with a dark system %s paints %s', (stored, systemDark, theme) => {
    const colour = theme === 'dark' ? '#151413' : '#f4f1ea';
    const r = runThemeInit(stored, systemDark);
    expect(r.theme).toBe(theme);
    expect(r.scheme).toBe(theme);
    expect(r.meta).toBe(colour);
    // happy-dom may report the colour as rgb(); compare both spellings.
    const rgb =
      theme === 'dark' ? ['#151413', 'rgb(21, 20, 19)'] : ['#f4f1ea', 'rgb(244, 241, 234)'];
    expect(rgb).toContain(r.background);
  });

  it('reads the key wendro:theme', () => {
    const spy = vi.spyOn(window.localStorage, 'getItem').mockReturnValue('dark');
    new Function(source)();
    expect(spy).toHaveBeenCalledWith('wendro:theme');
  });
});
