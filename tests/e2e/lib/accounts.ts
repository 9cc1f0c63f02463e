// Accounts on the fake service and signed-in pages for them.
import type { Page } from 'playwright-core';
import { SERVICE, UI, control, until, type Browser } from './harness';

export async function makeAccount(username: string, opts: Record<string, unknown> = {}) {
  return (await control('POST', '/account', { username, ...opts })) as { id: number; username: string };
}

export async function tokenFor(username: string, password = 'secret123', device = 'Chromium · Linux'): Promise<string> {
  const res = await fetch(SERVICE + '/api/auth/login', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ username, password, deviceName: device, platform: 'web' }),
  });
  const j = (await res.json()) as { token?: string };
  if (!j.token) throw new Error('no token for ' + username);
  return j.token;
}

// A page of `b` signed in as `username`, opened on `path`.
export async function signedIn(b: Browser, username: string, path: string, width?: number, height?: number): Promise<Page> {
  const token = await tokenFor(username);
  const page = await b.page(width, height);
  await page.goto(UI + '/home');
  await page.evaluate((t) => localStorage.setItem('authToken', t), token);
  await page.goto(UI + path);
  await page.waitForSelector('[data-test=user-button], [data-test=nav-friends]');
  return page;
}

export const hubOf = (user: string) =>
  until(async () => ((await control('GET', '/hub/notifications/connections')) as { user: string | null }[]).some((c) => c.user === user), 'hub of ' + user);

// A new account whose name no other test of the run uses.
let made = 0;
export async function freshAccount(prefix: string): Promise<string> {
  const name = `${prefix}${Date.now().toString(36)}${++made}`;
  await makeAccount(name);
  return name;
}
