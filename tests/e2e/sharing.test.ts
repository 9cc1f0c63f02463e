// Quick share, upload boxes, the public link page and the shared-with-me page
// in a plain browser against the fake service.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { axeFindings } from './lib/axe';
import { UI, control, pathOf, until } from './lib/harness';
import { browserPage, freshUser, noneBlocked, openGuarded, pageSuite, shot, texts, type Guarded } from './lib/pages';

let b: Guarded;
pageSuite((x) => (b = x));

const log = async () => (await control('GET', '/log')) as { method: string; path: string; query: Record<string, string>; body: string }[];
const text = (p: Page, sel: string) => p.textContent(sel).catch(() => null);

describe('quick share', () => {
  it('progress from the poll, the result links, "Aç" to /d/{id}; the history pages without repeats; deleting a link', async () => {
    const user = freshUser('qs');
    const p = await browserPage(b, '/sharing/files', { user });
    await p.waitForSelector('[data-test=drop-zone]');
    await control('POST', '/quickshare/options', { omitLinks: true, overlap: true });
    await control('POST', '/quickshare/progress', { percent: 37 });
    await control('POST', '/fault', { method: 'POST', path: '/api/files/upload', delayMs: 1500 });
    await p.setInputFiles('[data-test=fs-input]', { name: 'rapor.pdf', mimeType: 'application/pdf', buffer: Buffer.alloc(5000, 1) });
    await until(async () => (await text(p, '[data-test=fs-phase]')) === 'Yükleniyor… %37', 'polled percent');
    await p.waitForSelector('[data-test=fs-result]');
    const link = await p.inputValue('[data-test=fs-download-link]');
    expect(link).toMatch(new RegExp(`^${process.env.QUORIN_FAKE_SERVICE}/d/q[0-9a-f]+$`));
    expect(await p.inputValue('[data-test=fs-delete-link]')).toMatch(/\/api\/files\/delete\/q[0-9a-f]+\?token=[0-9a-f]+$/);
    await shot(p, 'quick-share-result');
    await p.click('[data-test=fs-open]');
    await until(() => pathOf(p) === '/d/' + link.split('/d/')[1], 'public page');
    await until(async () => (await text(p, '[data-test=sl-name]')) === 'rapor.pdf', 'info');

    // history: 60 more links, pages of 50 that repeat an entry at the boundary
    await control('POST', '/quickshare/seed', { user, count: 60 });
    await p.goto(UI + '/sharing/files');
    await until(async () => (await p.$$('[data-test=history-row]')).length === 50, 'first page');
    expect(await text(p, '[data-test=history-count]')).toBe('(50+)');
    await p.evaluate(() => document.querySelector('[data-test=history-sentinel]')!.scrollIntoView());
    await until(async () => (await p.$$('[data-test=history-row]')).length === 61, 'second page');
    const ids = await p.$$eval('[data-test=history-row]', (els) => els.map((e) => e.getAttribute('data-id')));
    expect(new Set(ids).size).toBe(61);
    expect(await text(p, '[data-test=history-count]')).toBe('(61)');
    const first = ids[0]!;
    await p.click(`[data-test=history-row][data-id="${first}"] [data-test=history-delete]`);
    await p.click('[data-test=confirm-ok]');
    await p.waitForSelector(`[data-test=history-row][data-id="${first}"]`, { state: 'detached' });
    expect((await log()).some((r) => r.method === 'DELETE' && r.path.startsWith('/api/files/mine/'))).toBe(true);
    await control('POST', '/quickshare/options', {});
    await p.close();
  });
});

