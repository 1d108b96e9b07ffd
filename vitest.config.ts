import { defineConfig } from 'vitest/config';

export default defineConfig({
  define: { __SOAKWELL_TEST__: 'true' },
  test: {
    include: ['src/**/*.test.ts', 'tests/unit/**/*.test.ts'],
    environment: 'node',
    // Some tests build the whole room; a loaded two-core machine can take seconds for them.
    testTimeout: 30_000,
  },
});
