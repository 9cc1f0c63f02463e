// Runs in each test file's worker before the file is loaded: points the
// harness at this worker's own fake service and interface copy.
const lanes = JSON.parse(process.env.QUORIN_E2E_LANES || '[]') as { service: string; servicePort: number; ui: string; uiDir: string }[];
const lane = lanes[(Number(process.env.VITEST_POOL_ID) || 1) - 1];
if (!lane) throw new Error(`no fake service for worker ${process.env.VITEST_POOL_ID} of ${lanes.length}`);
process.env.QUORIN_FAKE_SERVICE = lane.service;
process.env.QUORIN_FAKE_SERVICE_PORT = String(lane.servicePort);
process.env.QUORIN_UI_URL = lane.ui;
process.env.QUORIN_UI_DIR = lane.uiDir; // the same copy, for the desktop window's suite