describe('upload boxes', () => {
  it('create copies the link; toggle; a 451 shows the notice; a pushed arrival reloads the list; delete', async () => {
    const user = freshUser('db');
    const p = await browserPage(b, '/sharing/files?tab=dropbox', { user });
    await p.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await p.waitForSelector('[data-test=dropbox]');
    expect(await p.$('[data-test=history]')).toBeNull();
    await p.fill('[data-test=db-name]', '  Faturalar  ');
    await p.fill('[data-test=db-max-files]', '0');
    await p.fill('[data-test=db-max-mb]', '100');
    // the expiry is typed the Turkish way; another form is refused under the field and nothing is made
    expect(await p.getAttribute('[data-test=db-expires]', 'placeholder')).toBe('GG.AA.YYYY SS:DD');
    await p.fill('[data-test=db-expires]', '12/31/2030, 23:45');
    await p.click('[data-test=db-create]');
    expect(await text(p, '[data-test=db-expires-error]')).toBe('Tarihi GG.AA.YYYY SS:DD biçiminde yaz (ör. 17.12.2026 12:30)');
    expect(((await control('GET', '/dropbox')) as any[]).filter((x) => x.owner === user)).toEqual([]);
    await p.fill('[data-test=db-expires]', '31.12.2030 23:45');
    expect(await p.$('[data-test=db-expires-error]')).toBeNull();
    await p.click('[data-test=db-create]');
    await until(async () => (await text(p, '[data-test=box-flash]')) === 'Kutu oluşturuldu, link kopyalandı', 'created');
    const boxes = (await control('GET', '/dropbox')) as any[];
    const box = boxes.find((x) => x.owner === user)!;
    expect(box.body).toEqual({ name: 'Faturalar', maxSizeMb: 100, expiresAt: '2030-12-31T20:45:00.000Z' });
    expect(await p.evaluate(() => navigator.clipboard.readText())).toBe(box.url);
    await p.waitForSelector('[data-test=db-box][data-name=Faturalar][data-active=true]');

    await p.click('[data-test=db-box][data-name=Faturalar] [data-test=db-toggle]');
    await p.waitForSelector('[data-test=db-box][data-name=Faturalar][data-active=false]');
    await control('POST', '/fault', { method: 'POST', path: `/api/dropbox/${box.id}/toggle`, status: 451, body: { error: 'Kaldırıldı' } });
    await p.click('[data-test=db-box][data-name=Faturalar] [data-test=db-toggle]');
    await until(async () => (await text(p, '[data-test=box-flash]'))?.startsWith('Bu içerik bir şikâyet üzerine kaldırıldı. İtiraz için:'), 'legal notice');

    await until(async () => ((await control('GET', '/hub/notifications/connections')) as { user: string | null }[]).some((c) => c.user === user), 'hub');
    await control('POST', '/dropbox/receive', { user, boxId: box.id, fileName: 'fatura.pdf', fileSize: 2048, senderName: null, senderMessage: 'Ocak', push: true });
    await until(async () => (await text(p, '[data-test=db-box][data-name=Faturalar] [data-test=db-meta]'))?.startsWith('1 gönderim · 2.0 KB'), 'reloaded');
    await p.click('[data-test=db-box][data-name=Faturalar] [data-test=db-uploads]');
    await until(async () => (await text(p, '[data-test=db-upload]'))?.includes('anonim'), 'uploads');
    expect(await text(p, '[data-test=db-upload]')).toContain('"Ocak"');

    await p.click('[data-test=db-box][data-name=Faturalar] [data-test=db-delete]');
    expect(await text(p, '[data-test=confirm-dialog] .q-dialog__msg')).toBe('Faturalar kutusu silinsin mi? Link çalışmaz; gelen dosyalar klasöründe kalır.');
    await p.click('[data-test=confirm-ok]');
    await p.waitForSelector('[data-test=db-box]', { state: 'detached' });
    await p.close();
  });
});

