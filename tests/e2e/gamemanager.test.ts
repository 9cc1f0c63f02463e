// Game projects against the fake service: the owner's project card, key and
// lists, members with a permission matrix seen from the member's side, the
// content editors, the API tester, and answers of a superseded project.
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { freshAccount, signedIn, tokenFor } from './lib/accounts';
import { SERVICE, UI, control, fullPathOf, openBrowser, until, type Browser } from './lib/harness';
import { Bridge } from './lib/bridge';
import { flashIs, jobLabels, shellPage, shot, textOf } from './lib/pages';

let b: Browser;
let other: Browser;
beforeAll(async () => {
  [b, other] = await Promise.all([openBrowser(), openBrowser()]);
  await b.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: UI });
});
afterEach(async () => {
  await control('DELETE', '/fault');
  for (const hold of ['tester', 'f8']) await control('POST', '/release', { hold });
});
afterAll(async () => {
  await Promise.all([b.close(), other.close()]);
});

// The member API as the page would call it, for setting up projects.
async function api(user: string, method: string, path: string, body?: unknown) {
  const res = await fetch(SERVICE + '/api/gamemanager' + path, {
    method,
    headers: { Authorization: 'Bearer ' + (await tokenFor(user)), 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return (await res.json()) as { data: any; error?: string };
}
const stored = async (id: number) => ((await control('GET', '/gamemanager/projects')) as any[]).find((p) => p.id === id);
const tabs = (page: Page) => page.$$eval('[data-tab]', (els) => els.map((e) => e.getAttribute('data-tab')));
const badgeOf = (page: Page, tab: string) => textOf(page, `[data-tab=${tab}] [data-test=badge]`);
const log = async () => (await control('GET', '/log')) as { method: string; path: string; body: string }[];
async function openProject(page: Page, name: string) {
  await page.click(`[data-test=project-card][data-project="${name}"]`);
  await until(async () => (await textOf(page, '[data-test=project-name]')) === name, 'project ' + name);
}

describe('owner', () => {
  it('creates a project, edits the card, shows, copies and renews the key, and keeps its lists', async () => {
    const owner = await freshAccount('gmsahip');
    const page = await signedIn(b, owner, '/gamemanager');
    await page.waitForSelector('[data-test=no-projects]');
    await shot(page, 'gamemanager-empty');
    await page.click('[data-test=new-project]');
    // the dialog takes the focus once it is mounted, after the click returns
    await until(async () => (await page.evaluate(() => document.activeElement?.getAttribute('data-test'))) === 'np-name', 'name field focused');
    expect(await page.$eval('[data-test=np-create]', (e) => (e as HTMLButtonElement).disabled)).toBe(true);
    await page.fill('[data-test=np-name]', '  Uzay  ');
    await page.fill('[data-test=np-domain]', 'oyun.example');
    await page.click('[data-test=np-create]');
    await flashIs(page, 'Proje oluşturuldu');
    const p = (await api(owner, 'GET', '/projects')).data[0];
    expect([p.name, p.domain, p.description]).toEqual(['Uzay', 'oyun.example', '']);
    expect(fullPathOf(page)).toBe(`/gamemanager?p=${p.id}`);
    expect(await textOf(page, '[data-test=role]')).toBe('sahip');
    expect(await tabs(page)).toEqual(['general', 'versions', 'errors', 'warnings', 'maintenance', 'members', 'api']);

    // the general card: an activity while changed, "Geri al" refills and ends it
    await page.fill('[data-test=g-name]', 'Uzay İmparatorluğu');
    await until(async () => (await jobLabels(page)).includes('Game Manager: proje bilgileri düzenleniyor (Uzay)'), 'general activity');
    await shot(page, 'gamemanager-general');
    await page.click('[data-test=g-reset]');
    expect(await page.inputValue('[data-test=g-name]')).toBe('Uzay');
    await until(async () => (await jobLabels(page)).length === 0, 'activity ends');
    await page.fill('[data-test=g-description]', ' Uzay oyunu ');
    await page.uncheck('[data-test=g-active]');
    await page.click('[data-test=g-save]');
    await flashIs(page, 'Proje güncellendi');
    expect(await stored(p.id)).toMatchObject({ description: 'Uzay oyunu', isActive: false });
    expect(await badgeOf(page, 'general')).toBe('PASİF');
    expect(await jobLabels(page)).toEqual([]);

    // the key: masked, shown, copied, renewed and then shown in full
    const key = (await stored(p.id)).apiKey as string;
    expect(await textOf(page, '[data-test=api-key]')).toBe(key.slice(0, 4) + '•'.repeat(24) + key.slice(-4));
    await page.click('[data-test=key-toggle]');
    expect(await textOf(page, '[data-test=api-key]')).toBe(key);
    await page.click('[data-test=key-toggle]');
    await page.click('[data-test=key-copy]');
    await flashIs(page, 'Kopyalandı');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(key);
    await page.click('[data-test=key-renew]');
    await page.click('[data-test=confirm-ok]');
    await flashIs(page, 'API anahtarı yenilendi; oyundaki anahtarı güncelle');
    const renewed = (await stored(p.id)).apiKey;
    expect(renewed).not.toBe(key);
    expect(await textOf(page, '[data-test=api-key]')).toBe(renewed);

    // languages: trimmed and lower-cased, a duplicate sends nothing and keeps the input, the last entry stays
    const langs = '[data-test=languages-card]';
    await page.fill(`${langs} [data-test=entry-input]`, 'IT ');
    await page.press(`${langs} [data-test=entry-input]`, 'Enter');
    await until(async () => (await stored(p.id)).languages.join() === 'tr,it', 'it stored');
    expect(await page.inputValue(`${langs} [data-test=entry-input]`)).toBe('');
    await until(async () => (await textOf(page, `${langs} [data-entry=it]`))?.startsWith('it · İtalyanca'), 'it chip');
    const before = (await log()).length;
    await page.fill(`${langs} [data-test=entry-input]`, 'it');
    await page.click(`${langs} [data-test=entry-add]`);
    expect(await page.inputValue(`${langs} [data-test=entry-input]`)).toBe('it');
    expect((await log()).slice(before).filter((r) => r.method === 'PUT')).toEqual([]);
    expect(await page.$(`${langs} [data-suggest=tr]`)).toBeNull();
    await page.click(`${langs} [data-entry=tr] [data-test=entry-remove]`);
    await until(async () => (await stored(p.id)).languages.join() === 'it', 'tr removed');
    await until(async () => (await page.$(`${langs} [data-test=entry-remove]`)) === null, 'last entry kept');
    const plats = '[data-test=platforms-card]';
    await page.click(`${plats} [data-suggest=ios]`);
    await until(async () => (await stored(p.id)).platforms.join() === 'android,ios', 'ios stored');
    await page.click(`${plats} [data-entry=android] [data-test=entry-remove]`);
    await until(async () => (await stored(p.id)).platforms.join() === 'ios', 'android removed');
    await page.close();
  });
});

describe('members and permissions', () => {
  it('a member with a chosen matrix sees only the permitted tabs, and the service refuses what the page still offers', async () => {
    const owner = await freshAccount('gmlider');
    const member = await freshAccount('gmuye');
    await control('POST', '/friends/befriend', { a: owner, b: member });
    const p = (await api(owner, 'POST', '/projects', { name: 'Ortak' })).data;
    const page = await signedIn(b, owner, `/gamemanager?p=${p.id}`);
    await until(async () => (await textOf(page, '[data-test=project-name]')) === 'Ortak', 'opened by p');
    await page.click('[data-tab=members]');
    await page.waitForSelector('[data-test=no-members]');
    await page.click('[data-test=add-member]');
    await until(async () => (await jobLabels(page)).includes('Game Manager: yeni üye'), 'member activity');
    await page.click('[data-test=member-save]');
    await flashIs(page, 'Bir arkadaş seç');
    await page.fill('[data-test=friend-search]', member.slice(0, 6));
    await page.click(`[data-friend="${member}"]`);
    // "Gör" off clears everything; then views of versions and errors, edit only where seen
    await page.uncheck('[data-col=view]');
    expect(await page.$$eval('[data-test=perm-table] input:checked', (els) => els.length)).toBe(0);
    await page.check('[data-key=canViewVersions]');
    await page.check('[data-key=canViewErrors]');
    await page.check('[data-col=edit]');
    await page.check('[data-key=canAddErrors]');
    const checked = await page.$$eval('[data-test=perm-table] input[data-key]:checked', (els) => els.map((e) => e.getAttribute('data-key')));
    expect(checked).toEqual(['canViewVersions', 'canEditVersions', 'canViewErrors', 'canEditErrors', 'canAddErrors']);
    expect(await page.$eval('[data-key=canEditWarnings]', (e) => (e as HTMLInputElement).disabled)).toBe(true);
    await shot(page, 'gamemanager-member-dialog');
    await page.click('[data-test=member-save]');
    await flashIs(page, 'Üye eklendi');
    expect(await textOf(page, `[data-member="${member}"] [data-test=member-sections]`)).toBe('2/6 bölüm');
    expect(await badgeOf(page, 'members')).toBe('1');
    const m = (await stored(p.id)).members[0];
    expect(m).toMatchObject({ role: 'maintainer', canViewVersions: true, canEditVersions: true, canAddErrors: true, canViewWarnings: false, canUseApiTester: false });

    const mine = await signedIn(other, member, '/gamemanager');
    await openProject(mine, 'Ortak');
    expect(await textOf(mine, '[data-test=role]')).toBe('maintainer');
    expect(await tabs(mine)).toEqual(['general', 'versions', 'errors', 'members']);
    expect(await mine.$eval('[data-test=g-name]', (e) => (e as HTMLInputElement).disabled)).toBe(true);
    expect(await mine.$('[data-test=key-renew]')).toBeNull();
    await mine.click('[data-tab=errors]');
    await mine.waitForSelector('[data-test=m-add]');
    // the owner takes the add right away; the member's page still offers it
    await api(owner, 'PUT', `/projects/${p.id}/members/${m.id}`, { ...m, canAddErrors: false });
    await mine.click('[data-test=m-add]');
    await mine.fill('[data-test=d-key]', 'E_1');
    await mine.click('[data-test=d-save]');
    await flashIs(mine, 'Bu işlem için yetkin yok');
    expect(await mine.$('[data-test=message-dialog]')).not.toBeNull();
    expect((await stored(p.id)).errors).toEqual([]);
    await mine.close();

    await page.click(`[data-member="${member}"] [data-test=member-remove]`);
    await page.click('[data-test=confirm-ok]');
    await page.waitForSelector('[data-test=no-members]');
    expect((await stored(p.id)).members).toEqual([]);
    await page.close();
  });

  it('a project of another member flashes "Proje açılamadı" over the list; a reload with a valid p reopens', async () => {
    const stranger = await freshAccount('gmyabanci');
    const owner = await freshAccount('gmkendi');
    const theirs = (await api(stranger, 'POST', '/projects', { name: 'Gizli' })).data;
    const mine = (await api(owner, 'POST', '/projects', { name: 'Benim' })).data;
    const page = await signedIn(b, owner, `/gamemanager?p=${theirs.id}`);
    await flashIs(page, 'Proje açılamadı');
    expect(await page.$('[data-project="Benim"]')).not.toBeNull();
    await page.goto(UI + `/gamemanager?p=${mine.id}`);
    await until(async () => (await textOf(page, '[data-test=project-name]')) === 'Benim', 'reopened');
    await page.close();
  });
});

describe('editors', () => {
  it('error codes and warnings, version sets for two platforms, and maintenance, with badges after each save', async () => {
    const owner = await freshAccount('gmeditor');
    const p = (await api(owner, 'POST', '/projects', { name: 'Editör', domain: 'ana.example' })).data;
    await api(owner, 'PUT', `/projects/${p.id}/languages`, { languages: ['tr', 'en'] });
    await api(owner, 'PUT', `/projects/${p.id}/platforms`, { platforms: ['android', 'ios'] });
    const page = await signedIn(b, owner, `/gamemanager?p=${p.id}`);
    await until(async () => (await textOf(page, '[data-test=project-name]')) === 'Editör', 'opened');

    // an error code: created with a title in a second language, edited, switched off, deleted
    await page.click('[data-tab=errors]');
    await page.click('[data-test=m-add]');
    await until(async () => (await jobLabels(page)).includes('Game Manager: hata mesajı düzenleniyor'), 'message activity');
    await page.fill('[data-test=d-key]', ' AUTH_FAILED ');
    await page.fill('[data-test=m-title]', 'Giriş başarısız');
    await page.selectOption('[data-test=lang-add]', 'en');
    await page.fill('[data-test=m-title]', 'Login failed');
    await page.click('[data-chip=ios]');
    await page.click('[data-test=d-save]');
    await flashIs(page, 'Kaydedildi');
    expect(await badgeOf(page, 'errors')).toBe('1');
    let err = (await stored(p.id)).errors[0];
    expect(err).toMatchObject({ code: 'AUTH_FAILED', isActive: true, platforms: ['android'], defaultLanguage: 'tr', messages: { tr: { title: 'Giriş başarısız' }, en: { title: 'Login failed' } } });
    await page.fill('[data-test=m-search]', 'login');
    await page.waitForSelector('[data-item=AUTH_FAILED]');
    await page.fill('[data-test=m-search]', 'yok');
    await until(async () => (await textOf(page, '[data-test=m-empty]')) === 'Sonuç yok.', 'no result');
    await page.fill('[data-test=m-search]', '');
    await page.click('[data-item=AUTH_FAILED] [data-test=m-toggle]');
    await until(async () => (await textOf(page, '[data-item=AUTH_FAILED] [data-test=m-state]')) === 'pasif', 'switched off');
    const toggles = (await log()).filter((r) => r.method === 'PUT' && r.path === `/api/gamemanager/projects/${p.id}/errors/${err.id}`);
    expect(JSON.parse(toggles[toggles.length - 1].body)).toStrictEqual({ isActive: false });
    await page.click('[data-item=AUTH_FAILED] [data-test=m-edit]');
    await page.click('[data-chip=all]');
    await page.fill('[data-test=d-key]', 'AUTH');
    await page.click('[data-test=d-save]');
    await page.waitForSelector('[data-item=AUTH]');
    err = (await stored(p.id)).errors[0];
    expect([err.code, err.platforms, err.isActive]).toEqual(['AUTH', null, false]);
    await page.click('[data-item=AUTH] [data-test=m-delete]');
    await page.click('[data-test=confirm-ok]');
    await until(async () => (await badgeOf(page, 'errors')) === null, 'errors badge gone');
    expect((await stored(p.id)).errors).toEqual([]);

    // warnings: the badge counts the active ones only
    await page.click('[data-tab=warnings]');
    for (const [title, active] of [['Sunucu bakımı', true], ['Eski duyuru', false]] as const) {
      await page.click('[data-test=m-add]');
      await page.fill('[data-test=d-key]', title);
      await page.selectOption('[data-test=d-severity]', 'critical');
      if (!active) await page.uncheck('[data-test=d-active]');
      await page.fill('[data-test=m-title]', title);
      await page.click('[data-test=d-save]');
      await until(async () => (await page.$(`[data-item="${title}"]`)) !== null, title);
    }
    expect(await badgeOf(page, 'warnings')).toBe('1');
    await page.click('[data-item="Eski duyuru"] [data-test=m-toggle]');
    await until(async () => (await badgeOf(page, 'warnings')) === '2', 'both active');

    // version sets: the second proposes the platform still without one
    await page.click('[data-tab=versions]');
    await page.click('[data-test=add-set]');
    expect(await page.inputValue('[data-test=v-platform]')).toBe('android');
    expect(await page.inputValue('[data-test=v-domain]')).toBe('ana.example');
    await page.click('[data-test=v-add-row]');
    await page.locator('[data-test=v-version]').nth(1).fill(' ');
    await page.click('[data-test=v-save]');
    await flashIs(page, 'Her satırda sürüm numarası olmalı');
    await page.locator('[data-test=v-version]').nth(1).fill('1.1.0');
    await page.locator('[data-test=v-domain]').nth(1).fill('10.0.0.5');
    await page.locator('[data-test=v-kind]').nth(1).selectOption('false');
    await page.locator('[data-test=v-port]').nth(1).fill('7778');
    await page.click('[data-test=v-save]');
    await flashIs(page, 'Versiyonlar kaydedildi');
    await page.click('[data-test=add-set]');
    expect(await page.inputValue('[data-test=v-platform]')).toBe('ios');
    await page.click('[data-test=v-save]');
    await until(async () => (await badgeOf(page, 'versions')) === '2', 'two version sets');
    const sets = (await stored(p.id)).versions;
    expect(sets.map((s: any) => s.platform)).toEqual(['android', 'ios']);
    expect(sets[0].versions[1]).toEqual({ version: '1.1.0', domain: '10.0.0.5', port: 7778, isDomain: false, lang: 'tr', description: '' });
    expect(JSON.parse((await log()).filter((r) => r.method === 'POST' && r.path.endsWith('/versions'))[0].body).versions[1].port).toBe(7778);

    // maintenance with variables and exempt addresses
    await page.click('[data-tab=maintenance]');
    await page.check('[data-test=mt-enabled]');
    // a project without a maintenance record starts with no messages
    expect(await textOf(page, '[data-test=loc-messages] p')).toBe('Bir dil ekle.');
    await page.selectOption('[data-test=lang-add]', 'tr');
    await page.fill('[data-test=m-title]', 'Bakım {eta}');
    for (const [k, v] of [['eta', '18:00'], ['eta', '19:00'], [' ', 'boş']]) {
      await page.click('[data-test=mt-var-add]');
      await page.locator('[data-test=mt-var-key]').last().fill(k);
      await page.locator('[data-test=mt-var-value]').last().fill(v);
    }
    await page.fill('[data-test=mt-ips]', '203.0.113.10 198.51.100.1\n\n 127.0.0.9 ');
    await page.click('[data-test=mt-save]');
    await flashIs(page, 'Bakım modu kaydedildi');
    expect((await stored(p.id)).maintenance).toEqual({
      isEnabled: true, messages: { tr: { title: 'Bakım {eta}', description: '' } }, variables: { eta: '19:00' }, defaultLanguage: 'tr',
      bypassIps: ['203.0.113.10', '198.51.100.1', '127.0.0.9'],
    });
    expect(await badgeOf(page, 'maintenance')).toBe('AÇIK');
    expect(await page.$('[data-test=in-maintenance]')).not.toBeNull();
    expect(await page.locator('[data-test=mt-var]').count()).toBe(1);
    await shot(page, 'gamemanager-maintenance');
    await page.close();
  });
});

describe('API tester', () => {
  it('answers check with pretty JSON, shows a non-JSON answer unchanged, and a hang as "hata" after 15 s', async () => {
    const owner = await freshAccount('gmtest');
    const p = (await api(owner, 'POST', '/projects', { name: 'Test' })).data;
    await api(owner, 'POST', `/projects/${p.id}/versions`, { platform: 'android', versions: [{ version: '1.0.0', domain: '', port: 7777, isDomain: true, lang: 'tr', description: '' }] });
    const page = await signedIn(b, owner, `/gamemanager?p=${p.id}`);
    await page.click('[data-tab=api]');
    const key = (await stored(p.id)).apiKey;
    const address = `${SERVICE}/api/gamemanager/check?key=${key}&platform=android&version=1.0.0&language=tr`;
    // The tab draws a frame after the click.
    await page.waitForSelector('[data-test=request]');
    expect(await textOf(page, '[data-test=request]')).toBe('GET ' + address);
    await page.click('[data-sample=python]');
    expect(await textOf(page, '[data-test=sample]')).toBe(`import requests\nr = requests.get("${address}")\nprint(r.json()["data"])`);
    await page.click('[data-test=run]');
    await until(async () => (await textOf(page, '[data-test=status]')) === '200', 'status 200');
    const shown = (await textOf(page, '[data-test=answer]'))!;
    expect(JSON.parse(shown)).toMatchObject({ success: true, data: { valid: true, server: { domain: '', port: 7777 } } });
    expect(shown).toContain('\n  "success": true');
    await shot(page, 'gamemanager-api');

    await control('POST', '/fault', { path: '/api/gamemanager/check', status: 200, contentType: 'text/plain', body: 'düz metin {' });
    await page.click('[data-test=run]');
    await until(async () => (await textOf(page, '[data-test=answer]')) === 'düz metin {', 'plain answer');

    // page time stands still but for runFor
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60_000);
    await control('POST', '/fault', { path: '/api/gamemanager/check', hold: 'tester' });
    await page.click('[data-test=run]');
    await until(async () => ((await control('GET', '/held')) as unknown[]).length === 1, 'request held');
    expect(await page.$('[data-test=status]')).toBeNull();
    await page.clock.runFor(14_999);
    expect(await page.$eval('[data-test=run]', (e) => (e as HTMLButtonElement).disabled)).toBe(true);
    await page.clock.runFor(1);
    await until(async () => (await textOf(page, '[data-test=status]')) === 'hata', 'timed out');
    expect(await textOf(page, '[data-test=answer]')).toBeTruthy();
    await control('POST', '/release', { hold: 'tester' });
    await page.close();
  });
});

describe('API tester in the desktop shell', () => {
  it('sends the request through the HTTP plug-in without headers of its own', async () => {
    const owner = await freshAccount('gmmasa');
    const p = (await api(owner, 'POST', '/projects', { name: 'Masaüstü' })).data;
    const bridge = new Bridge();
    try {
      const page = await shellPage(b, bridge, `/gamemanager?p=${p.id}`, { user: owner });
      await page.click('[data-tab=api]');
      await page.click('[data-endpoint=maintenance]');
      await page.click('[data-test=run]');
      await until(async () => (await textOf(page, '[data-test=status]')) === '200', 'status 200');
      expect(JSON.parse((await textOf(page, '[data-test=answer]'))!)).toEqual({ success: true, data: { enabled: false } });
      const [sent] = bridge.callsOf('plugin:http|fetch').filter((c) => String(c.args.clientConfig.url).includes('/gamemanager/maintenance'));
      expect(sent.args.clientConfig).toMatchObject({ method: 'GET', headers: [], data: null });
      expect(sent.args.clientConfig.url).toBe(`${SERVICE}/api/gamemanager/maintenance?key=${(await stored(p.id)).apiKey}&language=tr`);
      await page.close();
    } finally {
      await bridge.close();
    }
  });
});

describe('answers of a superseded project', () => {
  it("A's held maintenance answer never reaches B, and saving writes only B", async () => {
    const owner = await freshAccount('gmf8');
    const a = (await api(owner, 'POST', '/projects', { name: 'A' })).data;
    const bb = (await api(owner, 'POST', '/projects', { name: 'B' })).data;
    const rec = (who: string) => ({ isEnabled: who === 'A', messages: { tr: { title: who, description: '' } }, variables: { who }, defaultLanguage: 'tr', bypassIps: [] });
    await api(owner, 'PUT', `/projects/${a.id}/maintenance`, rec('A'));
    await api(owner, 'PUT', `/projects/${bb.id}/maintenance`, rec('B'));
    const page = await signedIn(b, owner, '/gamemanager');
    await shot(page, 'gamemanager-projects');
    await control('POST', '/fault', { method: 'GET', path: `/api/gamemanager/projects/${a.id}/maintenance`, hold: 'f8' });
    await openProject(page, 'A');
    await until(async () => ((await control('GET', '/held')) as unknown[]).length === 1, 'A held');
    await page.click('[data-test=back]');
    await page.waitForSelector('[data-project="B"]');
    await openProject(page, 'B');
    await page.click('[data-tab=maintenance]');
    await until(async () => (await page.locator('[data-test=mt-var-value]').inputValue().catch(() => '')) === 'B', "B's record");
    await control('POST', '/release', { hold: 'f8' });
    expect((await control('GET', '/held')) as unknown[]).toEqual([]);
    // A's answer left the service before this save is sent; the page must still show and write B alone
    expect(await page.locator('[data-test=mt-var-value]').inputValue()).toBe('B');
    await page.locator('[data-test=mt-var-value]').fill('B2');
    await page.click('[data-test=mt-save]');
    await flashIs(page, 'Bakım modu kaydedildi');
    expect(await page.locator('[data-test=mt-var-value]').inputValue()).toBe('B2');
    expect(await page.$('[data-test=in-maintenance]')).toBeNull();
    expect(fullPathOf(page)).toBe(`/gamemanager?p=${bb.id}`);
    const puts = (await log()).filter((r) => r.method === 'PUT' && r.path.endsWith('/maintenance')).map((r) => r.path);
    expect(puts.slice(-1)).toEqual([`/api/gamemanager/projects/${bb.id}/maintenance`]);
    expect((await stored(a.id)).maintenance.variables).toEqual({ who: 'A' });
    expect((await stored(bb.id)).maintenance.variables).toEqual({ who: 'B2' });
    await page.close();
  });
});
