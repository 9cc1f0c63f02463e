import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';
import { workerCount } from './src/test/workers';

// The service origin is fixed at build time (VITE_SERVICE_ORIGIN); test builds
// point it at the fake service.
export default defineConfig({
  plugins: [vue()],
  base: '/',
  build: {
    outDir: process.env.QUORIN_UI_OUT_DIR || 'dist',
    emptyOutDir: true,
    chunkSizeWarningLimit: 2048,
    rollupOptions: {
      onwarn(w, warn) {
        // The hub client's bundle carries annotations Rollup drops harmlessly.
        if (w.code === 'INVALID_ANNOTATION' && String(w.id).includes('@microsoft/signalr')) return;
        warn(w);
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    globalSetup: ['src/test/globalSetup.ts'],
    setupFiles: ['src/test/worker.ts', 'src/test/unscripted.ts'],
    maxWorkers: workerCount(),
    testTimeout: 20_000,
    // dates and day boundaries are checked in one fixed zone
    env: { TZ: 'Europe/Istanbul' },
  },
});
