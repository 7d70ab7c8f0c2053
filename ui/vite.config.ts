/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { fileURLToPath } from 'node:url';

// The builtin catalogs and images live in ../public/builtin: the dev server serves
// them, the build leaves them out (the C++ build embeds that folder itself).
export default defineConfig({
  plugins: [react(), tailwindcss()],
  publicDir: fileURLToPath(new URL('../public', import.meta.url)),
  server: { fs: { allow: ['..'] } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    copyPublicDir: false,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    // One script by design (the window's policy allows only our own origin, no chunks needed).
    chunkSizeWarningLimit: 2048,
    rolldownOptions: { output: { codeSplitting: false } },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx', 'tests/unit/**/*.test.ts', 'tests/unit/**/*.test.tsx'],
    setupFiles: ['tests/setup.ts'],
    // A test that renders the whole studio in jsdom takes a few seconds on a busy machine; the
    // limit only guards against a test that hangs.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
