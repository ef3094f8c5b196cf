import { defineConfig } from 'vitest/config';

// Tests that run in Node: the bundle check, and the real-browser test (Debian's
// Chromium driven headless by playwright-core against a Vite dev server that
// also plays the plug-in's resource routes).
export default defineConfig({
  test: {
    environment: 'node',
    include: ['test/build/**/*.test.ts', 'test/browser/**/*.browser.test.ts'],
    testTimeout: 240_000,
    hookTimeout: 240_000,
    pool: 'forks',
  },
});
