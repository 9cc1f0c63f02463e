import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { UI, control, openBrowser, pathOf, until, type Browser } from './lib/harness';

let b: Browser;
beforeAll(async () => {
  b = await openBrowser();
});
afterAll(async () => {
  await control('DELETE', '/fault');
  await b.close();
});

const sections = (page: import('playwright-core').Page) =>
  page.$$eval('[data-test=top-bar] [data-section]', (els) => els.map((e) => e.getAttribute('data-section')));

describe('frame in a plain browser', () => {
  it.each([['/'], ['/no/such/page'], ['/home']])('%s lands on the home page under /home', async (p) => {
    const page = await b.page();
    await page.goto(UI + p);
    await page.waitForSelector('[data-test=home]');
    expect(pathOf(page)).toBe('/home');
    await page.close();
  });

  it('hides the desktop-only entries and never has the shell bridge', async () => {
    const page = await b.page();
    await page.goto(UI + '/home');
    await page.waitForSelector('[data-test=home]');
    expect(await sections(page)).toEqual(['home', 'sharing', 'storage', 'server', 'media', 'community', 'gamemanager']);
    const tiles = await page.$$eval('[data-test=home] .tile', (els) => els.map((e) => e.textContent!.trim()));
    for (const hidden of ['Senkronizasyon', 'Pano', 'SSH', 'Database', 'Redis', 'Network', 'Archive', 'Sesli Sohbet']) {
      expect(tiles).not.toContain(hidden);
    }
    expect(tiles).toContain('Mail');
    expect(await page.evaluate(() => '__QUORIN_INTERNALS__' in window)).toBe(false);
    expect(await page.isVisible('[data-test=quit]')).toBe(false);
    expect(await page.isVisible('[data-test=download-app]')).toBe(true);
    await page.close();
  });

  it('sends a desktop-only path home, even with a switch-off message set', async () => {
    await control('POST', '/modules', { body: { disabled: ['/server/mail'], message: 'Bakımda' } });
    const page = await b.page();
    await page.goto(UI + '/storage/clipboard');
    await page.waitForSelector('[data-test=home]');
    expect(pathOf(page)).toBe('/home');
    await control('POST', '/modules', { body: [] });
    await page.close();
  });

  it('selects the section of the path and shows placeholders with their title', async () => {
    const page = await b.page();
    await page.goto(UI + '/media/watch-party/AB12');
    await page.waitForSelector('[data-test=wp-room]');
    expect(await page.getAttribute('[data-test=top-bar] .top__sec--on', 'data-section')).toBe('media');
    await page.click('[data-section=server]');
    await until(() => pathOf(page) === '/server/mail', 'first entry of the section');
    await page.waitForSelector('[data-test=mail]');
    await page.goto(UI + '/profile');
    await page.waitForSelector('[data-test=profile]');
    expect(await page.getAttribute('[data-test=top-bar] .top__sec--on', 'data-section')).toBe('home');
    await page.close();
  });

  it('keeps a switched page instance alive per path', async () => {
    const page = await b.page();
    await page.goto(UI + '/storage/files');
    await page.waitForSelector('[data-test=storage-signed-out]');
    await page.evaluate(() => ((document.querySelector('[data-test=storage-signed-out]') as any).__mark = 'kept'));
    await page.click('[data-path="/storage/notes"]');
    await until(() => pathOf(page) === '/storage/notes', 'notes');
    await page.click('[data-path="/storage/files"]');
    await until(() => pathOf(page) === '/storage/files', 'files again');
    expect(await page.evaluate(() => (document.querySelector('[data-test=storage-signed-out]') as any).__mark)).toBe('kept');
    await page.close();
  });

  it('page search finds pages after Turkish folding', async () => {
    const page = await b.page();
    await page.goto(UI + '/home');
    await page.waitForSelector('[data-test=home]');
    await page.keyboard.press('Control+K');
    await page.keyboard.type('paylas');
    await page.waitForSelector('[data-test=search-hit]');
    const hits = await page.$$eval('[data-test=search-hit] .search__label', (els) => els.map((e) => e.textContent));
    expect(hits).toEqual(['Dosya Paylaşım', 'Benimle Paylaşılanlar']);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await until(() => pathOf(page) === '/storage/shared', 'chosen hit');
    await page.close();
  });
});

describe('layouts', () => {
  it.each([
    [640, 'narrow'],
    [641, 'wide'],
  ])('at %i px the %s layout shows', async (width, layout) => {
    const page = await b.page(width, 800);
    await page.goto(UI + '/home');
    await page.waitForSelector(`[data-layout=${layout}]`);
    expect(await page.isVisible('[data-test=top-bar]')).toBe(layout === 'wide');
    expect(await page.isVisible('[data-test=side-rail]')).toBe(layout === 'wide');
    expect(await page.isVisible('[data-test=mobile-nav]')).toBe(layout === 'narrow');
    await page.close();
  });

  it('switches at once when the window crosses 640 px, and the sheet navigates', async () => {
    const page = await b.page(900, 800);
    await page.goto(UI + '/home');
    await page.waitForSelector('[data-layout=wide]');
    await page.setViewportSize({ width: 600, height: 800 });
    await page.waitForSelector('[data-layout=narrow]');
    await page.click('[data-test=more]');
    await page.click('[data-test=sheet] [data-section=server]');
    await page.click('[data-test=sheet] [data-path="/server/mail"]');
    await until(() => pathOf(page) === '/server/mail', 'entry from the sheet');
    expect(await page.isVisible('[data-test=sheet]')).toBe(false);
    await page.close();
  });
});

describe('connectivity', () => {
  it('the offline bar follows the network and the service', async () => {
    await control('POST', '/account', { username: 'conn1' });
    const page = await b.page();
    await page.goto(UI + '/login');
    await page.fill('[data-test=username]', 'conn1');
    await page.fill('[data-test=password]', 'secret123');
    await page.click('[data-test=submit]');
    await page.waitForSelector('[data-test=home]');
    await until(async () => !(await page.isVisible('[data-test=conn-badge]')), 'hub connected');
    expect(await page.isVisible('[data-test=offline-bar]')).toBe(false);

    await b.context.setOffline(true);
    await page.waitForSelector('[data-test=offline-bar]');
    expect(await page.textContent('[data-test=offline-bar]')).toContain('Ağ bağlantısı yok');
    await b.context.setOffline(false);
    await page.waitForSelector('[data-test=offline-bar]', { state: 'detached' });

    // The service goes away: REST calls find nobody there.
    await control('POST', '/fault', { prefix: '/api/', drop: true, times: 1000 });
    await page.fill('[data-test=page-search]', 'rapor');
    await page.waitForSelector('[data-test=offline-bar]');
    expect(await page.textContent('[data-test=offline-bar]')).toContain('Sunucuya ulaşılamıyor');
    expect(await page.textContent('[data-test=conn-badge]')).toContain('Çevrimdışı');
    // ...and comes back: the next answer, whatever its status, clears it.
    await control('DELETE', '/fault');
    await page.fill('[data-test=page-search]', 'rapor2');
    await page.waitForSelector('[data-test=offline-bar]', { state: 'detached' });
    await page.close();
  });
});
