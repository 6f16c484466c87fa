/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import tailwindcss from '@tailwindcss/vite';

export default defineConfig(({ mode }) => ({
  // The window serves dist/ from its own scheme; every asset path must be relative.
  base: './',
  publicDir: 'static',
  plugins: [tailwindcss(), svelte()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
  },
  resolve: mode === 'test' ? { conditions: ['browser'] } : undefined,
  test: {
    // The page's components need a DOM; a file that uses none says so in its
    // first line (// @vitest-environment node) and is spared jsdom's set-up.
    environment: 'jsdom',
    include: ['**/*.test.ts'],
    exclude: ['node_modules/**', 'dist/**'],
    setupFiles: ['./test_setup.ts'],
    restoreMocks: true,
    // The suite shares the machine with the native tests: few workers, generous time per case.
    maxWorkers: 3,
    testTimeout: 30000,
  },
}));
