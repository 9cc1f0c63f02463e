import { defineConfig } from 'vitest/config';
import { LongestFirst } from './lib/sequencer.ts';
import { workerCount } from './lib/workers.ts';

export default defineConfig({
  test: {
    include: ['*.test.ts'],
    environment: 'node',
    globalSetup: ['lib/globalSetup.ts'],
    setupFiles: ['lib/worker.ts', 'lib/unscripted.ts'],
    maxWorkers: workerCount(),
    sequence: { sequencer: LongestFirst },
    // Only a bound for a test that hangs. Its waits end on what the page
    // states and fail when the page stops moving, so this bound is no measure
    // of the page: with the machine at four times its cores and more, a page
    // test that takes half a minute alone takes several.
    testTimeout: 600_000,
    hookTimeout: 600_000,
  },
});