describe('public share page, signed out', () => {
  // a browser of its own: nobody has signed in there
  let out: Guarded;
  beforeAll(async () => {
    out = await openGuarded();
  });
  afterAll(async () => {
    noneBlocked(out);
    await out.close();
  });
  it('downloads without a password; a wrong password errs for 3 s and stays typed; the right one downloads', async () => {
    const owner = freshUser('pub');
    const open = await control('POST', '/share/make', { user: owner, fileName: 'açık.txt', content: 'herkese' });
    const locked = await control('POST', '/share/make', { user: owner, fileName: 'gizli.txt', content: 'sır', password: 'doğru' });
    const p = await browserPage(out, '/share/' + open.code, { user: null });
    await until(async () => (await text(p, '[data-test=sl-name]')) === 'açık.txt', 'info');
    expect(await text(p, '[data-test=sl-meta]')).toBe('7.0 B · text/plain · 0 indirme');
    const [d] = await Promise.all([p.waitForEvent('download'), p.click('[data-test=sl-download]')]);
    expect(d.suggestedFilename()).toBe('açık.txt');
    await until(async () => (await text(p, '[data-test=sl-result]')) === 'İndirildi', 'downloaded');
    await shot(p, 'public-share');

    await p.goto(UI + '/share/' + locked.code);
    await p.waitForSelector('[data-test=sl-pass]');
    expect(await p.$('[data-test=sl-download]')).toBeNull();
    await p.fill('[data-test=sl-pass]', 'yanlış');
    await p.press('[data-test=sl-pass]', 'Enter');
    await until(async () => (await text(p, '[data-test=sl-verify-error]')) === 'Şifre yanlış', 'wrong');
    const shownAt = Date.now();
    expect(await p.inputValue('[data-test=sl-pass]')).toBe('yanlış');
    await p.waitForSelector('[data-test=sl-verify-error]', { state: 'detached', timeout: 6000 });
    expect(Date.now() - shownAt).toBeGreaterThan(2500);
    await p.fill('[data-test=sl-pass]', 'doğru');
    await p.click('[data-test=sl-verify]');
    await p.waitForSelector('[data-test=sl-download]');
    const [d2] = await Promise.all([p.waitForEvent('download'), p.click('[data-test=sl-download]')]);
    expect(d2.suggestedFilename()).toBe('gizli.txt');
    const dl = (await log()).filter((r) => r.path === `/share/${locked.code}/download`);
    expect(dl.at(-1)!.query.token).toMatch(/^[0-9a-f]+$/);
    await p.close();
  });

  it('an unknown code; a 451 download saves nothing; a report with the built-in reasons', async () => {
    const owner = freshUser('pub');
    const s = await control('POST', '/share/make', { user: owner, fileName: 'x.bin', content: 'x' });
    const p = await browserPage(out, '/share/yok-boyle', { user: null });
    await until(async () => (await text(p, '[data-test=sl-load-error]')) === 'Dosya bulunamadı ya da paylaşım süresi dolmuş.', 'unknown');
    expect(await p.textContent('h2')).toBe('Bağlantı açılamadı');

    await p.goto(UI + '/share/' + s.code);
    await p.waitForSelector('[data-test=sl-download]');
    await control('POST', '/fault', { method: 'GET', path: `/share/${s.code}/download`, status: 451, contentType: 'text/html', body: '<html>kaldırıldı</html>' });
    let downloads = 0;
    p.on('download', () => downloads++);
    const tasksBefore = await p.evaluate(() => localStorage.getItem('downloads'));
    await p.click('[data-test=sl-download]');
    await until(async () => (await text(p, '[data-test=sl-result]'))?.startsWith('Bu içerik bir şikâyet üzerine kaldırıldı.'), 'notice');
    expect(downloads).toBe(0);
    expect(await p.evaluate(() => localStorage.getItem('downloads'))).toBe(tasksBefore);

    await control('POST', '/abuse/reasons', []);
    await p.click('[data-test=sl-report]');
    await p.waitForSelector('[data-test=report-reason] option', { state: 'attached' });
    expect(await texts(p, '[data-test=report-reason] option')).toEqual(['Yasa dışı içerik', 'Telif ihlali', 'Spam / zararlı yazılım', 'Kişisel veri / gizlilik', 'Diğer']);
    expect(await p.inputValue('[data-test=report-reason]')).toBe('illegal');
    await p.fill('[data-test=report-email]', ' ben@ornek.test ');
    await p.click('[data-test=report-send]');
    await p.waitForSelector('[data-test=report-done]');
    const reports = (await control('GET', '/abuse/reports')) as any[];
    const { user: _u, ...body } = reports.at(-1);
    expect(body).toEqual({ url: `${process.env.QUORIN_FAKE_SERVICE}/share/${s.code}`, reason: 'illegal', email: 'ben@ornek.test' });
    await p.close();
  });
});

