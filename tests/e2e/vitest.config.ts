import { defineConfig } from 'vitest/config';
import { LongestFirst } from './lib/sequencer.ts';
import { workerCount } from './lib/workers.ts';

export default defineConfig({
  test: {
    include: ['*.test.ts'],
    environment: 'node',
    globalSetup: ['lib/globalSetup.ts'],
    setupFiles: ['lib/worker.ts'],
    maxWorkers: workerCount(),
    sequence: { sequencer: LongestFirst },
    testTimeout: 60_000,
    hookTimeout: 120_000,
  },
});
