// Runs in each test file's worker before the file is loaded: this worker's own
// fake service becomes the service origin of the code under test.
const origins = (process.env.QUORIN_FAKE_SERVICES || '').split(' ').filter(Boolean);
const own = origins[(Number(process.env.VITEST_POOL_ID) || 1) - 1];
if (!own) throw new Error(`no fake service for worker ${process.env.VITEST_POOL_ID} of ${origins.length}`);
process.env.VITE_SERVICE_ORIGIN = own;
process.env.QUORIN_FAKE_SERVICE = own;
export {};
