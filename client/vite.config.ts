import { execSync } from 'node:child_process';
import react from '@vitejs/plugin-react';
import { defineConfig, type Plugin } from 'vite';

// "20261216091500-a1b2c3": UTC date and time digits, then six hex digits of the commit (or of
// randomness outside a repository).
function buildStamp(): string {
  const d = new Date();
  const p = (n: number) => String(n).padStart(2, '0');
  const digits = `${d.getUTCFullYear()}${p(d.getUTCMonth() + 1)}${p(d.getUTCDate())}${p(d.getUTCHours())}${p(d.getUTCMinutes())}${p(d.getUTCSeconds())}`;
  let hex: string;
  try {
    hex = execSync('git rev-parse --short=6 HEAD', { stdio: ['ignore', 'pipe', 'ignore'] })
      .toString()
      .trim()
      .slice(0, 6);
  } catch {
    hex = '';
  }
  if (!/^[0-9a-f]{6}$/.test(hex)) {
    hex = Math.floor(Math.random() * 0x1000000)
      .toString(16)
      .padStart(6, '0');
  }
  return `${digits}-${hex}`;
}

function versionFile(): Plugin {
  return {
    name: 'wendro-version-file',
    apply: 'build',
    generateBundle() {
      this.emitFile({
        type: 'asset',
        fileName: 'version.json',
        source: JSON.stringify({ build: buildStamp() }),
      });
    },
  };
}

export default defineConfig({
  plugins: [react(), versionFile()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
  },
});
