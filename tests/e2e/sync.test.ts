// The sync page in shell mode with the real sync commands (quorin-cmd per
// device) against the fake service: device set-up, the file tree of another
// device, history with previews, conflicts, deleted items, devices, shares,
// settings and the status bar.
import { existsSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { axeFindingsKept } from './lib/axeKept';
import { quorinCmd, tokenFor } from './lib/bridge';
import { SERVICE, control, until } from './lib/harness';
import { freshUser, pageSuite, shellPage, shot, type Guarded } from './lib/pages';
import { nodeOf, syncDevice, syncState, writeFiles } from './lib/syncDevices';

const ready = !!quorinCmd();
if (!ready) console.warn('sync: quorin-cmd missing; skipped');

let b: Guarded;
const bridge = pageSuite((x) => (b = x));
const LONG = 150_000;

// A 1x1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

const text = (page: Page, sel: string) => page.textContent(sel).then((t) => (t ?? '').trim());
const flashed = (page: Page, want: string) =>
  page.waitForFunction((w) => (document.querySelector('[data-test=sync-flash]')?.textContent ?? '').includes(w), want);
const requests = async (method: string, prefix: string) =>
  ((await control('GET', '/log')) as { method: string; path: string; body: string; query: any }[]).filter(
    (r) => r.method === method && r.path.startsWith(prefix),
  );

async function openPage(dev: { bridge: any }, at = '/storage/sync', width?: number) {
  const page = await shellPage(b, dev.bridge, at, { user: null, width });
  page.on('dialog', (d) => void d.dismiss());
  return page;
}
async function fullPage(dev: { bridge: any }, at?: string, width?: number) {
  const page = await openPage(dev, at, width);
  await page.waitForSelector('[data-test=sync-status]');
  return page;
}

describe.skipIf(!ready)('device set-up', () => {
  it('registers a new device from the naming form, then a second instance continues the known one', async () => {
    const token = await tokenFor(SERVICE, freshUser('setup'));
    const a = await syncDevice(bridge(), token, '', [], false);
    await control('POST', '/fault', { method: 'POST', path: '/api/sync/devices/resume', delayMs: 1500 });
    const page = await openPage(a);
    await page.waitForSelector('[data-test=setup-checking]');
    await page.waitForSelector('[data-test=setup-name]');
    expect(await page.inputValue('[data-test=setup-name]')).toBe('Linux PC');
    await shot(page, 'sync-setup-dialog');
    await page.fill('[data-test=setup-name]', 'Masaüstü');
    await page.click('[data-test=setup-save]');
    await flashed(page, 'Cihaz kaydedildi');
    await page.waitForSelector('[data-test=sync-status]');
    expect(a.bridge.callsOf('sync_register')[0].args).toMatchObject({ name: 'Masaüstü', platform: 'linux', replaceDeviceId: null, roots: [] });
    expect(a.bridge.callsOf('sync_start').length).toBeGreaterThan(0);

    const again = await syncDevice(bridge(), token, '', [], false);
    const p2 = await openPage(again);
    await page.close();
    await p2.waitForSelector('text=Bu makine tanıdık');
    expect(await p2.textContent('[data-test=setup-dialog]')).toContain('Bu bilgisayar daha önce Masaüstü olarak kayıtlıydı.');
    await p2.click('[data-test=setup-continue]');
    await p2.waitForSelector('[data-test=sync-status]');
    // the fake holds the devices of every suite's users: this user's only
    const firstId = JSON.parse(readFileSync(path.join(a.home, '.local/share/com.quorin.talvex/sync/config.json'), 'utf8')).deviceId;
    const first = (await syncState()).devices.find((d) => d.id === firstId);
    expect(first.name).toBe('Masaüstü');
    expect(again.bridge.callsOf('sync_rekey')[0].args.deviceId).toBe(first.id);

    const third = await syncDevice(bridge(), token, '', [], false);
    const p3 = await openPage(third);
    await p3.click('[data-test=setup-new]');
    await p3.fill('[data-test=setup-name]', 'Dizüstü');
    await p3.click('[data-test=setup-save]');
    await p3.waitForSelector('[data-test=sync-status]');
    const names = (await syncState()).devices.filter((d) => d.userId === first.userId && d.name === 'Dizüstü');
    expect(names).toHaveLength(1);
    await p2.close();
    await p3.close();
  }, LONG);

  it('the clipboard entry shows the clipboard wording and lands on the clipboard tab', async () => {
    const token = await tokenFor(SERVICE, freshUser('clipsetup'));
    const a = await syncDevice(bridge(), token, '', [], false);
    const page = await openPage(a, '/storage/clipboard');
    await page.waitForSelector('[data-test=setup-name]');
    expect(await page.textContent('[data-test=setup-dialog]')).toContain('Pano havuzu hangi cihazdan kopyalandığını bu adla gösterir.');
    // put off: the welcome panel, nothing registered; "Cihazı kaydet" asks again
    await page.click('[data-test=setup-dialog] >> text=Vazgeç');
    await page.waitForSelector('[data-test=sync-welcome]');
    expect(await page.$('[data-test=setup-dialog]')).toBeNull();
    await shot(page, 'sync-welcome');
    expect(a.bridge.callsOf('sync_register')).toHaveLength(0);
    await page.click('[data-test=sync-register]');
    await page.waitForSelector('[data-test=setup-name]');
    await page.click('[data-test=setup-save]');
    await page.waitForSelector('[data-test=clipboard-tab]');
    expect(await page.getAttribute('.sy-tab--on', 'data-test')).toBe('tab-clipboard');
    await page.close();
  }, LONG);
});

describe.skipIf(!ready)('another device\'s files', () => {
  it('tree states, on-demand download, whole mirror, history with safe previews, restore and versioned download', async () => {
    const token = await tokenFor(SERVICE, freshUser('files'));
    const files = {
      'docs/a.txt': '<b>kalın</b> v1',
      'docs/readme.md': '# Başlık\n\n<script>window.__pwned = 1</script><img src="x" onerror="window.__pwned = 2">',
      'pic.png': PNG,
    };
    const B = await syncDevice(bridge(), token, 'Laptop', [{ rel: 'Projeler', files }]);
    await nodeOf(B.id, 'Projeler/pic.png');
    const aTxt = path.join(B.home, 'Projeler/docs/a.txt');
    for (const n of [2, 3]) {
      const before = (await nodeOf(B.id, 'Projeler/docs/a.txt')).versionCount ?? 0;
      writeFileSync(aTxt, `<b>kalın</b> v${n}`);
      await nodeOf(B.id, 'Projeler/docs/a.txt', (x) => (x.versionCount ?? 0) > before, `version ${n}`);
    }
    const A = await syncDevice(bridge(), token, 'Masaüstü');
    const page = await fullPage(A);
    await page.click(`[data-test=device-${B.id}]`);
    await page.click('[data-test="root-Projeler"] [data-test=root-expand]');
    await page.click('[data-test="node-Projeler/docs"] [data-test=node-expand]');
    const row = '[data-test="node-Projeler/docs/a.txt"]';
    await page.waitForSelector(row);
    expect(await text(page, row + ' [data-test=node-state]')).toBe('Bulutta');
    await shot(page, 'sync-files-tree');

    await page.click(row + ' [data-test=node-download]');
    await page.waitForSelector(row + '[data-state=synced]');
    expect(await text(page, row + ' [data-test=node-state]')).toBe('Eşit');
    const local = path.join(A.home, 'QuorinSync/laptop/Projeler/docs/a.txt');
    expect(readFileSync(local, 'utf8')).toBe('<b>kalın</b> v3');

    await page.click('[data-test=mirror-all] input');
    await flashed(page, `Laptop aynalanıyor → ${path.join(A.home, 'QuorinSync')}/laptop`);

    // history of a file with three versions
    await page.click(row + ' [data-test=node-history]');
    await page.waitForSelector('[data-test=preview-text]');
    expect(await page.textContent('[data-test=preview-text]')).toBe('<b>kalın</b> v3');
    expect(await page.$('[data-test=preview-text] b')).toBeNull();
    expect(await page.isDisabled('[data-test=version-restore]')).toBe(true);
    await shot(page, 'sync-history-preview');
    await page.click('[data-test=version-1]');
    await page.waitForFunction(() => document.querySelector('[data-test=preview-text]')?.textContent === '<b>kalın</b> v1');
    await page.click('[data-test=version-download]');
    await until(() => A.bridge.files('Downloads').includes('talvex/a (v1).txt'), 'the versioned download');
    expect(readFileSync(path.join(A.bridge.downloads, 'talvex', 'a (v1).txt'), 'utf8')).toBe('<b>kalın</b> v1');
    expect(await page.isDisabled('[data-test=version-restore]')).toBe(false);
    await page.click('[data-test=version-restore]');
    await page.click('[data-test=confirm-ok]');
    await page.waitForSelector('[data-test=version-4]');
    expect((await syncState()).nodes.find((n) => n.deviceId === B.id && n.path === 'Projeler/docs/a.txt')?.versionCount).toBe(4);
    // the header follows the new current version, which names the device its content came from
    await page.waitForFunction(() => document.querySelector('[data-test=history-head]')?.textContent?.endsWith('sürüm 4'));
    expect(await text(page, '[data-test=version-4] [data-test=version-by]')).toMatch(/ · Laptop$/);
    await page.click('[data-test=history-close]');

    await page.click('[data-test="node-Projeler/docs/readme.md"] [data-test=node-history]');
    await page.waitForSelector('[data-test=preview-md] h1');
    expect(await text(page, '[data-test=preview-md] h1')).toBe('Başlık');
    expect(await page.$$('[data-test=preview-md] script, [data-test=preview-md] [onerror]')).toHaveLength(0);
    expect(await page.evaluate(() => (window as any).__pwned)).toBeUndefined();
    await page.click('[data-test=history-close]');

    await page.click('[data-test="node-Projeler/pic.png"] [data-test=node-history]');
    await page.waitForSelector('[data-test=preview-image]');
    expect(await page.getAttribute('[data-test=preview-image]', 'src')).toMatch(/^blob:/);
    await page.click('[data-test=history-close]');
    await page.close();

    const narrow = await fullPage(A, '/storage/sync', 859);
    await narrow.click(`[data-test=device-${B.id}]`);
    await narrow.click('[data-test="root-Projeler"] [data-test=root-expand]');
    await narrow.waitForSelector('[data-test="node-Projeler/docs"]');
    await shot(narrow, 'sync-files-859');
    await narrow.close();
  }, LONG);
});

describe.skipIf(!ready)('the file tree by keyboard', () => {
  it('arrows open, enter and leave folders, Enter shows a file\'s history, Tab reaches the row\'s own buttons', async () => {
    const token = await tokenFor(SERVICE, freshUser('keys'));
    const B = await syncDevice(bridge(), token, 'Laptop', [{ rel: 'Projeler', files: { 'docs/a.txt': 'a', 'docs/b.txt': 'b', 'z.txt': 'z' } }]);
    await nodeOf(B.id, 'Projeler/z.txt');
    const A = await syncDevice(bridge(), token, 'Masaüstü');
    const page = await fullPage(A);
    await page.click(`[data-test=device-${B.id}]`);
    await page.click('[data-test="root-Projeler"] [data-test=root-expand]');
    await page.waitForSelector('[data-test="node-Projeler/z.txt"]');
    const at = () => page.evaluate(() => document.activeElement?.closest('[data-test^=node-]')?.getAttribute('data-test') ?? null);
    const docs = '[data-test="node-Projeler/docs"]';
    expect(await page.$$eval('[role=tree] [role=treeitem][tabindex="0"]', (els) => els.map((e) => e.getAttribute('data-test')))).toEqual(['node-Projeler/docs']);
    await page.focus(docs);
    await page.keyboard.press('ArrowRight');
    await page.waitForSelector('[data-test="node-Projeler/docs/b.txt"]');
    expect(await page.getAttribute(docs, 'aria-expanded')).toBe('true');
    await page.keyboard.press('ArrowRight');
    expect(await at()).toBe('node-Projeler/docs/a.txt');
    expect(await axeFindingsKept(page)).toEqual([]);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-test=preview-text]');
    expect(await page.textContent('[data-test=preview-text]')).toBe('b');
    await page.click('[data-test=history-close]');
    await page.focus('[data-test="node-Projeler/docs/b.txt"]');
    await page.keyboard.press('ArrowLeft');
    expect(await at()).toBe('node-Projeler/docs');
    await page.keyboard.press('ArrowLeft');
    await page.waitForSelector('[data-test="node-Projeler/docs/a.txt"]', { state: 'detached' });
    await page.keyboard.press('End');
    expect(await at()).toBe('node-Projeler/z.txt');
    // the row's first own button is the next Tab stop: the download of a file in the cloud
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('data-test'))).toBe('node-download');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-test="node-Projeler/z.txt"][data-state=synced]');
    await page.close();
  }, LONG);
});

