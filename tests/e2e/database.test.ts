// The database page's saved profiles against the fake service, with the fake shell bridge.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { control, until } from './lib/harness';
import { type Guarded, pageSuite, shellPage } from './lib/pages';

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
    await flashIs(page, 'SQL Server desteği yakında');
    expect(await page.isVisible('[data-test=db-bar]')).toBe(false);
    expect(bridge.callsOf('db_connect')[0].args).toMatchObject({ dbType: 'sqlserver', port: 1433, password: null });
    await page.close();
  });
});

