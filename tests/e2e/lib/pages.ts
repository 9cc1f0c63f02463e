// Helpers for the page suites: a guarded browser, the app in shell mode through
// a bridge, router navigation and the side rail's activities.
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, expect } from 'vitest';
import { Bridge, FRESH, tokenFor } from './bridge';
import { SERVICE, UI, control, openBrowser, until, type Browser } from './harness';

// Every browser of the harness is guarded; the names stay for the suites that use them.
export type Guarded = Browser;
export const openGuarded = openBrowser;

let users = 0;
export const freshUser = (prefix: string) => `${prefix}${Date.now().toString(36)}${++users}`;

// A page in shell mode: the bridge installed, signed in unless told otherwise.
export async function shellPage(b: Browser, bridge: Bridge, path: string, opts: { user?: string | null; width?: number; height?: number } = {}) {
  if (opts.user !== null) bridge.signIn(await tokenFor(SERVICE, opts.user ?? freshUser('u')));
  const page = await b.page(opts.width ?? 1280, opts.height ?? 800);
  await bridge.attach(page);
  await page.goto(UI + path);
  return page;
}

// A page in a plain browser, signed in through local storage unless user is null.
export async function browserPage(b: Browser, path: string, opts: { user?: string | null } = {}) {
  const page = await b.page();
  if (opts.user !== null) {
    const token = await tokenFor(SERVICE, opts.user ?? freshUser('w'));
    await page.addInitScript((t) => {
      if (!sessionStorage.getItem('__seeded')) {
        localStorage.setItem('authToken', t);
        sessionStorage.setItem('__seeded', '1');
      }
    }, token);
  }
  await page.goto(UI + path);
  return page;
}

export const navigate = (page: Page, path: string) =>
  page.evaluate((p) => (document.querySelector('#app') as any).__vue_app__.config.globalProperties.$router.push(p), path);

// Visits enough other pages to push a page out of the 30-page cache.
export async function pushOutOfCache(page: Page) {
  for (let i = 0; i < 31; i++) await navigate(page, `/profile/cache${i}`);
}

export const jobLabels = (page: Page) =>
  page.$$eval('[data-test=job-group] .job__btn', (els) => els.map((e) => e.getAttribute('aria-label')));
export async function cancelJob(page: Page, label: string) {
  const group = `[data-test=job-group]:has(.job__btn[aria-label="${label}"])`;
  await page.hover(group);
  await page.click(group + ' .job__close', { force: true });
}

// Drags the assistant's pill to the window edge, as a user does when it covers
// a page's own buttons at the bottom right.
export async function dockAssistant(page: Page) {
  const fab = page.locator('[data-test=assistant-fab]');
  if (!(await fab.count())) return;
  const box = (await fab.boundingBox())!;
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + 10, y);
  await page.mouse.down();
  await page.mouse.move(box.x + 40, y, { steps: 4 });
  await page.mouse.move(box.x + 70, y, { steps: 4 });
  await page.mouse.up();
  await page.locator('[data-test=assistant-tab]').waitFor();
}

export const texts = (page: Page, sel: string) => page.$$eval(sel, (els) => els.map((e) => (e.textContent ?? '').trim()));

export function noneBlocked(b: Guarded) {
  expect(b.blocked).toEqual([]);
}

const BROWSER_CLOSE_MS = 60_000;
async function within<T>(p: Promise<T>, ms: number, what: string): Promise<T> {
  let timer: NodeJS.Timeout | undefined;
  const late = new Promise<never>((_, reject) => (timer = setTimeout(() => reject(new Error(`${what} within ${ms} ms`)), ms)));
  try {
    return await Promise.race([p, late]);
  } finally {
    clearTimeout(timer);
  }
}

// One guarded browser per suite file, handed over through `opened`; after each
// test nothing went off loopback (and the service's faults are cleared). The
// answer makes a bridge, set up by `prepare`, that is closed with the suite.
export function pageSuite(opened: (b: Guarded) => void, opts: { clearFaults?: boolean; prepare?: (x: Bridge) => void } = {}) {
  let b: Guarded;
  const bridges: Bridge[] = [];
  beforeAll(async () => {
    b = await openGuarded();
    opened(b);
  });
  afterEach(async () => {
    if (opts.clearFaults ?? true) await control('DELETE', '/fault');
    noneBlocked(b);
  });
  // Every bridge is closed and the browser too, each within its bound, even
  // when one fails; the failures are reported together, by name.
  afterAll(async () => {
    const failed: string[] = [];
    for (const x of bridges) await x.close().catch((e: Error) => failed.push(e.message));
    await within(b.close(), BROWSER_CLOSE_MS, 'the browser did not close').catch((e: Error) => failed.push(e.message));
    if (failed.length) throw new Error(failed.join('; '));
  });
  return () => {
    const x = new Bridge();
    bridges.push(x);
    opts.prepare?.(x);
    return x;
  };
}

// What the window-only pages ask when they open, answered as the window does
// on a fresh device, for suites that visit them and check their layout: no
// sync folders or devices, no earlier device of the account, no sound devices,
// and no address lookup (its service is off the machine).
export function desktopPages(x: Bridge) {
  x.answer('sync_config', FRESH.sync_config)
    .answer('sync_resume', { found: false })
    .answer('voice_devices', FRESH.voice_devices)
    .fail('net_ip_info', 'error sending request: could not resolve host', 'network');
}

// Screenshots go with the run's other output (scripts/test.sh sets QUORIN_TEST_RUN).
export async function shot(page: Page, name: string) {
  const { mkdirSync } = await import('node:fs');
  const os = await import('node:os');
  const dir = (process.env.QUORIN_TEST_RUN || os.tmpdir()) + '/screenshots';
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: `${dir}/${name}.png` });
}

// The trimmed text of the first match, or null; and a wait for a flash line's text.
export const textOf = (page: Page, sel: string) => page.evaluate((s) => document.querySelector(s)?.textContent?.trim() ?? null, sel);
export const flashIs = (page: Page, want: string, sel = '[data-test=flash]') => until(async () => (await textOf(page, sel)) === want, 'flash ' + want);
