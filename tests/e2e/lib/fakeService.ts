// Starting tests/fake-service/main.js as a child: resolves with the line it
// prints once listening ({"port": N, "voiceUdpPort": N, ...}). A service that
// ends first (a port that is taken, which it names) fails the start at once
// with its own messages, instead of leaving the caller waiting for a line.
import { spawn, type ChildProcess } from 'node:child_process';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const MAIN = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../fake-service/main.js');

export type Started = { child: ChildProcess; info: { port: number; voiceUdpPort?: number } & Record<string, unknown>; stderr: string[] };

// `stdin` 'pipe' keeps a --test service alive until this process ends; `echo`
// passes its messages on to this process's standard error as they come.
export function spawnService(args: string[], { stdin = 'pipe', echo = true }: { stdin?: 'pipe' | 'ignore'; echo?: boolean } = {}): Promise<Started> {
  const child = spawn(process.execPath, [MAIN, ...args], { stdio: [stdin, 'pipe', 'pipe'] });
  const stderr: string[] = [];
  createInterface({ input: child.stderr! }).on('line', (l) => {
    stderr.push(l);
    if (echo) process.stderr.write(l + '\n');
  });
  return new Promise((resolve, reject) => {
    createInterface({ input: child.stdout! }).once('line', (line) => resolve({ child, info: JSON.parse(line), stderr }));
    // 'close' comes after the child's last messages: they go into the error
    child.once('close', (c, sig) => reject(new Error(`fake service ${args.join(' ')} exited with ${c ?? sig}: ${stderr.join('\n')}`)));
  });
}
