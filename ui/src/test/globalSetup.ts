// Starts the fake service on loopback for the suites that talk to it, one per
// worker (files run side by side and must not see each other's faults, logs or
// accounts); src/test/worker.ts gives each worker its own origin, which is
// the interface's service origin for that worker's files.
import { spawn, type ChildProcess } from 'node:child_process';
import { createInterface } from 'node:readline';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { workerCount } from './workers';

const children: ChildProcess[] = [];

async function start(main: string): Promise<string> {
  const child = spawn(process.execPath, [main, '--test', '--port', '0'], { stdio: ['pipe', 'pipe', 'inherit'] });
  children.push(child);
  const line: string = await new Promise((resolve, reject) => {
    const rl = createInterface({ input: child.stdout! });
    rl.once('line', resolve);
    child.once('exit', (c) => reject(new Error(`fake service exited with ${c}`)));
  });
  return `http://127.0.0.1:${JSON.parse(line).port}`;
}

export async function setup() {
  const main = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../tests/fake-service/main.js');
  const origins = await Promise.all(Array.from({ length: workerCount() }, () => start(main)));
  process.env.QUORIN_FAKE_SERVICES = origins.join(' ');
}

export async function teardown() {
  const all = children.splice(0);
  await Promise.all(
    all.map(
      (c) =>
        new Promise<void>((resolve) => {
          if (c.exitCode !== null) return resolve();
          c.once('exit', () => resolve());
          c.kill('SIGTERM');
        }),
    ),
  );
}
