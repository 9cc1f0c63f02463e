import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';

// The service origin is fixed at build time (VITE_SERVICE_ORIGIN); test builds
// point it at the fake service.
export default defineConfig({
  plugins: [vue()],
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 2048,
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
  },
});
