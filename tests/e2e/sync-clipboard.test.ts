// The clipboard tab with the real clipboard commands of quorin-cmd on an Xvfb
// display, xclip standing in for the other programs that paste.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { createInterface } from 'node:readline';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { quorinCmd, tokenFor } from './lib/bridge';
import { SERVICE, control, until } from './lib/harness';
import { freshUser, pageSuite, shellPage, shot, type Guarded } from './lib/pages';
import { syncDevice } from './lib/syncDevices';

const hasX = spawnSync('Xvfb', ['-help']).status !== null && spawnSync('xclip', ['-version']).status === 0;
const ready = !!quorinCmd() && hasX;
if (!ready) console.warn('sync-clipboard: quorin-cmd, Xvfb or xclip missing; skipped');

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

let b: Guarded;
const bridge = pageSuite((x) => (b = x));
let xvfb: ChildProcess | null = null;
let display = '';

// xclip -i stays behind as the selection's owner with the pipes it was given:
// it gets none, or a synchronous run would hold this process (and the bridge) until it ends.
async function xclipIn(text: string) {
  const x = spawn('xclip', ['-selection', 'clipboard', '-i'], { env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'ignore', 'ignore'] });
  x.stdin!.end(text);
  await new Promise((r) => x.once('exit', r));
}
const xclipOut = () => spawnSync('xclip', ['-selection', 'clipboard', '-o'], { env: { ...process.env, DISPLAY: display } }).stdout.toString();
// Every text the flash line shows, in order. A flash stays 3.5 s and a newer
// one replaces it, so on a loaded machine the line can change before a look
// at it; what was shown is what a step is checked against.
type Flashes = { __flashes: string[] };
const watchFlashes = (page: Page) =>
  page.evaluate(() => {
    const shown: string[] = ((window as unknown as Flashes).__flashes = []);
    const line = document.querySelector('[data-test=sync-flash]')!;
    new MutationObserver(() => void (line.textContent && shown.push(line.textContent))).observe(line, { childList: true, characterData: true, subtree: true });
  });
// Waits for `want` among the flashes not yet waited for; the ones up to it are used up.
async function flashed(page: Page, want: string) {
  try {
    await page.waitForFunction(
      (w) => {
        const shown = (window as unknown as Flashes).__flashes;
        const i = shown.findIndex((t) => t.includes(w));
        return i >= 0 && shown.splice(0, i + 1).length > 0;
      },
      want,
      { timeout: 15_000 },
    );
  } catch {
    throw new Error(`flash "${want}" did not show; the flashes since the last one waited for: ${JSON.stringify(await page.evaluate(() => (window as unknown as Flashes).__flashes))}`);
  }
}
const log = async (method: string, prefix: string) =>
  ((await control('GET', '/log')) as { method: string; path: string }[]).filter((r) => r.method === method && r.path.startsWith(prefix));
const put = (body: Record<string, unknown>) => control('POST', '/clipboard/put', body);
async function registerBare(token: string, name: string) {
  const r = await fetch(SERVICE + '/api/sync/devices', {
    method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
    body: JSON.stringify({ name, platform: 'windows', replaceDeviceId: null, fingerprint: 'fp-' + name }),
  });
  return ((await r.json()) as { device: { id: number } }).device.id;
}