describe.skipIf(!ready)('deleted items, devices and mirrors', () => {
  it('an open folder follows the files another device adds and grows', async () => {
    const token = await tokenFor(SERVICE, freshUser('follow'));
    const B = await syncDevice(bridge(), token, 'Laptop', [{ rel: 'Belgeler', files: { 'd/a.txt': 'bir' } }]);
    await nodeOf(B.id, 'Belgeler/d/a.txt');
    const A = await syncDevice(bridge(), token, 'Masaüstü');
    const page = await fullPage(A);
    await page.click(`[data-test=device-${B.id}]`);
    await page.click('[data-test="root-Belgeler"] [data-test=root-expand]');
    await page.click('[data-test="node-Belgeler/d"] [data-test=node-expand]');
    const row = '[data-test="node-Belgeler/d/a.txt"]';
    await page.waitForSelector(row);
    expect(await text(page, row + ' .sy-muted')).toBe('3 B');
    writeFileSync(path.join(B.home, 'Belgeler/d/a.txt'), 'x'.repeat(5000));
    writeFileSync(path.join(B.home, 'Belgeler/d/yeni.txt'), 'yeni');
    // the service announces the commit, this device pulls, and the open folder is read again
    await page.waitForSelector('[data-test="node-Belgeler/d/yeni.txt"]');
    await until(async () => (await text(page, row + ' .sy-muted')) === '4.9 KB', 'the new size');
    await page.close();
  });

  it('restores an item deleted on another device with a chosen version', async () => {
    const token = await tokenFor(SERVICE, freshUser('trash'));
    // A second file stays: a root left with no file at all sends no deletes.
    const B = await syncDevice(bridge(), token, 'Laptop', [{ rel: 'Belgeler', files: { 'eski.txt': 'bir', 'kalan.txt': 'iki' } }]);
    await nodeOf(B.id, 'Belgeler/eski.txt');
    rmSync(path.join(B.home, 'Belgeler/eski.txt'));
    await nodeOf(B.id, 'Belgeler/eski.txt', (n) => n.deleted, 'deletion');
    const A = await syncDevice(bridge(), token, 'Masaüstü');
    const page = await fullPage(A);
    await page.click('[data-test=tab-deleted]');
    const row = '[data-test="deleted-Belgeler/eski.txt"]';
    await page.waitForSelector(row);
    expect(await page.textContent(row)).toContain('Laptop');
    await shot(page, 'sync-deleted-tab');
    await page.click(row + ' [data-test=deleted-restore]');
    await page.waitForSelector('[data-test=restore-version] option', { state: 'attached' });
    expect(await page.textContent('[data-test=restore-version]')).toContain('v1');
    await page.click('[data-test=restore-ok]');
    await flashed(page, 'eski.txt geri yüklendi');
    const restore = await requests('POST', '/api/sync/nodes/');
    expect(JSON.parse(restore.find((r) => r.path.endsWith('/restore'))!.body).versionId).toBeGreaterThan(0);
    await nodeOf(B.id, 'Belgeler/eski.txt', (n) => !n.deleted, 'restored');
    await page.close();
  }, LONG);

  it('renames, demotes with and without a code, sets mirrors of an offline device and opens a folder', async () => {
    const token = await tokenFor(SERVICE, freshUser('devs'));
    const B = await syncDevice(bridge(), token, 'Laptop');
    const off = await syncDevice(bridge(), token, 'Kapalı');
    await off.runner.invoke('sync_stop', {});
    await control('POST', '/sync/device', { id: off.id, lastSeenAt: null });
    const lost = await syncDevice(bridge(), token, 'Kayıp');
    const A = await syncDevice(bridge(), token, 'Masaüstü');
    const page = await fullPage(A);
    await page.click('[data-test=tab-devices]');
    const card = (id: number) => `[data-test=device-card-${id}]`;
    await page.waitForSelector(card(B.id));

    await page.click(card(B.id) + ' [data-test=device-rename]');
    await page.fill('[data-test=rename-field]', 'Laptop 2');
    await page.press('[data-test=rename-field]', 'Enter');
    await page.waitForSelector(`${card(B.id)} >> text=Laptop 2`);
    const patch = (await requests('PATCH', `/api/sync/devices/${B.id}`)).pop()!;
    expect(JSON.parse(patch.body)).toEqual({ name: 'Laptop 2' });

    await control('POST', '/sync/revoke', { required: true, method: 'email' });
    await page.click(card(B.id) + ' [data-test=device-demote]');
    await page.click('[data-test=demote-send]');
    await page.waitForSelector('[data-test=demote-code]');
    expect(await text(page, '[data-test=demote-hint]')).toBe('u***@example.org adresine 6 haneli kod gönderildi.');
    await page.fill('[data-test=demote-code]', '12345');
    expect(await page.isDisabled('[data-test=demote-ok]')).toBe(true);
    await page.fill('[data-test=demote-code]', '1234567890');
    expect(await page.inputValue('[data-test=demote-code]')).toBe('12345678');
    await page.fill('[data-test=demote-code]', '000000');
    await page.click('[data-test=demote-ok]');
    await flashed(page, 'Laptop 2 düşürüldü');
    await until(async () => (await syncState()).devices.find((d) => d.id === B.id)?.status === 'revoked', 'revoked');
    await page.waitForFunction((s) => !document.querySelector(s + ' [data-test=device-mirrors]'), card(B.id));

    await control('POST', '/sync/revoke', { required: false });
    await page.click(card(lost.id) + ' [data-test=device-demote]');
    await page.click('[data-test=demote-send]');
    await flashed(page, 'Kayıp düşürüldü');
    await control('POST', '/sync/revoke', { required: true });

    await page.click(card(off.id) + ' [data-test=device-mirrors]');
    await page.waitForSelector('[data-test=mirrors-offline]');
    expect(await page.$(`[data-test=mirror-row-${B.id}]`)).toBeNull();
    await page.check(`[data-test=mirror-row-${A.id}] [data-test=mirror-on]`);
    await page.fill(`[data-test=mirror-row-${A.id}] [data-test=mirror-path]`, '/Belgeler/Projeler/');
    await shot(page, 'sync-devices-mirrors');
    await page.click('[data-test=mirrors-save]');
    await flashed(page, 'Kapalı kapalı; açılınca indirmeye başlayacak');
    const put = (await requests('PUT', `/api/sync/devices/${off.id}/mirrors`)).pop()!;
    expect(JSON.parse(put.body)).toEqual([{ sourceDeviceId: A.id, sourcePath: 'Belgeler/Projeler', enabled: true }]);

    writeFiles(path.join(A.home, 'QuorinSync'), { '.keep': '' });
    await page.click(card(A.id) + ' [data-test=device-open]');
    await until(() => A.bridge.opened.length > 0, 'opened folder');
    expect(A.bridge.callsOf('sync_open_device_folder')[0].args).toEqual({ deviceId: A.id });
    expect(A.bridge.opened[0]).toBe(path.join(A.home, 'QuorinSync'));
    await page.close();
  }, LONG);
});

