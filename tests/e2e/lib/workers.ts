// How many test files run at once: QUORIN_E2E_WORKERS, one by default. Each
// worker has its own fake service, so files never see each other's accounts,
// faults or request logs; the real servers (PostgreSQL, MariaDB, Redis, sshd)
// stay shared, each file keeping to its own tables, databases and folders.
export function workerCount(): number {
  const set = Number(process.env.QUORIN_E2E_WORKERS);
  return Number.isInteger(set) && set > 0 ? set : 1;
}
