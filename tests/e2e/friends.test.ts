import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { hubOf, makeAccount } from './lib/accounts';
import { UI, control, openBrowser, until, type Browser } from './lib/harness';
import { shot } from './lib/pages';
import { signedInPage } from './lib/settle';

let a: Browser;
let b: Browser;
let tmp = '';
beforeAll(async () => {
  [a, b] = await Promise.all([openBrowser(), openBrowser()]);
  tmp = mkdtempSync(path.join(os.tmpdir(), 'quorin-chat-'));
});
afterAll(async () => {
  await Promise.all([a.close(), b.close()]);
  rmSync(tmp, { recursive: true, force: true });
});

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');
const log = async () => (await control('GET', '/log')) as { method: string; path: string; body: string }[];
const text = (page: Page, sel: string) => page.evaluate((s) => document.querySelector(s)?.textContent?.trim() ?? null, sel);
const badge = (page: Page) => text(page, '[data-test=friends-button] .q-badge');

async function openPanel(page: Page) {
  if (!(await page.$('[data-test=friends-panel]'))) await page.click('[data-test=friends-button]');
  await page.waitForSelector('[data-test=friends-panel]');
}
async function openChat(page: Page, name: string) {
  await openPanel(page);
  await page.click(`[data-test=friend-row][data-friend="${name}"]`);
  await until(async () => (await text(page, '[data-test=chat-name]')) === name, 'chat with ' + name);
}

describe('friendship', () => {
  it('a request travels live, is accepted, and both sides can write', async () => {
    await makeAccount('ayla');
    await makeAccount('berk', { bio: 'Merhaba <i>ben</i>' });
    const pb = await signedInPage(b, 'berk', '/home');
    await hubOf('berk');
    const pa = await signedInPage(a, 'ayla', '/profile/berk');
    await pa.waitForSelector('[data-test=add-friend]');
    expect(await text(pa, '[data-test=public-bio]')).toBe('Merhaba <i>ben</i>');
    await shot(pa, 'public-profile');
    await pa.click('[data-test=add-friend]');
    await pa.waitForSelector('[data-test=cancel-request]');

    await until(async () => (await badge(pb)) === '1', 'badge on B');
    await openPanel(pb);
    await pb.click('[data-test=tab-requests]');
    await pb.waitForSelector('[data-test=incoming]');
    expect(await text(pb, '[data-test=incoming] b')).toBe('ayla');
    await pb.click('[data-test=incoming] [data-test=accept]');
    await pb.waitForSelector('[data-test=incoming]', { state: 'detached' });

    await pb.goto(UI + '/profile/ayla');
    await pb.waitForSelector('[data-test=send-message]');
    await pa.reload();
    await pa.waitForSelector('[data-test=send-message]');

    await control('DELETE', '/log');
    await pa.goto(UI + '/profile/AYLA');
    await pa.waitForSelector('[data-test=edit-own]');
    expect((await log()).some((r) => r.path.startsWith('/api/friends/status'))).toBe(false);
    await Promise.all([pa.close(), pb.close()]);
  });

  it('a private or unknown profile reads "Profil bulunamadı veya gizli."', async () => {
    await makeAccount('gizem', { isProfilePublic: false });
    await makeAccount('okan');
    const page = await signedInPage(a, 'okan', '/profile/gizem');
    await page.waitForSelector('[data-test=public-error]');
    expect(await text(page, '[data-test=public-error]')).toBe('Profil bulunamadı veya gizli.');
    await page.goto(UI + '/profile/' + encodeURIComponent('yok/../x?tab=1'));
    await page.waitForSelector('[data-test=public-error]');
    expect((await log()).some((r) => r.path === '/api/auth/profile/yok%2F..%2Fx%3Ftab%3D1')).toBe(true);
    await page.close();
  });
});