describe.skipIf(!ready)('shares and settings', () => {
  it('shares a folder with a friend, who mirrors it; the owner changes the mode; the friend leaves', async () => {
    const owner = freshUser('own');
    const friend = freshUser('frd');
    const token = await tokenFor(SERVICE, owner);
    const ftoken = await tokenFor(SERVICE, friend);
    await control('POST', '/friends/befriend', { a: owner, b: friend });
    const B = await syncDevice(bridge(), token, 'Laptop', [{ rel: 'Projeler', files: { 'docs/a.txt': 'a', 'b.txt': 'b' } }]);
    await nodeOf(B.id, 'Projeler/docs/a.txt');
    const A = await syncDevice(bridge(), token, 'Masaüstü');
    const page = await fullPage(A);
    await page.click(`[data-test=device-${B.id}]`);
    await page.click('[data-test="root-Projeler"] [data-test=root-expand]');
    await page.click('[data-test="node-Projeler/docs"] [data-test=node-share]');
    await page.waitForSelector('[data-test=share-dialog]');
    expect(await text(page, '[data-test=share-node]')).toBe('/Projeler/docs');
    expect(await page.isDisabled('[data-test=share-create]')).toBe(true);
    await page.waitForSelector(`[data-test=share-friend] option:has-text("${friend}")`, { state: 'attached' });
    await page.selectOption('[data-test=share-friend]', { label: friend });
    await page.click('[data-test=share-create]');
    await flashed(page, 'Paylaşıldı');
    await page.waitForSelector('[data-test="by-me-Projeler/docs"]');

    const C = await syncDevice(bridge(), ftoken, 'Arkadaş PC');
    const cp = await fullPage(C, '/storage/sync?tab=shares');
    const mine = '[data-test="with-me-Projeler/docs"]';
    await cp.waitForSelector(mine);
    expect(await cp.textContent(mine)).toContain(`${owner} · Laptop · salt okunur`);
    await shot(cp, 'sync-shares-tab');
    await cp.click(mine + ' [data-test=share-mirror]');
    await flashed(cp, '/Projeler/docs yerelde aynalanacak');
    const sent = C.bridge.callsOf('sync_set_share_mirrors')[0].args.mirrors;
    expect(sent).toEqual([
      { shareId: expect.any(Number), ownerUsername: owner, deviceId: B.id, deviceSlug: 'laptop', path: 'Projeler/docs', kind: 'dir', mode: 'ro', enabled: true },
    ]);

    await page.selectOption('[data-test="by-me-Projeler/docs"] [data-test=share-mode]', 'rw');
    await flashed(page, 'Mod güncellendi');
    await cp.click('[data-test=shares-refresh]');
    await cp.waitForFunction((s) => document.querySelector(s)?.textContent?.includes('yazılabilir'), mine);

    await cp.click(mine + ' [data-test=share-leave]');
    await cp.click('[data-test=confirm-ok]');
    await flashed(cp, 'Paylaşım kaldırıldı');
    await cp.waitForSelector('text=Kimse seninle senkron paylaşmamış.');
    await page.close();
    await cp.close();
  }, LONG);

  it('moves the mirror root and back, saves retention and this device\'s rules, and restarts the engine on the rules notice', async () => {
    const token = await tokenFor(SERVICE, freshUser('set'));
    const A = await syncDevice(bridge(), token, 'Masaüstü');
    const page = await fullPage(A, '/storage/sync?tab=settings');
    await page.waitForSelector('[data-test=mirror-root-path]');
    expect(await text(page, '[data-test=mirror-root-path]')).toBe(path.join(A.home, 'QuorinSync'));
    const moved = path.join(A.bridge.dir, 'Aynalar');
    A.bridge.dialogAnswer(moved);
    await page.click('[data-test=mirror-root-change]');
    await flashed(page, `Quorin klasörü: ${moved} (mevcut aynalar taşındı, eksikler yeniden iniyor)`);
    expect(A.bridge.dialogs.pop()!.options).toMatchObject({ directory: true, title: 'Quorin klasörü (aynalar bunun altında cihaz adıyla durur)' });
    await page.waitForSelector('[data-test=mirror-root-default]');
    await page.click('[data-test=mirror-root-default]');
    await flashed(page, `Quorin klasörü: ${path.join(A.home, 'QuorinSync')}`);
    await page.waitForSelector('[data-test=mirror-root-default]', { state: 'detached' });

    await page.fill('[data-test=retention-keepVersions]', '5');
    await page.fill('[data-test=retention-keepDays]', '');
    await page.click('[data-test=retention-save]');
    await flashed(page, 'Ayarlar kaydedildi');
    const put = (await requests('PUT', '/api/sync/settings')).pop()!;
    expect(JSON.parse(put.body)).toMatchObject({ keepVersions: 5, keepDays: '' });
    await shot(page, 'sync-settings-tab');

    const starts = A.bridge.callsOf('sync_start').length;
    await control('DELETE', '/log');
    await page.fill('[data-test=rules-device]', '  node_modules/ \n\n*.log\n');
    await page.click('[data-test=rules-device-save]');
    await flashed(page, 'Bu cihazın kuralları kaydedildi');
    const saved = (await requests('PUT', '/api/sync/ignore')).pop()!;
    expect([saved.query.deviceId, JSON.parse(saved.body)]).toEqual([String(A.id), ['node_modules/', '*.log']]);
    await until(() => A.bridge.callsOf('sync_start').length > starts, 'sync_start after the rules notice');
    await until(async () => (await requests('GET', '/api/sync/ignore')).some((r) => r.headers?.['x-sync-device'] === String(A.id)), 'engine reads the rules');
    await page.close();
  }, LONG);
});

