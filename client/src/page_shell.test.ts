// @vitest-environment-options {"settings": {"handleDisabledFileLoadingAsSuccess": true}}
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const clientDir = join(import.meta.dirname, '..');
const shell = new DOMParser().parseFromString(
  readFileSync(`${clientDir}/index.html`, 'utf8'),
  'text/html',
);

describe('page shell', () => {
  it('runs /theme-init.js first, as a blocking classic script', () => {
    const first = shell.head.firstElementChild as HTMLScriptElement;
    expect(first.tagName).toBe('SCRIPT');
    expect(first.getAttribute('src')).toBe('/theme-init.js');
    for (const attr of ['type', 'async', 'defer']) expect(first.hasAttribute(attr)).toBe(false);
    const styles = shell.head.querySelectorAll('link[rel="stylesheet"], style');
    expect(styles.length).toBeGreaterThan(0);
  });

  it('carries the document settings and links', () => {
    const meta = (name: string) =>
      shell.head.querySelector(`meta[name="${name}"]`)?.getAttribute('content');
    expect(shell.documentElement.getAttribute('lang')).toBe('es');
    expect(shell.title).toBe('wendro');
    expect(meta('viewport')).toBe(
      'width=device-width, initial-scale=1, viewport-fit=cover, interactive-widget=resizes-content',
    );
    expect(meta('theme-color')).toBe('#f4f1ea');
    expect(meta('color-scheme')).toBe('light dark');
    expect(meta('description')).toBe(
      'wendro: la red de trabajo entre empresas. Conecta humanos, empresas y bots.',
    );
    const href = (sel: string) => shell.head.querySelector(sel)?.getAttribute('href');
    expect(href('link[rel="manifest"]')).toBe('/manifest.webmanifest');
    expect(href('link[rel="icon"]')).toBe('/icon.svg');
    expect(href('link[rel="apple-touch-icon"]')).toBe('/icon-192.png');
    const fonts = href('link[rel="stylesheet"][href^="https://fonts.googleapis.com"]') ?? '';
    expect(fonts).toContain('family=Instrument+Serif:ital@0;1');
    expect(fonts).toContain('family=Manrope:wght@400;500;600;700;800');
    expect(fonts).toContain('display=swap');
    const preconnect = [...shell.head.querySelectorAll('link[rel="preconnect"]')].map((l) =>
      l.getAttribute('href'),
    );
    expect(preconnect).toEqual(['https://fonts.googleapis.com', 'https://fonts.gstatic.com']);
    expect(shell.body.querySelector('#root')?.childNodes.length).toBe(0);
  });

  it('ships the static files the shell and the manifest name', () => {
    const files = [
      'theme-init.js',
      'manifest.webmanifest',
      'icon.svg',
      'icon-192.png',
      'icon-512.png',
      'wendro-logo.svg',
      'wendro-logo-oscuro.svg',
      'wendro-logo-animado.svg',
      'wendro-logo-animado-oscuro.svg',
      'yx-mark.svg',
      'yx-mark-oscuro.svg',
      'yx-mark-animado.svg',
      'yx-mark-animado-oscuro.svg',
    ];
    for (const f of files) expect(existsSync(`${clientDir}/public/${f}`), f).toBe(true);
    const manifest = JSON.parse(readFileSync(`${clientDir}/public/manifest.webmanifest`, 'utf8'));
    for (const icon of manifest.icons) {
      expect(existsSync(`${clientDir}/public${icon.src}`), icon.src).toBe(true);
    }
  });
});
