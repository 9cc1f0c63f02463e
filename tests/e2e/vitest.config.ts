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
    // Only a bound for a test that hangs: side by side on two loaded cores a
    // page test that takes half a minute alone can take a minute or more.
    testTimeout: 180_000,
    hookTimeout: 180_000,
  },
});
