// The notifications hub against a service that floods or flaps: what one
// message can cost the window, and how often a dying connection is retried.
import { readFileSync, readdirSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { freshAccount, hubOf, signedIn } from './lib/accounts';
import { control, until, type Browser, openBrowser } from './lib/harness';

let b: Browser;
beforeAll(async () => {
  b = await openBrowser();
});
afterAll(() => b.close());

// The resident memory of the browser's processes: the one started on the
// profile and everything under it.
function windowRss(profile: string): number {
  const parent = new Map<number, number>();
  const roots: number[] = [];
  for (const e of readdirSync('/proc')) {
    const pid = Number(e);
    if (!pid) continue;
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      parent.set(pid, Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(profile)) roots.push(pid);
    } catch {
      // ended meanwhile
    }
  }
  const inWindow = (pid: number): boolean => {
    for (let p: number | undefined = pid; p && p > 1; p = parent.get(p)) if (roots.includes(p)) return true;
    return false;
  };
  let kb = 0;
  for (const pid of parent.keys()) {
    if (!inWindow(pid)) continue;
    try {
      kb += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
    } catch {
      // ended meanwhile
    }
  }
  return kb * 1024;
}

const push = (user: string, target: string, ...args: unknown[]) => control('POST', '/hub/notifications/push', { user, target, args });
const toastTexts = (page: Page) => page.$$eval('[data-test=toast] .toast__msg', (els) => els.map((e) => e.textContent ?? ''));
const MiB = 1 << 20;

describe('hub messages', () => {
  // A message over the bound never reaches the page; one under it is kept and drawn cut.
  const CASES = [
    { what: 'a 16 MiB toast is dropped', size: 16 * MiB, shown: false },
    { what: 'a 200 KB toast is shown cut', size: 200_000, shown: true },
  ];
  it.each(CASES)('$what', async ({ size, shown }) => {
    const user = await freshAccount('hubbig');
    const page = await signedIn(b, user, '/home');
    await hubOf(user);
    // the page's longest pause between timer beats
    await page.evaluate(() => {
      const w = window as unknown as { __gap: number };
      w.__gap = 0;
      let last = performance.now();
      setInterval(() => {
        const now = performance.now();
        w.__gap = Math.max(w.__gap, now - last);
        last = now;
      }, 20);
    });
    const before = windowRss(b.profile);
    let peak = before;
    const sampler = setInterval(() => (peak = Math.max(peak, windowRss(b.profile))), 100);
    try {
      await push(user, 'ReceiveToast', { type: 'info', message: 'BIG' + 'x'.repeat(size) });
      await push(user, 'ReceiveToast', { type: 'info', message: 'sonra' });
      await until(async () => (await toastTexts(page)).includes('sonra'), 'the next toast', 90_000);
    } finally {
      clearInterval(sampler);
    }
    const texts = await toastTexts(page);
    const big = texts.filter((t) => t.startsWith('BIG'));
    expect(big).toHaveLength(shown ? 1 : 0);
    // what the toast draws is what its two lines can show, and the panel keeps no more
    for (const t of big) expect(t.length).toBeLessThanOrEqual(2001);
    const kept = await page.evaluate(() => document.body.innerText.length);
    expect(kept).toBeLessThan(20_000);
    const gap = await page.evaluate(() => (window as unknown as { __gap: number }).__gap);
    console.log(`hub message of ${size} B: window +${((peak - before) / MiB).toFixed(0)} MiB at peak, longest pause ${gap.toFixed(0)} ms`);
    // the fault's own symptom, with a wide margin: gigabytes before
    expect(peak - before).toBeLessThan(512 * MiB);
    await page.close();
  });
});

describe('hub reconnection', () => {
  it('a hub that drops every connection after its handshake is retried with growing pauses', async () => {
    const user = await freshAccount('hubflap');
    const page = await signedIn(b, user, '/home');
    await hubOf(user);
    await control('DELETE', '/log');
    const start = ((await control('GET', '/hub/notifications/stats')) as { upgrades: number }).upgrades;
    await control('POST', '/hub/notifications/flap', { on: true });
    try {
      await control('POST', '/hub/notifications/drop', { user });
      // a bounded window: the page's pauses are 0, 2, 5, 10 s with a quarter of jitter
      await new Promise((r) => setTimeout(r, 15_000));
      const upgrades = ((await control('GET', '/hub/notifications/stats')) as { upgrades: number }).upgrades - start;
      const fetches = ((await control('GET', '/log')) as { method: string; path: string }[])
        .filter((r) => r.method === 'GET' && r.path === '/api/notifications').length;
      console.log(`flapping hub: ${upgrades} connections and ${fetches} notification fetches in 15 s`);
      expect(upgrades).toBeGreaterThan(0);
      expect(upgrades).toBeLessThanOrEqual(6);
      expect(fetches).toBeLessThanOrEqual(upgrades);
    } finally {
      await control('POST', '/hub/notifications/flap', { on: false });
    }
    // a service that holds the connection again gets it back
    await until(async () => {
      const conns = (await control('GET', '/hub/notifications/connections')) as { user: string | null; at: number }[];
      return conns.some((c) => c.user === user && Date.now() - c.at > 1000);
    }, 'a connection that stays', 60_000);
    await page.close();
  });
});
