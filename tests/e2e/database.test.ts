// The database page's saved profiles against the fake service, with the fake shell bridge.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { control, until } from './lib/harness';
import { browserPage, type Guarded, jobLabels, pageSuite, shellPage, shot } from './lib/pages';

let b: Guarded;
const newBridge = pageSuite((x) => (b = x));
const flash = (page: Page) => page.textContent('[data-test=flash]').catch(() => '');
const flashIs = (page: Page, t: string) => until(async () => (await flash(page)) === t, t);

describe('database profiles (fake bridge)', () => {
  it('saves without a password, colours by host, deletes, and reports a refused delete', async () => {
    await control('DELETE', '/connections');
    const bridge = newBridge();
    const page = await shellPage(b, bridge, '/server/database');
    await page.waitForSelector('text=Kayıtlı bağlantı yok.');
    await page.click('[data-test=f-save]');
    expect(await flash(page)).toBe('Host, veritabanı ve kullanıcı gerekli');
    await page.selectOption('[data-test=f-kind]', 'mysql');
    expect(await page.inputValue('[data-test=f-port]')).toBe('3306');
    await page.fill('[data-test=f-host]', 'db.local');
    await page.fill('[data-test=f-db]', 'shop');
    await page.fill('[data-test=f-user]', 'ali');
    await page.fill('[data-test=f-port]', '');
    await page.click('[data-test=f-save]');
    await flashIs(page, 'Bağlantı kaydedildi');
    expect((await control('GET', '/connections/bodies')).at(-1)).toEqual({
      type: 'database', name: 'shop@db.local', connectionData: { dbType: 'mysql', host: 'db.local', port: 3306, database: 'shop', username: 'ali' },
    });
    await page.waitForSelector('[data-test=db-saved]');
    await page.click('[data-test=swatch]');
    await page.click('[data-test=palette] [data-colour="#34D399"]');
    await page.reload();
    await page.waitForSelector('[data-test=db-saved]');
    expect(await page.$eval('[data-test=db-saved]', (e) => getComputedStyle(e).borderLeftColor)).toBe('rgb(52, 211, 153)');
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem('sshHostColors')))!)).toMatchObject({ 'db.local': '#34D399' });
    await control('POST', '/fault', { method: 'DELETE', prefix: '/api/connections/', status: 500 });
    await page.click('[data-test=db-saved-del]');
    expect(await page.textContent('[data-test=confirm-dialog] .q-dialog__msg')).toBe('“shop@db.local” silinsin mi?');
    await page.click('[data-test=confirm-ok]');
    await flashIs(page, 'Silinemedi');
    await page.click('[data-test=db-saved-del]');
    await page.click('[data-test=confirm-ok]');
    await page.waitForSelector('text=Kayıtlı bağlantı yok.');
    // "SQL Server (yakında)": the native refusal, and no session
    bridge.fail('db_connect', 'SQL Server desteği yakında');
    await page.selectOption('[data-test=f-kind]', 'sqlserver');
    expect(await page.inputValue('[data-test=f-port]')).toBe('1433');
    await page.fill('[data-test=f-host]', 'db.local');
    await page.fill('[data-test=f-db]', 'shop');
    await page.fill('[data-test=f-user]', 'ali');
    await page.click('[data-test=f-connect]');
    // the refusal stays under the form it is about until the form changes
    await page.waitForSelector('.dv__form [data-test=connect-error]:has-text("SQL Server desteği yakında")');
    expect(await flash(page)).not.toBe('SQL Server desteği yakında');
    expect(await page.isVisible('[data-test=db-bar]')).toBe(false);
    expect(await page.textContent('[data-test=f-kind] option[value=mysql]')).toBe('MySQL / MariaDB');
    await page.fill('[data-test=f-host]', 'db2.local');
    await page.waitForSelector('[data-test=connect-error]', { state: 'detached' });
    expect(bridge.callsOf('db_connect')[0].args).toMatchObject({ dbType: 'sqlserver', port: 1433, password: null });
    await page.close();
  });
});


describe('database page frame (fake bridge)', () => {
  it('the two notices; a database switch opens a new session, the same database nothing; 760 px shows one pane', async () => {
    const bridge = newBridge();
    const out = await shellPage(b, bridge, '/server/database', { user: null });
    expect(await out.textContent('[data-test=db-signin]')).toBe('Veritabanı için giriş yap.');
    await out.close();
    // a plain browser: the frame sends a desktop-only path home before the page shows
    const web = await browserPage(b, '/server/database');
    await web.waitForSelector('[data-test=home]');
    expect(await web.locator('[data-test=db-page]').count()).toBe(0);
    await web.close();

    bridge.answer('db_connect', null).answer('db_close', null);
    bridge.answer('db_tables', [{ schema: 'public', name: 'items' }]);
    bridge.answer('db_schemas', ['public']);
    bridge.on('db_query', (a) => (/pg_database/.test(a.sql) ? { columns: ['datname'], rows: [{ datname: 'shop' }, { datname: 'arsiv' }], affected: null, total: null } : { columns: [], rows: [], affected: null, total: null }));
    const page = await shellPage(b, bridge, '/server/database');
    await page.waitForSelector('[data-test=f-host]');
    await page.fill('[data-test=f-host]', 'db.local');
    await page.fill('[data-test=f-db]', 'shop');
    await page.fill('[data-test=f-user]', 'ali');
    await shot(page, 'database-disconnected');
    await page.click('[data-test=f-connect]');
    await page.waitForSelector('[data-test=db-switch] option[value=arsiv]', { state: 'attached' });
    expect(await jobLabels(page)).toEqual(['Veritabanı: shop@db.local']);
    const first = bridge.callsOf('db_connect')[0].args.sessionId;

    await page.selectOption('[data-test=db-switch]', 'shop');
    expect(bridge.callsOf('db_connect')).toHaveLength(1);
    await page.selectOption('[data-test=db-switch]', 'arsiv');
    await until(async () => (await jobLabels(page))[0] === 'Veritabanı: arsiv@db.local', 'switched');
    expect(bridge.callsOf('db_close').map((c) => c.args)).toEqual([{ sessionId: first }]);
    const connects = bridge.callsOf('db_connect').map((c) => c.args);
    expect(connects).toHaveLength(2);
    expect(connects[1]).toMatchObject({ host: 'db.local', database: 'arsiv', username: 'ali' });
    expect(connects[1].sessionId).not.toBe(first);

    await page.setViewportSize({ width: 760, height: 800 });
    await until(async () => (await page.isVisible('[data-test=db-left]')) && !(await page.isVisible('[data-test=db-main]')), 'one pane');
    await page.click('[data-test=to-work]');
    await page.waitForSelector('[data-test=db-main]');
    expect(await page.isVisible('[data-test=db-left]')).toBe(false);
    await page.click('[data-test=to-list]');
    await page.waitForSelector('[data-test=db-left]');
    await page.setViewportSize({ width: 761, height: 800 });
    await until(async () => (await page.isVisible('[data-test=db-main]')) && (await page.isVisible('[data-test=db-left]')), 'both panes');
    await page.close();
  });
});
