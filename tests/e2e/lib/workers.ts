// How many test files run at once: one per core this run may use (taskset
// counts), at most six, or QUORIN_E2E_WORKERS. Each worker has its own fake
// service, so files never see each other's accounts, faults or request logs;
// the real servers (PostgreSQL, MariaDB, Redis, sshd) stay shared, each file
// keeping to its own tables, databases and folders.
import os from 'node:os';

// Each worker drives a browser, often native processes and a desktop window
// beside it; on eight cores six leave room for those and the servers.
const MOST = 6;

export function workerCount(): number {
  const set = Number(process.env.QUORIN_E2E_WORKERS);
  if (Number.isInteger(set) && set > 0) return set;
  return Math.max(1, Math.min(MOST, os.availableParallelism()));
}