describe.skipIf(!ready)('status', () => {
  it('pause and resume switch the bar; a hidden page does not poll', async () => {
    const token = await tokenFor(SERVICE, freshUser('st'));
    const A = await syncDevice(bridge(), token, 'Masaüstü');
    const page = await b.page();
    await A.bridge.attach(page);
    await page.clock.install();
    await page.goto(process.env.QUORIN_UI_URL + '/storage/sync');
    await page.waitForSelector('[data-test=sync-status]');
    await page.click('[data-test=sync-pause]');
    await page.waitForFunction(() => document.querySelector('[data-test=sync-state]')?.textContent === 'Duraklatıldı');
    expect(await text(page, '[data-test=sync-pause]')).toBe('Devam');
    await page.click('[data-test=sync-pause]');
    await page.waitForFunction(() => document.querySelector('[data-test=sync-state]')?.textContent === 'Güncel');

    await page.evaluate(() => (document.querySelector('#app') as any).__vue_app__.config.globalProperties.$router.push('/home'));
    await page.waitForSelector('[data-test=home]');
    const hidden = A.bridge.callsOf('sync_status').length;
    await page.clock.runFor(20_000);
    expect(A.bridge.callsOf('sync_status').length).toBe(hidden);
    await page.evaluate(() => (document.querySelector('#app') as any).__vue_app__.config.globalProperties.$router.push('/storage/sync'));
    await page.waitForSelector('[data-test=sync-status]');
    await page.clock.runFor(4_500);
    await until(() => A.bridge.callsOf('sync_status').length > hidden, 'polling again');
    await page.close();
  }, LONG);
});

