import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { UI, control, fullPathOf, openBrowser, pathOf, until, type Browser } from './lib/harness';

let b: Browser;
beforeAll(async () => {
  b = await openBrowser();
});
afterEach(() => control('POST', '/modules', { body: [] }));
afterAll(() => b.close());

const sections = (page: import('playwright-core').Page) =>
  page.$$eval('[data-test=top-bar] [data-section]', (els) => els.map((e) => e.getAttribute('data-section')));
const anonymousHub = () =>
  until(async () => ((await control('GET', '/hub/notifications/connections')) as { user: string | null }[]).some((c) => c.user === null), 'hub');

describe('module switch-off', () => {
  it('array form: the section disappears and its page goes home', async () => {
    await control('POST', '/modules', { body: ['server', ' home '] });
    const page = await b.page();
    await page.goto(UI + '/server/mail');
    await until(() => pathOf(page) === '/home', 'redirect home');
    expect(await sections(page)).not.toContain('server');
    // the cached list rules the next start at once
    await page.goto(UI + '/server/mail');
    await page.waitForSelector('[data-test=home]');
    expect(pathOf(page)).toBe('/home');
    await page.close();
  });

  it('object form with a message: the page explains, and recovers when the list changes', async () => {
    await control('POST', '/modules', { body: { disabled: ['/server/mail'], message: 'Bakım var', updatedAt: '2026-05-01T09:30:00Z' } });
    const page = await b.page();
    // The list cached by an earlier start rules first; let this start fetch the new one.
    await page.goto(UI + '/home');
    await until(() => page.evaluate(() => (localStorage.getItem('modules.cache') || '').includes('Bakım var')), 'cache');
    await page.goto(UI + '/server/mail');
    await page.waitForSelector('[data-test=module-disabled]');
    expect(fullPathOf(page)).toBe('/disabled?from=/server/mail');
    expect(await page.textContent('[data-test=module-disabled] h2')).toBe('Sunucu — Mail');
    expect(await page.textContent('[data-test=module-disabled] .off__msg')).toBe('Bakım var');
    expect(await page.textContent('[data-test=module-disabled] .off__when')).toContain('01.05.2026');

    await control('POST', '/modules', { body: { disabled: [] } });
    await page.click('text=Tekrar Kontrol Et');
    await until(() => pathOf(page) === '/server/mail', 'back to the module');
    await page.close();
  });

  it('object form with a blank message goes home', async () => {
    await control('POST', '/modules', { body: { disabled: ['media'], message: '   ' } });
    const page = await b.page();
    await page.goto(UI + '/media/watch-party/AB12');
    await until(() => pathOf(page) === '/home', 'home');
    await page.close();
  });

  it('a hub push switches the open page off and back on', async () => {
    const page = await b.page();
    await page.goto(UI + '/server/mail');
    await page.waitForSelector('[data-test=mail]');
    await anonymousHub();
    await control('POST', '/hub/notifications/push', { user: null, target: 'ModulesChanged', args: [{ disabled: ['/server/mail'], message: 'Kapalı' }] });
    await page.waitForSelector('[data-test=module-disabled]');
    expect(fullPathOf(page)).toBe('/disabled?from=/server/mail');
    await control('POST', '/hub/notifications/push', { user: null, target: 'ModulesChanged', args: [['storage']] });
    await until(() => pathOf(page) === '/server/mail', 'module back');
    expect(await sections(page)).not.toContain('storage');
    // a push of the wrong shape is ignored
    await control('POST', '/hub/notifications/push', { user: null, target: 'ModulesChanged', args: [{ disabled: 'server' }] });
    await page.click('[data-section=server]');
    expect(pathOf(page)).toBe('/server/mail');
    await page.close();
  });
});
