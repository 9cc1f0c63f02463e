// Starts the fake service on loopback for the suites that talk to it; its
// origin becomes the interface's service origin for the test run.
import { spawn, type ChildProcess } from 'node:child_process';
import { createInterface } from 'node:readline';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

let child: ChildProcess | null = null;

export async function setup() {
  const main = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../tests/fake-service/main.js');
  child = spawn(process.execPath, [main, '--test', '--port', '0'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const line: string = await new Promise((resolve, reject) => {
    const rl = createInterface({ input: child!.stdout! });
    rl.once('line', resolve);
    child!.once('exit', (c) => reject(new Error(`fake service exited with ${c}`)));
  });
  const { port } = JSON.parse(line);
  process.env.VITE_SERVICE_ORIGIN = `http://127.0.0.1:${port}`;
  process.env.QUORIN_FAKE_SERVICE = `http://127.0.0.1:${port}`;
}

export async function teardown() {
  if (!child) return;
  const c = child;
  child = null;
  await new Promise<void>((resolve) => {
    c.once('exit', () => resolve());
    c.kill('SIGTERM');
  });
}