describe.skipIf(!ready)('conflicts', () => {
  it('a commit conflict and a pull conflict both resolve through the page', async () => {
    const user = freshUser('conf');
    const token = await tokenFor(SERVICE, user);
    const B = await syncDevice(bridge(), token, 'Laptop', [{ rel: 'Ortak', files: { 'bir.txt': 'v1', 'iki.txt': 'v1' } }]);
    await nodeOf(B.id, 'Ortak/iki.txt');
    const A = await syncDevice(bridge(), token, 'Masaüstü');
    await A.runner.invoke('sync_set_mirrors', { mirrors: [{ sourceDeviceId: B.id, sourcePath: '', enabled: true }], mirrorRoot: null });
    const mirror = (f: string) => path.join(A.home, 'QuorinSync/laptop/Ortak', f);
    await until(() => existsSync(mirror('bir.txt')) && existsSync(mirror('iki.txt')), 'mirror downloaded', 60_000);

    // The service takes another change of the file that A has not pulled yet
    // (nothing announces it), then A's edit of its mirror copy commits on top
    // of the old version and conflicts.
    async function edit(f: string) {
      await control('POST', '/sync/inject', {
        user, deviceId: B.id, path: 'Ortak/' + f, contentB64: Buffer.from('B sürümü ' + f).toString('base64'), authorDeviceId: B.id,
      });
      writeFileSync(mirror(f), 'A sürümü ' + f);
      await nodeOf(B.id, 'Ortak/' + f, (n) => n.hasConflict, 'conflict on ' + f);
      // A brings B's version in and keeps its own edit under the name the
      // dialog gives it, on the service too until the user chooses
      const kept = f.replace(/\.txt$/, ' (Masaüstü).txt');
      const read = (p: string) => (existsSync(p) ? readFileSync(p, 'utf8') : null);
      await until(() => read(mirror(f)) === 'B sürümü ' + f && read(mirror(kept)) === 'A sürümü ' + f, 'the head and the kept edit on A');
      await nodeOf(B.id, 'Ortak/' + kept);
    }

    const pa = await fullPage(A);
    const pb = await fullPage(B);
    await edit('bir.txt');
    await pa.waitForSelector('[data-test=conflict-badge]');
    await pa.click('[data-test=tab-conflicts]');
    const rowA = '[data-test=conflict-row]:has-text("bir.txt")';
    await pa.click(rowA + ' [data-test=conflict-resolve]');
    expect(await text(pa, '[data-test=kept-name]')).toBe('İkisi de kalır; benimki "bir (Masaüstü).txt" adıyla saklanır. En güvenlisi.');
    await shot(pa, 'sync-conflict-dialog');
    await control('DELETE', '/log');
    await pa.click('[data-test=conflict-apply]');
    await flashed(pa, 'Çakışma çözüldü');
    const resolved = await requests('POST', '/api/sync/versions/');
    expect(resolved.map((r) => JSON.parse(r.body))).toEqual([{ action: 'keep_both' }]);
    // The page's own refresh can race the apply, see the conflict already
    // settled on the service and tell the engine again; it names one node.
    const doneA = A.bridge.callsOf('sync_conflict_done');
    expect(doneA.length).toBeGreaterThan(0);
    expect(new Set(doneA.map((c) => JSON.stringify(c.args))).size).toBe(1);
    expect(A.bridge.calls.slice(A.bridge.calls.indexOf(doneA[0])).some((c) => c.cmd === 'sync_pull_now')).toBe(true);

    // B learns of A's conflicting commit by its pull (hub notice), and resolves it the same way
    await edit('iki.txt');
    await pb.waitForSelector('[data-test=conflict-badge]');
    await pb.click('[data-test=tab-conflicts]');
    const rowB = '[data-test=conflict-row]:has-text("iki.txt")';
    await pb.waitForSelector(rowB);
    await control('DELETE', '/log');
    await pb.click(rowB + ' [data-test=conflict-resolve]');
    await pb.click('[data-test=choice-mine]');
    await pb.click('[data-test=conflict-apply]');
    await flashed(pb, 'Çakışma çözüldü');
    expect((await requests('POST', '/api/sync/versions/')).map((r) => JSON.parse(r.body))).toEqual([{ action: 'make_current' }]);
    await until(async () => !(await syncState()).nodes.find((n) => n.deviceId === B.id && n.path === 'Ortak/iki.txt')?.hasConflict, 'resolved');
    // On both devices what the choices said: bir.txt kept both, A's edit under
    // the dialog's name; iki.txt is A's edit, and its kept copy is gone
    const want = { 'bir (Masaüstü).txt': 'A sürümü bir.txt', 'bir.txt': 'B sürümü bir.txt', 'iki.txt': 'A sürümü iki.txt' };
    const held = (dir: string) => Object.fromEntries(readdirSync(dir).sort().map((n) => [n, readFileSync(path.join(dir, n), 'utf8')]));
    for (const dir of [path.join(B.home, 'Ortak'), mirror('')])
      await until(() => JSON.stringify(held(dir)) === JSON.stringify(want), 'what the choices said in ' + dir, 30_000);
    await pa.close();
    await pb.close();
  }, LONG);
});
