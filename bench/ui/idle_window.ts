// What an idle window costs: the test build of the application
// (tests/e2e/lib/desktop.ts) on the interface the build made, signed in to the
// fake service, with a database (PostgreSQL), a Redis and an SSH session
// opened through their pages' forms and left alone. Once the page has settled,
// the CPU time of the main process and every process under it (WebKit's web
// and network processes) is read from /proc over a span shown (the SSH page in
// front, no text field focused), half a span with the terminal focused
// (printed beside, not a row) and a span hidden (the window's own hide, as its
// close button and the tray do). Prints one line per span with the percentage
// of one core, each process's share and its threads' voluntary context
// switches (the wake-ups). Bundled and run by bench/ui/run.sh
// idle-window [seconds]; needs a built quorin-talvex-test and ui/dist, and
// the servers' variables (QUORIN_TEST_PG_*, QUORIN_TEST_REDIS_PORT,
// QUORIN_TEST_SSH_*).
import { readFileSync, readdirSync } from 'node:fs';
import os from 'node:os';
import { STALL, missing } from '../../tests/e2e/lib/desktop';
import { untilMoving } from '../../tests/e2e/lib/harness';
import { signedInWindow } from './signed_in';

const env = process.env;
const SPAN_S = Number(process.argv[2] || 60);
const TARGET = 1; // percent of one core
const HZ = 100; // USER_HZ: the unit of utime and stime in /proc/PID/stat

interface Proc {
  pid: number;
  name: string;
  ticks: number;
  wakes: Map<number, { comm: string; n: number }>; // thread id -> its name and voluntary context switches
}

// The process `pid` and every one under it: name, utime + stime, and the
// voluntary context switches of all its threads.
function tree(pid: number): Proc[] {
  const all = new Map<number, { ppid: number; name: string; ticks: number }>();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const s = readFileSync(`/proc/${d}/stat`, 'utf8');
      const f = s.slice(s.lastIndexOf(') ') + 2).split(' ');
      all.set(Number(d), { ppid: Number(f[1]), name: s.slice(s.indexOf('(') + 1, s.lastIndexOf(')')), ticks: Number(f[11]) + Number(f[12]) });
    } catch {
      // gone meanwhile
    }
  }
  const out: Proc[] = [];
  const walk = (p: number) => {
    const st = all.get(p);
    if (!st) return;
    const wakes = new Map<number, { comm: string; n: number }>();
    try {
      for (const t of readdirSync(`/proc/${p}/task`)) {
        const status = readFileSync(`/proc/${p}/task/${t}/status`, 'utf8');
        const m = /voluntary_ctxt_switches:\s+(\d+)/.exec(status);
        if (m) wakes.set(Number(t), { comm: /Name:\s+(.*)/.exec(status)?.[1] ?? '?', n: Number(m[1]) });
      }
    } catch {
      // gone meanwhile
    }
    out.push({ pid: p, name: st.name, ticks: st.ticks, wakes });
    for (const [c, s] of all) if (s.ppid === p) walk(c);
  };
  walk(pid);
  return out;
}

async function span(pid: number, seconds: number) {
  const a = tree(pid);
  const t0 = performance.now();
  await new Promise((r) => setTimeout(r, seconds * 1000));
  const b = tree(pid);
  const s = (performance.now() - t0) / 1000;
  const parts = b.map((p) => {
    const was = a.find((x) => x.pid === p.pid);
    const threads = [...p.wakes].map(([t, w]) => ({ comm: w.comm, n: w.n - (was?.wakes.get(t)?.n ?? 0) }));
    const wakes = threads.reduce((n, t) => n + t.n, 0);
    const top = threads.filter((t) => t.n / s >= 0.5).sort((a, b) => b.n - a.n).slice(0, 4);
    return { name: p.name, ticks: p.ticks - (was?.ticks ?? 0), wakes, top };
  });
  const pct = (ticks: number) => (ticks / HZ / s) * 100;
  const total = pct(parts.reduce((n, p) => n + p.ticks, 0));
  const perS = (n: number) => (n / s).toFixed(1);
  const detail = parts
    .map((p) => `${p.name} ${pct(p.ticks).toFixed(2)} %, ${perS(p.wakes)} wake-ups/s${p.top.length ? ' (' + p.top.map((t) => `${t.comm} ${perS(t.n)}`).join(', ') + ')' : ''}`)
    .join('; ');
  return { total, detail, s };
}

