import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { readFileSync, existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { resolve } from 'node:path';
import { coreEnglishPlugin } from './build/coreEnglish.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const bridgeFile = resolve(here, '../shell/bridge/kavro-bridge.js');
const coreEnglishFile = resolve(here, '../kavro/reports/english_texts.cpp');

// The dev server hands out the shell's own bridge script, so the page boots the
// same way as inside the program; the build leaves the tag for the packer.
function devBridge(): Plugin {
  return {
    name: 'kavro-dev-bridge',
    apply: 'serve',
    configureServer(server) {
      server.middlewares.use('/kavro-bridge.js', (_req, res) => {
        res.setHeader('Content-Type', 'text/javascript; charset=utf-8');
        res.end(existsSync(bridgeFile) ? readFileSync(bridgeFile) : '');
      });
    },
  };
}

export default defineConfig({
  plugins: [react(), devBridge(), coreEnglishPlugin(coreEnglishFile)],
  server: {
    port: 1420,
    strictPort: true,
    proxy: {
      '/ipc': { target: process.env.KAVRO_DEV_CORE ?? 'http://127.0.0.1:1421', ws: true, changeOrigin: false },
    },
  },
  build: {
    target: 'es2022',
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    modulePreload: { polyfill: false },
    chunkSizeWarningLimit: 1200,
    rolldownOptions: {
      output: {
        manualChunks(id: string) {
          if (id.includes('node_modules/echarts') || id.includes('node_modules/zrender')) return 'charts';
          if (id.includes('node_modules/react') || id.includes('node_modules/scheduler')) return 'react';
          if (id.includes('/src/format/')) return 'format';
          if (id.includes('/src/commands/')) return 'commands';
          if (id.includes('/src/ui/')) return 'ui';
          return undefined;
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    setupFiles: ['./vitest.setup.ts'],
    pool: 'threads',
    testTimeout: 30_000,
  },
});
