// The window's processes as the window benchmarks read them from /proc.
import { readdirSync, readFileSync } from 'node:fs';

// The peak resident memory (VmHWM) of `pid`, in MiB.
export const peakMiB = (pid: number) => Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))![1]) / 1024;

// The web process the window `pid` started (its page runs there).
export const webProcess = (pid: number) => {
  const found = readdirSync('/proc').filter((d) => {
    if (!/^\d+$/.test(d)) return false;
    try {
      const st = readFileSync(`/proc/${d}/stat`, 'utf8');
      return st.includes('(WebKitWebProces') && Number(st.split(') ')[1].split(' ')[1]) === pid;
    } catch {
      return false;
    }
  });
  if (found.length !== 1) throw new Error(`the window has ${found.length} web processes`);
  return Number(found[0]);
};
