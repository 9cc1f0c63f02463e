// How many test files run at once: one per core this run may use (taskset
// counts), at most four, or QUORIN_E2E_WORKERS. Each worker has its own fake
// service, so files never see each other's accounts, faults or request logs.
import os from 'node:os';

export function workerCount(): number {
  const set = Number(process.env.QUORIN_E2E_WORKERS);
  if (Number.isInteger(set) && set > 0) return set;
  return Math.max(1, Math.min(4, os.availableParallelism()));
}
