import { defineConfig } from 'vitest/config';

// One run covers every JavaScript suite: the client's unit tests (happy-dom), the client's
// integration tests against the real service binary, and the service's channel/API tests
// driven from Node.
export default defineConfig({
  test: {
    projects: [
      {
        test: {
          name: 'client-unit',
          root: './client',
          environment: 'happy-dom',
          include: ['**/*.test.{ts,tsx}'],
          exclude: ['**/node_modules/**', '**/*.int.test.ts', '**/*.e2e.test.ts'],
        },
      },
      {
        test: {
          name: 'client-integration',
          root: './client',
          environment: 'node',
          include: ['**/*.int.test.ts', '**/*.e2e.test.ts'],
          exclude: ['**/node_modules/**'],
          testTimeout: 60000,
          hookTimeout: 60000,
          fileParallelism: false,
        },
      },
      {
        test: {
          name: 'service-js',
          root: './service/tests/js',
          environment: 'node',
          include: ['**/*.test.{ts,mjs,js}'],
          testTimeout: 60000,
          hookTimeout: 60000,
          fileParallelism: false,
        },
      },
    ],
  },
});