describe('chat', () => {
  it('delivers, marks read, notifies, shows typing, images, files and deletions', async () => {
    await makeAccount('cem');
    await makeAccount('dila');
    await control('POST', '/friends/befriend', { a: 'cem', b: 'dila' });
    const pc = await signedInPage(a, 'cem', '/home');
    const pd = await signedInPage(b, 'dila', '/home');
    await Promise.all([hubOf('cem'), hubOf('dila')]);
    await openChat(pd, 'cem');
    await openChat(pc, 'dila');
    // the opened chat takes the keyboard
    await until(() => pc.evaluate(() => document.activeElement?.getAttribute('data-test') === 'chat-input'), 'chat input focused');

    await pc.fill('[data-test=chat-input]', 'merhaba\nikinci satır');
    await pc.press('[data-test=chat-input]', 'Enter');
    expect(await pc.inputValue('[data-test=chat-input]')).toBe('');
    await until(async () => (await text(pd, '[data-test=chat-text]')) === 'merhaba\nikinci satır', 'text on D');
    await until(async () => (await pc.getAttribute('[data-test=read-mark]', 'title')) === 'Okundu', 'read on C');
    expect(await badge(pd)).toBeNull();

    // typing mark shows and goes
    await pc.press('[data-test=chat-input]', 'a');
    await until(async () => (await text(pd, '[data-test=chat-status]')) === 'yazıyor…', 'typing shown');
    await until(async () => (await text(pd, '[data-test=chat-status]')) !== 'yazıyor…', 'typing gone', 6000);
    await pc.fill('[data-test=chat-input]', '');

    // a pasted image is sent as a file and shown as a picture
    await pc.evaluate((bytes) => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(bytes)], 'ekran.png', { type: 'image/png' }));
      const ta = document.querySelector('[data-test=chat-input]')!;
      ta.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    }, [...PNG]);
    await until(() => pd.$eval('[data-test=chat-image]', (i) => (i as HTMLImageElement).naturalWidth === 1).catch(() => false), 'image on D');
    expect(await pc.inputValue('[data-test=chat-input]')).toBe('');
    await pd.click('[data-test=chat-image]');
    await pd.waitForSelector('[data-test=image-overlay]');
    await pd.click('[data-test=image-overlay]');
    await shot(pd, 'friends-chat-wide');

    // 50 MB goes, one byte more is refused
    const exact = path.join(tmp, 'tam.bin');
    const over = path.join(tmp, 'fazla.bin');
    writeFileSync(exact, Buffer.alloc(52_428_800, 1));
    writeFileSync(over, Buffer.alloc(52_428_801, 1));
    // The upload's end, however long 50 MB takes on a loaded machine; then only
    // the hub's message to D is left.
    const sent = pc.waitForResponse((r) => r.url().endsWith('/api/chat/messages/file') && r.request().method() === 'POST', { timeout: 0 });
    await pc.setInputFiles('[data-test=chat-files]', [over, exact]);
    await until(async () => (await text(pc, '[data-test=friends-status]')) === 'Dosya en fazla 50 MB', 'refused');
    expect((await sent).status()).toBe(200);
    await until(async () => (await text(pd, '[data-test=chat-file] .fp__fname')) === 'tam.bin', 'file on D');
    expect(await text(pd, '[data-test=chat-file] small')).toBe('50.0 MB');
    const stored = ((await control('GET', '/chat/messages')) as { fileName?: string; fileSize?: number }[]).filter((m) => m.fileName);
    expect(stored.map((m) => [m.fileName, m.fileSize])).toEqual([['ekran.png', PNG.length], ['tam.bin', 52_428_800]]);
    const [dl] = await Promise.all([pd.waitForEvent('download'), pd.click('[data-test=chat-file]')]);
    expect(dl.suggestedFilename()).toBe('tam.bin');

    // with the panel closed a message counts as unread and is announced
    await pd.click('[data-test=friends-button]');
    await pd.waitForSelector('[data-test=friends-panel]', { state: 'detached' });
    await pc.fill('[data-test=chat-input]', 'orada mısın');
    await pc.press('[data-test=chat-input]', 'Enter');
    await until(async () => (await badge(pd)) === '1', 'unread badge');
    await until(async () => (await text(pd, '[data-test=toast]'))?.includes('orada mısın'), 'notification', 8000);

    // delete a message
    const before = (await pc.$$('[data-test=message]')).length;
    await pc.hover('[data-test=message]:last-of-type');
    await pc.click('.fp__msg:last-child [data-test=delete-message]');
    await until(async () => (await pc.$$('[data-test=message]')).length === before - 1, 'deleted');

    // removing the friend closes the chat
    await pc.click('[data-test=chat-remove]');
    expect(await text(pc, '[data-test=confirm-dialog] .q-dialog__msg')).toBe('dila arkadaş listenden çıkarılsın mı?');
    await pc.click('[data-test=confirm-ok]');
    await pc.waitForSelector('.fp__none');
    await Promise.all([pc.close(), pd.close()]);
  }, 5 * 60_000);

  it('loads older pages keeping the visible message in place, and shows one pane at 560 px', async () => {
    await makeAccount('eda');
    await makeAccount('fatih');
    await control('POST', '/friends/befriend', { a: 'eda', b: 'fatih' });
    await control('POST', '/chat/seed', { from: 'eda', to: 'fatih', count: 120, text: 'eski' });
    const pe = await signedInPage(a, 'eda', '/home');
    await openChat(pe, 'fatih');
    await until(async () => (await pe.$$('[data-test=message]')).length === 50, 'newest 50');
    expect(await text(pe, '[data-test=message]:last-of-type [data-test=chat-text]')).toBe('eski 120');
    // the oldest loaded message keeps its place on screen while the older page comes in
    const offsetOf71 = (toTop: boolean) =>
      pe.$eval(
        '[data-test=messages]',
        (el, top) => {
          if (top) el.scrollTop = 0;
          const m = [...el.querySelectorAll('[data-test=message]')].find((x) => x.textContent!.trim().startsWith('eski 71'))!;
          return m.getBoundingClientRect().top - el.getBoundingClientRect().top;
        },
        toTop,
      );
    const before = await offsetOf71(true);
    await until(async () => (await pe.$$('[data-test=message]')).length === 100, 'older page');
    expect(await text(pe, '[data-test=message] [data-test=chat-text]')).toBe('eski 21');
    expect(Math.abs((await offsetOf71(false)) - before)).toBeLessThan(2);
    await pe.close();

    const narrow = await signedInPage(a, 'eda', '/home', { width: 560, height: 800 });
    await narrow.click('[data-test=nav-friends]');
    await narrow.waitForSelector('[data-test=friends-panel]');
    await narrow.click('[data-test=friend-row][data-friend="fatih"]');
    await narrow.waitForSelector('[data-test=chat-back]');
    expect(await narrow.isVisible('[data-test=friend-row]')).toBe(false);
    await shot(narrow, 'friends-chat-560');
    await narrow.click('[data-test=chat-back]');
    expect(await narrow.isVisible('[data-test=friend-row]')).toBe(true);
    await narrow.close();
  });
});