describe('shared with me', () => {
  it('owners, hidden shares, browsing, the share query, and an upload batch with one failure', async () => {
    const me = freshUser('me');
    const ayse = freshUser('ayse');
    const burak = freshUser('burak');
    for (const u of [ayse, burak]) await control('POST', '/account', { username: u });
    await control('POST', '/storage/reset', { user: ayse });
    const a = await control('POST', '/storage/seed', { user: ayse, folders: ['Ortak/Alt'], files: [{ path: 'Ortak/not.txt', content: 'n' }, { path: 'tek.txt', content: 't' }] });
    await control('POST', '/storage/reset', { user: burak });
    const bz = await control('POST', '/storage/seed', { user: burak, files: [{ path: 'gizli.txt', content: 'g' }] });
    const p = await browserPage(b, '/home', { user: me });
    const folderShare = (await control('POST', '/friend-shares/seed', { owner: ayse, to: me, itemType: 'folder', folderId: a.folders['Ortak'], canAdd: true })).id;
    await control('POST', '/friend-shares/seed', { owner: ayse, to: me, itemType: 'file', fileId: a.files['tek.txt'].fileId, canDownload: false });
    await control('POST', '/friend-shares/seed', { owner: burak, to: me, itemType: 'file', fileId: bz.files['gizli.txt'].fileId, hidden: true });

    await p.goto(UI + '/storage/shared');
    await p.waitForSelector('[data-test=tile][data-kind=owner]');
    expect(await p.$$eval('[data-test=tile]', (els) => els.map((e) => e.getAttribute('data-name')))).toEqual([ayse]);
    await p.click('[data-test=show-hidden]');
    await until(async () => (await p.$$('[data-test=tile][data-kind=owner]')).length === 2, 'hidden owner shown');
    await p.click(`[data-test=tile][data-name="${burak}"]`);
    await p.click('[data-test=tile][data-name="gizli.txt"]', { button: 'right' });
    expect(await texts(p, '[data-test=context-menu] button')).toEqual(['Önizle', 'İndir', 'Geri Getir']);
    await p.keyboard.press('Escape');
    await p.click('[data-test=crumb]:has-text("Paylaşılanlar")');
    await p.click(`[data-test=tile][data-name="${ayse}"]`);
    await p.click('[data-test=tile][data-name="tek.txt"]', { button: 'right' });
    expect(await texts(p, '[data-test=context-menu] button')).toEqual(['Önizle', 'Gizle']);
    await p.keyboard.press('Escape');

    // the share query opens a folder share with its owner selected
    await p.goto(UI + '/storage/shared?share=' + folderShare);
    await p.waitForSelector('[data-test=shared][data-mode=browse]');
    await until(async () => (await texts(p, '[data-test=crumb]')).join('/') === `Paylaşılanlar/${ayse}/Ortak`, 'crumbs');
    await p.waitForSelector('[data-test=tile][data-name="not.txt"]');
    expect(await p.$$eval('[data-test=tile]', (els) => els.map((e) => e.getAttribute('data-name')))).toEqual(['Alt', 'not.txt']);
    await p.click('[data-test=tile][data-name=Alt]');
    await p.waitForSelector('[data-test=shared-empty]');
    await control('POST', '/fault', { method: 'POST', path: `/api/friend-shares/${folderShare}/upload`, status: 500, body: { error: 'Disk dolu' }, skip: 1 });
    await p.setInputFiles('[data-test=shared-upload-input]', [
      { name: 'a.txt', mimeType: 'text/plain', buffer: Buffer.from('a') },
      { name: 'b.txt', mimeType: 'text/plain', buffer: Buffer.from('b') },
      { name: 'c.txt', mimeType: 'text/plain', buffer: Buffer.from('c') },
    ]);
    await until(async () => (await text(p, '[data-test=flash]')) === '1 dosya yüklenemedi', 'one failed');
    await until(async () => (await p.$$('[data-test=tile]')).length === 2, 'listing reloaded');
    await shot(p, 'shared-with-me');
    await p.close();
  });

  it('the side tree by keyboard: owners and folders open and close with the arrows, Enter browses, a shared file\'s menu opens with Shift+F10', async () => {
    const me = freshUser('me');
    const ayse = freshUser('ayse');
    await control('POST', '/account', { username: ayse });
    await control('POST', '/storage/reset', { user: ayse });
    const a = await control('POST', '/storage/seed', { user: ayse, folders: ['Ortak/Alt/İç'], files: [{ path: 'tek.txt', content: 't' }] });
    const p = await browserPage(b, '/home', { user: me });
    await control('POST', '/friend-shares/seed', { owner: ayse, to: me, itemType: 'folder', folderId: a.folders['Ortak'] });
    await control('POST', '/friend-shares/seed', { owner: ayse, to: me, itemType: 'file', fileId: a.files['tek.txt'].fileId });
    await p.goto(UI + '/storage/shared');
    await p.waitForSelector(`[data-test=tree-owner][data-name="${ayse}"]`);
    const at = () => p.evaluate(() => document.activeElement?.getAttribute('data-name') ?? document.activeElement?.getAttribute('data-test') ?? null);
    const tree = '[role=tree][aria-label="Paylaşılanlar"]';
    await p.focus(`${tree} [role=treeitem][tabindex="0"]`);
    expect(await at()).toBe('shared-root');
    await p.keyboard.press('ArrowDown');
    await p.keyboard.press('ArrowRight');
    await p.waitForSelector('[data-test=shared-node][data-name=Ortak][aria-expanded=false]');
    await p.keyboard.press('ArrowRight');
    expect(await at()).toBe('Ortak');
    await p.keyboard.press('ArrowRight');
    await p.keyboard.press('ArrowRight');
    expect(await at()).toBe('Alt');
    expect(await axeFindings(p)).toEqual([]);
    await p.keyboard.press('Enter');
    await until(async () => (await texts(p, '[data-test=crumb]')).join('/') === `Paylaşılanlar/${ayse}/Ortak/Alt`, 'browsing Alt');
    expect(await p.getAttribute('[data-test=shared-node][data-name=Alt]', 'aria-selected')).toBe('true');
    await p.keyboard.press('ArrowLeft');
    expect(await at()).toBe('Ortak');
    await p.keyboard.press('ArrowLeft');
    expect(await p.locator('[data-test=shared-node][data-name=Alt]').count()).toBe(0);
    await p.keyboard.press('End');
    expect(await at()).toBe('tek.txt');
    await p.keyboard.press('Shift+F10');
    await p.waitForSelector('[data-test=context-menu]');
    expect(await texts(p, '[data-test=context-menu] button')).toEqual(['Önizle', 'İndir', 'Gizle']);
    await p.keyboard.press('Escape');
    expect(await at()).toBe('tek.txt');
    await p.keyboard.press('ArrowLeft');
    expect(await at()).toBe(ayse);
    await p.keyboard.press('ArrowLeft');
    expect(await p.getAttribute(`[data-test=tree-owner][data-name="${ayse}"]`, 'aria-expanded')).toBe('false');
    await p.close();
  });
});
