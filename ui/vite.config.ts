import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { writeFontStylesheet } from './scripts/fonts.ts';
import { entryChunkCheck } from './scripts/entryChunkCheck.ts';

writeFontStylesheet();

export default defineConfig({
  plugins: [react(), entryChunkCheck()],
  // The desktop host serves the build from its app scheme and the cloud service
  // from its own origin root: both want absolute "/assets/..." addresses.
  base: '/',
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Fonts and pictures must be entries of their own in the embedded table,
    // never data: addresses inside the stylesheet.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: {
        manualChunks(id: string) {
          if (/node_modules\/(react|react-dom|scheduler)\//.test(id)) return 'react';
          return undefined;
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'scripts/**/*.test.ts'],
    // Time limits catch hangs, not slowness: table-driven suites over large
    // generated documents run long on a loaded two-core machine, and so do the
    // hooks that build their fixtures (a 128 MiB file, say).
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // Each file still gets a fresh worker; a thread starts and loads its
    // modules for less CPU than a child process (about a sixth of the suite).
    pool: 'threads',
  },
});
