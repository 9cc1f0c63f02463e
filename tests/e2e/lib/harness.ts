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

const LOOPBACK = new Set(['127.0.0.1', 'localhost', '[::1]']);

export interface Browser {
  context: BrowserContext;
  offHost: string[];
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
  // Nothing leaves the machine: any other host is refused and fails the test at close.
  const offHost: string[] = [];
  await context.route(
    (u) => !LOOPBACK.has(u.hostname) && (u.protocol === 'http:' || u.protocol === 'https:' || u.protocol === 'ws:' || u.protocol === 'wss:'),
    (route) => {
      offHost.push(route.request().url());
      return route.abort('blockedbyclient');
    },
  );
  return {
    context,
    offHost,
    async page(width = 1280, height = 800) {
      const p = await context.newPage();
      await p.setViewportSize({ width, height });
      return p;
    },
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
      if (offHost.length) throw new Error('requests outside the machine: ' + offHost.join(', '));
    },
  };
}

// The fake service's control API and the wait helper are the interface suite's.
export { control, until } from '../../../ui/src/test/service';

export const pathOf = (page: Page) => new URL(page.url()).pathname;
export const fullPathOf = (page: Page) => {
  const u = new URL(page.url());
  return u.pathname + u.search;
};

