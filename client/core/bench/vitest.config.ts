import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// Benchmarks of the client core: `npx vitest bench --run --config client/core/bench/vitest.config.ts`.
// Each group measures our path beside a baseline in the same run; figures, not pass/fail.
export default defineConfig({
  test: {
    root: fileURLToPath(new URL('.', import.meta.url)),
    environment: 'node',
    benchmark: { include: ['**/*_bench.ts'] },
    hookTimeout: 600_000,
    testTimeout: 600_000,
  },
});