describe.skipIf(!ready)('clipboard tab', () => {
  beforeAll(async () => {
    xvfb = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset'], { stdio: ['ignore', 'pipe', 'ignore'] });
    display = ':' + (await new Promise<string>((r) => createInterface({ input: xvfb!.stdout! }).once('line', r))).trim();
  });
  afterAll(() => {
    xvfb?.kill();
  });

  it('copies, previews, downloads, deletes and clears; the settings reach config.json', async () => {
    const user = freshUser('clip');
    const token = await tokenFor(SERVICE, user);
    const B = await syncDevice(bridge(), token, 'Laptop');
    const A = await syncDevice(bridge(), token, 'Masaüstü', [], true, { DISPLAY: display });
    const page = await shellPage(b, A.bridge, '/storage/clipboard', { user: null });
    await page.waitForSelector('[data-test=clipboard-tab]');
    await watchFlashes(page);
    const rowA = `[data-test=clip-row-${A.id}]`;
    const rowB = `[data-test=clip-row-${B.id}]`;
    await page.waitForSelector(rowB);

    // send what another program copied: a fresh device sends no text until "Metin" is on
    await page.click('[data-test=clip-cog]');
    await page.click('[data-test=clip-text]');
    await flashed(page, 'Pano ayarı kaydedildi');
    await page.click('[data-test=clip-cog]');
    await xclipIn('Merhaba pano');
    await page.click('[data-test=clip-send-now]');
    await flashed(page, 'Pano havuza gönderildi');
    await page.waitForFunction((s) => document.querySelector(s)?.textContent === '1 öğe', rowA + ' [data-test=clip-count]');
    expect(await page.getAttribute('[data-test^=clip-row-]', 'data-test')).toBe(`clip-row-${A.id}`);
    await page.click(rowA + ' [data-test=clip-toggle]');
    await page.waitForSelector(rowA + ' [data-test=clip-text-body]');
    expect(await page.textContent(rowA + ' [data-test=clip-text-body]')).toBe('Merhaba pano');

    // items of another device, announced by the hub
    const text = await put({ token, deviceId: B.id, deviceName: 'Laptop', kind: 'text', text: 'B metni' });
    const image = await put({ token, deviceId: B.id, kind: 'image', contentB64: PNG.toString('base64'), mime: 'image/png', fileName: 'ekran.png' });
    const file = await put({ token, deviceId: B.id, kind: 'file', contentB64: Buffer.from('%PDF-1.4').toString('base64'), mime: 'application/pdf', fileName: 'rapor.pdf' });
    await page.waitForFunction((s) => document.querySelector(s)?.textContent === '3 öğe', rowB + ' [data-test=clip-count]');
    // the hub's push of the sent item came before these (one connection, in order): still counted once
    expect(await page.textContent(rowA + ' [data-test=clip-count]')).toBe('1 öğe');
    expect(await page.$$(rowA + ' [data-test^=clip-item-]')).toHaveLength(1);
    await page.click(rowB + ' [data-test=clip-toggle]');
    await page.waitForSelector(`[data-test=clip-item-${file.id}]`);

    await page.click(`[data-test=clip-item-${text.id}] [data-test=clip-act]`);
    await flashed(page, 'Metin panoya kopyalandı');
    await until(() => xclipOut() === 'B metni', 'xclip -o prints the copied text');

    await control('DELETE', '/log');
    await page.hover(`[data-test=clip-item-${image.id}]`);
    await page.waitForSelector(`[data-test=clip-item-${image.id}] [data-test=clip-preview]`);
    await page.hover(`[data-test=clip-item-${file.id}]`);
    await page.hover(`[data-test=clip-item-${image.id}]`);
    expect(await log('GET', `/api/sync/clipboard/${image.id}/download`)).toHaveLength(1);

    await page.click(`[data-test=clip-item-${file.id}] [data-test=clip-act]`);
    await until(() => A.bridge.files('Downloads').includes('talvex/rapor.pdf'), 'the downloaded file');
    expect((await log('GET', `/api/sync/clipboard/${file.id}/download`)).length).toBe(1);

    await page.click('[data-test=clip-cog]');
    await page.waitForSelector('[data-test=clip-options]');
    await shot(page, 'sync-clipboard-tab');

    await page.click(`[data-test=clip-item-${text.id}] [data-test=clip-delete]`);
    await page.waitForSelector(`[data-test=clip-item-${text.id}]`, { state: 'detached' });
    expect(((await control('GET', '/clipboard/items')) as { id: number }[]).some((i) => i.id === text.id)).toBe(false);

    await page.click(rowB + ' [data-test=clip-clear]');
    expect(await page.textContent('[data-test=confirm-dialog]')).toContain('Bu cihazın pano öğeleri silinsin mi?');
    await page.click('[data-test=confirm-ok]');
    await flashed(page, 'Temizlendi');
    expect(await page.textContent(rowB + ' [data-test=clip-count]')).toBe('0 öğe');
    await page.click('[data-test=clip-clear-all]');
    expect(await page.textContent('[data-test=confirm-dialog]')).toContain('Tüm cihazların pano öğeleri silinsin mi?');
    await page.click('[data-test=confirm-ok]');
    await until(async () => ((await control('GET', '/clipboard/items')) as unknown[]).length === 0, 'cleared');
    await page.waitForFunction((s) => document.querySelector(s)?.textContent === '0 öğe', rowA + ' [data-test=clip-count]');

    // the settings switches land in the device's config.json
    const cfgFile = path.join(A.home, '.local/share/com.quorin.talvex/sync/config.json');
    await page.click('[data-test=clip-autosend]');
    await flashed(page, 'Pano ayarı kaydedildi');
    const image0 = JSON.parse(readFileSync(cfgFile, 'utf8')).clipSendImage;
    await page.click('[data-test=clip-image]');
    await until(() => JSON.parse(readFileSync(cfgFile, 'utf8')).clipSendImage === !image0, 'clipSendImage in config.json');
    expect(JSON.parse(readFileSync(cfgFile, 'utf8')).clipAutoSend).toBe(true);
    await page.fill('[data-test=clip-size]', '75');
    await page.press('[data-test=clip-size]', 'Enter');
    await flashed(page, 'En fazla 50 MB');
    expect(JSON.parse(readFileSync(cfgFile, 'utf8')).clipMaxMb).toBe(50);

    // three other devices: one or two of them received automatically give the mixed look, all of them the plain "on"
    const tablet = await registerBare(token, 'Tablet');
    await registerBare(token, 'Ofis');
    await page.click('[data-test=clip-refresh]');
    await page.waitForSelector('[data-test^=clip-row-] >> text=Ofis');
    const all = () =>
      page.$eval('[data-test=clip-receive-all]', (e) => {
        const box = e as HTMLInputElement;
        return { checked: box.checked, indeterminate: box.indeterminate, mixed: document.querySelector('[data-test=clip-mixed]')?.textContent ?? null };
      });
    expect(await all()).toEqual({ checked: false, indeterminate: false, mixed: null });
    await page.click(rowB + ' [data-test=clip-receive]');
    await flashed(page, 'Laptop cihazından oto al açık');
    expect(await all()).toEqual({ checked: false, indeterminate: true, mixed: ' (bazıları)' });
    expect(JSON.parse(readFileSync(cfgFile, 'utf8')).clipAutoReceiveFrom).toEqual([B.id]);
    await page.click(`[data-test=clip-row-${tablet}] [data-test=clip-receive]`);
    await flashed(page, 'Tablet cihazından oto al açık');
    expect(await all()).toEqual({ checked: false, indeterminate: true, mixed: ' (bazıları)' });
    expect(JSON.parse(readFileSync(cfgFile, 'utf8')).clipAutoReceiveFrom).toEqual([B.id, tablet].sort((x, y) => x - y));
    await page.click('[data-test=clip-receive-all]');
    await flashed(page, 'Tüm cihazlardan oto al açık');
    expect(await all()).toEqual({ checked: true, indeterminate: false, mixed: null });
    expect(JSON.parse(readFileSync(cfgFile, 'utf8')).clipAutoReceiveFrom).toHaveLength(3);
    await page.close();
  }, 150_000);
});