async function main() {
  if (missing.length) throw new Error('missing ' + missing.join(', '));
  for (const v of ['QUORIN_TEST_PG_PORT', 'QUORIN_TEST_REDIS_PORT', 'QUORIN_TEST_SSH_PORT']) if (!env[v]) throw new Error(v + ' is not set');
  // The interface the build made, pointed at this run's fake service.
  const { app, stop } = await signedInWindow('bosta');
  try {
    const form = async (page: string, fields: Record<string, string>) => {
      await app.push(page);
      for (const [k, v] of Object.entries(fields)) await app.fill(`[data-test=${k}]`, v);
      await app.click('[data-test=f-connect]');
    };
    const groups = (n: number) =>
      untilMoving(() => app.poll<boolean>(`return document.querySelectorAll('[data-test=job-group]').length === ${n}`), app.progress, `${n} sessions in the side rail`, STALL);
    await form('/server/database', { 'f-host': env.QUORIN_TEST_PG_HOST!, 'f-db': env.QUORIN_TEST_PG_DATABASE!, 'f-port': env.QUORIN_TEST_PG_PORT!, 'f-user': env.QUORIN_TEST_PG_USER!, 'f-pass': env.QUORIN_TEST_PG_PASSWORD! });
    await groups(1);
    await form('/server/redis', { 'f-host': '127.0.0.1', 'f-port': env.QUORIN_TEST_REDIS_PORT! });
    await groups(2);
    await form('/server/ssh', { 'f-host': env.QUORIN_TEST_SSH_HOST!, 'f-port': env.QUORIN_TEST_SSH_PORT!, 'f-user': env.QUORIN_TEST_SSH_USER!, 'f-pass': env.QUORIN_TEST_SSH_PASSWORD! });
    await groups(3);
    await untilMoving(() => app.poll<boolean>(`return !!document.querySelector('[data-test=ssh-pane][data-status=connected]')`), app.progress, 'the terminal connected', STALL);
    await app.settled();
    // No text field holds the keyboard (as after a click on the rail): a
    // focused one's caret blinks, which WebKit does for as long as it has the
    // focus; that case is measured apart below.
    await app.run(`document.activeElement?.blur()`);
    // Idle is what follows a while of nothing: the shell's prompt, fonts and a
    // late layout are done.
    await new Promise((r) => setTimeout(r, 12_000));
    const moving = () =>
      app.run<{ rings: number; blink: number; focus: string }>(
        `return { rings: document.querySelectorAll('.ring__spin').length, blink: document.querySelectorAll('.xterm-cursor-blink').length, focus: document.activeElement?.tagName ?? '' }`,
      );
    const atRest = (m: { rings: number; blink: number; focus: string }) => `${m.rings} turning rings, ${m.blink} blinking terminal cursors, focus on ${m.focus}`;
    const pid = app.child.pid!;
    const ok = (v: number) => (v <= TARGET ? 'ok' : 'MISSED');
    const before = await moving();
    const shown = await span(pid, SPAN_S);
    console.log(`idle window shown, 3 sessions (db, redis, ssh), ${shown.s.toFixed(0)} s: ${shown.total.toFixed(2)} % of one core (target <= ${TARGET}) ${ok(shown.total)}; load ${os.loadavg()[0].toFixed(1)}`);
    console.log(`  at rest: ${atRest(before)}; ${shown.detail}`);
    // The terminal takes the keyboard, as after a click into it: its own
    // cursor rests 10 s after the last keystroke, WebKit's caret in its input
    // field keeps blinking.
    await app.run(`document.querySelector('[data-test=ssh-pane] textarea')?.focus()`);
    await new Promise((r) => setTimeout(r, 12_000));
    const typing = await moving();
    const focused = await span(pid, SPAN_S / 2);
    console.log(`  with the terminal focused, ${focused.s.toFixed(0)} s: ${focused.total.toFixed(2)} % of one core (${atRest(typing)}); ${focused.detail}; load ${os.loadavg()[0].toFixed(1)}`);
    await app.run(`await window.__QUORIN_INTERNALS__.invoke('plugin:window|hide', { label: 'main' })`);
    if (await app.run<boolean>(`return await window.__QUORIN_INTERNALS__.invoke('plugin:window|is_visible', { label: 'main' })`)) throw new Error('the window did not hide');
    await new Promise((r) => setTimeout(r, 2000));
    const seen = await app.run<string>('return document.visibilityState');
    const hidden = await span(pid, SPAN_S);
    const load2 = os.loadavg()[0];
    console.log(`idle window hidden (the page sees "${seen}"), 3 sessions (db, redis, ssh), ${hidden.s.toFixed(0)} s: ${hidden.total.toFixed(2)} % of one core (target <= ${TARGET}) ${ok(hidden.total)}; load ${load2.toFixed(1)}`);
    console.log(`  ${hidden.detail}`);
    const still = await app.run<number>(`return document.querySelectorAll('[data-test=job-group]').length`);
    if (still !== 3) throw new Error(`${still} sessions left in the side rail after the idle spans`);
  } finally {
    await stop();
  }
}

await main();
