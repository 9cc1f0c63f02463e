import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { UI, control, openBrowser, pathOf, until, type Browser } from './lib/harness';

let b: Browser;
beforeAll(async () => {
  b = await openBrowser();
});
afterAll(() => b.close());

async function signIn(page: Page, username: string, password = 'secret123') {
  await page.fill('[data-test=username]', username);
  await page.fill('[data-test=password]', password);
  await page.click('[data-test=submit]');
}
const stored = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), key);
const hubOf = (user: string) =>
  until(async () => ((await control('GET', '/hub/notifications/connections')) as { user: string | null }[]).some((c) => c.user === user), 'hub of ' + user);

describe('sign-in', () => {
  it('signs in, returns to the page it left, and signs out locally', async () => {
    await control('POST', '/account', { username: 'ayse' });
    const page = await b.page();
    await page.goto(UI + '/storage/files?folder=12');
    await page.waitForSelector('[data-test=storage-signed-out]');
    await page.click('[data-test=sign-in]');
    await page.waitForSelector('[data-test=username]');
    // the form starts where the user types first
    await until(async () => (await page.evaluate(() => document.activeElement?.getAttribute('data-test'))) === 'username', 'user name focused');
    await signIn(page, 'ayse', 'wrong');
    expect(await page.textContent('[data-test=error]')).toBe('Kullanıcı adı veya şifre hatalı');
    await signIn(page, 'ayse');
    await until(async () => new URL(page.url()).search === '?folder=12', 'return to the left page');
    expect(pathOf(page)).toBe('/storage/files');
    expect(await page.textContent('[data-test=user-button]')).toContain('ayse');
    await hubOf('ayse');
    expect(await stored(page, 'authToken')).toBeTruthy();

    await page.click('[data-test=sign-out]');
    await until(() => pathOf(page) === '/home', 'home after sign-out');
    expect(await page.isVisible('[data-test=sign-in]')).toBe(true);
    expect(await stored(page, 'authToken')).toBeNull();
    await page.close();
  });

  it('two-factor with "trust this device" skips the code next time', async () => {
    await control('POST', '/account', { username: 'mert', twoFactor: true, code: '654321' });
    const page = await b.page();
    await page.goto(UI + '/login');
    await signIn(page, 'mert');
    await page.waitForSelector('[data-test=code]');
    expect(page.url()).toBe(UI + '/verify?method=2fa');
    await page.fill('[data-test=code]', '111111');
    await page.click('[data-test=submit]');
    await page.waitForSelector('[data-test=error]');
    expect(await page.textContent('[data-test=error]')).toBe('Kod hatalı');
    // the fresh pending token of the refusal lets the user try again
    await page.fill('[data-test=code]', ' 654321 ');
    await page.check('[data-test=trust]');
    await page.click('[data-test=submit]');
    await until(() => pathOf(page) === '/home', 'signed in');
    const trust = await stored(page, 'trustToken');
    expect(trust).toBeTruthy();

    await page.click('[data-test=sign-out]');
    await until(async () => (await stored(page, 'authToken')) === null, 'signed out');
    expect(await stored(page, 'trustToken')).toBe(trust);
    await control('DELETE', '/log');
    await page.goto(UI + '/login');
    await signIn(page, 'mert');
    await until(() => pathOf(page) === '/home', 'signed in without a code');
    const login = ((await control('GET', '/log')) as { path: string; body: string }[]).find((r) => r.path === '/api/auth/login')!;
    expect(JSON.parse(login.body).trustToken).toBe(trust);
    await page.click('[data-test=sign-out]');
    await page.close();
  });

  it('a frozen session is locked and recovers when thawed; a plain 401 signs out', async () => {
    await control('POST', '/account', { username: 'deniz' });
    const page = await b.page();
    await page.goto(UI + '/login');
    await signIn(page, 'deniz');
    await until(() => pathOf(page) === '/home', 'signed in');
    await control('POST', '/account/freeze', { username: 'deniz', reason: 'session_frozen' });
    await page.reload();
    await page.waitForSelector('[data-test=locked]');
    expect(pathOf(page)).toBe('/locked');
    expect(await page.textContent('.auth__title')).toBe('Bu cihaz donduruldu');
    await page.click('[data-test=retry]');
    await page.waitForSelector('[data-test=locked]');
    await control('POST', '/account/freeze', { username: 'deniz', reason: null });
    await page.click('[data-test=retry]');
    await until(() => pathOf(page) === '/home', 'unlocked');
    expect(await stored(page, 'authToken')).toBeTruthy();

    // the token is refused: the next authenticated call signs out and opens /login
    await control('POST', '/fault', { prefix: '/api/storage/search', status: 401, body: { error: 'Oturum geçersiz' } });
    await page.fill('[data-test=page-search]', 'rapor');
    await until(() => pathOf(page) === '/login', 'login after 401');
    expect(await stored(page, 'authToken')).toBeNull();
    await control('DELETE', '/fault');
    await page.close();
  });
});

describe('notifications', () => {
  it('a hub notification shows as a toast and in the panel; read, delete and clear reach the service', async () => {
    await control('POST', '/account', { username: 'can' });
    await control('POST', '/notifications', { user: 'can', type: 'file_share', title: 'Eski', message: 'önceki' });
    const page = await b.page();
    await page.goto(UI + '/login');
    await signIn(page, 'can');
    await until(() => pathOf(page) === '/home', 'signed in');
    await page.waitForSelector('[data-test=bell-badge]');
    expect(await page.textContent('[data-test=bell-badge]')).toBe('1');
    await hubOf('can');

    await control('POST', '/notifications', { user: 'can', type: 'reminder', title: '', message: 'Toplantı', push: true });
    await page.waitForSelector('[data-test=toast]');
    expect(await page.textContent('[data-test=toast] .toast__title')).toBe('Hatırlatıcı');
    expect(await page.textContent('[data-test=bell-badge]')).toBe('2');

    await page.click('[data-test=bell]');
    await page.waitForSelector('[data-test=notifications-panel]');
    expect(await page.$$eval('[data-test=notification] .np__ititle', (els) => els.map((e) => e.textContent))).toEqual(['Hatırlatıcı', 'Eski']);
    expect(await page.isVisible('[data-test=bell-badge]')).toBe(false);
    await until(async () => ((await control('GET', '/log')) as { path: string }[]).some((r) => r.path === '/api/notifications/read-all'), 'read-all');

    await page.click('[data-test=notification] >> nth=0');
    await until(() => pathOf(page) === '/storage/notes', 'reminder opens the notes');
    await page.click('[data-test=bell]');
    await page.click('[data-test=clear]');
    expect(await page.textContent('[data-test=notifications-panel]')).toContain('Henüz bildirim yok.');
    await until(async () => ((await control('GET', '/log')) as { method: string; path: string }[]).some((r) => r.method === 'DELETE' && r.path === '/api/notifications'), 'clear');
    await page.click('[data-test=pop-layer]');
    await page.click('[data-test=sign-out]');
    await page.close();
  });
});
