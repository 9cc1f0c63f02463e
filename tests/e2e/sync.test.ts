// The sync page in shell mode with the real sync commands (quorin-cmd per
// device) against the fake service: device set-up, the file tree of another
// device, history with previews, conflicts, deleted items, devices, shares,
// settings and the status bar.
import { existsSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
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
    const first = (await syncState()).devices.find((d) => d.name === 'Masaüstü');
    expect(again.bridge.callsOf('sync_rekey')[0].args.deviceId).toBe(first.id);

    const third = await syncDevice(bridge(), token, '', [], false);
    const p3 = await openPage(third);
    await p3.click('[data-test=setup-new]');
    await p3.fill('[data-test=setup-name]', 'Dizüstü');
    await p3.click('[data-test=setup-save]');
    await p3.waitForSelector('[data-test=sync-status]');
    const names = (await syncState()).devices.filter((d) => d.name === 'Dizüstü');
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
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('[data-test=version-download]')]);
    expect(download.suggestedFilename()).toBe('a (v1).txt');
    expect(await page.isDisabled('[data-test=version-restore]')).toBe(false);
    await page.click('[data-test=version-restore]');
    await page.click('[data-test=confirm-ok]');
    await page.waitForSelector('[data-test=version-4]');
    expect((await syncState()).nodes.find((n) => n.deviceId === B.id && n.path === 'Projeler/docs/a.txt')?.versionCount).toBe(4);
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
