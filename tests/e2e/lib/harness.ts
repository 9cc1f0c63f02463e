// One fresh Chromium profile per test file, pages on the test copy of the
// interface, and the fake service's control API.
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const UI = process.env.QUORIN_UI_URL as string;
export const SERVICE = process.env.QUORIN_FAKE_SERVICE as string;

const ARGS = [
  '--headless=new', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run', '--disable-dev-shm-usage',
];

export interface Browser {
  context: BrowserContext;
  // the profile folder, named on the command line of the browser's first process
  profile: string;
  // Addresses the guard refused; a test that leaves this non-empty has failed.
  blocked: string[];
  page(width?: number, height?: number): Promise<Page>;
  close(): Promise<void>;
}

export async function openBrowser(extraArgs: string[] = []): Promise<Browser> {
  const profile = mkdtempSync(path.join(os.tmpdir(), 'quorin-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [...ARGS, ...extraArgs],
    viewport: { width: 1280, height: 800 },
    timezoneId: 'Europe/Istanbul',
  });
  // A wait for a selector or an action ends when the page gets there; the
  // bound only catches a page that never does, and with the machine's load at
  // four times its cores half a minute is not enough.
  context.setDefaultTimeout(90_000);
  const blocked = await guardLoopback(context);
  return {
    context,
    profile,
    blocked,
    async page(width = 1280, height = 800) {
      const p = await context.newPage();
      await p.setViewportSize({ width, height });
      return p;
    },
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
      if (blocked.length) throw new Error('requests outside the machine: ' + blocked.join(', '));
    },
  };
}

// The one loopback guard of every suite: a request or WebSocket of the context
// to any host but 127.0.0.1 is aborted and recorded. Loopback traffic is not
// intercepted, so a test's own routes still see it.
const offLoopback = (u: URL) => /^(https?|wss?):$/.test(u.protocol) && u.hostname !== '127.0.0.1';

async function guardLoopback(context: BrowserContext): Promise<string[]> {
  const blocked: string[] = [];
  await context.route(offLoopback, (route) => {
    blocked.push(route.request().url());
    return route.abort('blockedbyclient');
  });
  // Routes do not see WebSockets, and Playwright's own socket routing changes
  // how pages play media; a thin check in front of the constructor refuses them.
  await context.exposeBinding('__guardBlocked', (_src, url: string) => void blocked.push(url));
  await context.addInitScript(() => {
    const Native = window.WebSocket;
    class Guarded extends Native {
      constructor(url: string | URL, protocols?: string | string[]) {
        const u = new URL(String(url), location.href);
        if (u.hostname !== '127.0.0.1') {
          (window as unknown as { __guardBlocked: (u: string) => void }).__guardBlocked(u.href);
          throw new DOMException('blocked by the test guard', 'SecurityError');
        }
        super(url, protocols);
      }
    }
    window.WebSocket = Guarded;
  });
  return blocked;
}

// The fake service's control API and the wait helper are the interface suite's.
import { until as untilWithin } from '../../../ui/src/test/service';
export { control } from '../../../ui/src/test/service';

// The wait helper with a longer bound by default: files run side by side, and
// on a loaded machine one step of a page (a download, a reload) can take more
// than ten seconds. The bound only ends a wait for what never comes.
export const until = <T>(fn: () => T | Promise<T>, what?: string, timeoutMs = 30_000): Promise<T> => untilWithin(fn, what, timeoutMs);

// A wait bounded by progress instead of time: it fails only when `fn` is still
// false and `progress()` has answered the same mark for `stallMs`. A long step
// of a page (an upload, a download, a page mounting on a loaded machine) keeps
// it going as long as the page reports it moving.
export async function untilMoving<T>(
  fn: () => T | Promise<T>,
  progress: () => unknown,
  what = 'condition',
  stallMs = 30_000,
): Promise<T> {
  let mark = JSON.stringify(await progress());
  let at = Date.now();
  for (;;) {
    const v = await fn();
    if (v) return v;
    const now = JSON.stringify(await progress());
    if (now !== mark) {
      mark = now;
      at = Date.now();
    } else if (Date.now() - at > stallMs) {
      throw new Error(`no progress towards ${what} for ${stallMs} ms (still at ${now})`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

export const pathOf = (page: Page) => new URL(page.url()).pathname;
export const fullPathOf = (page: Page) => {
  const u = new URL(page.url());
  return u.pathname + u.search;
};

