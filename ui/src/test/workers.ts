// How many test files run at once: one per core this run may use (taskset
// counts), or QUORIN_UI_TEST_WORKERS.
import os from 'node:os';

export function workerCount(): number {
  const set = Number(process.env.QUORIN_UI_TEST_WORKERS);
  return Number.isInteger(set) && set > 0 ? set : Math.max(1, os.availableParallelism());
}
