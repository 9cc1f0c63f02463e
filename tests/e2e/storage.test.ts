// The file manager in a plain browser against the fake service's storage:
// browsing, menus, organising, uploads through the queue, trash, quota,
// previews, properties and the sharing dialogs.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { control, until } from './lib/harness';
import { browserPage, freshUser, jobLabels, pageSuite, shot, texts, type Guarded } from './lib/pages';

let b: Guarded;
pageSuite((x) => (b = x));

type Seeded = { folders: Record<string, number>; files: Record<string, { id: number; fileId: string }> };
async function seeded(user: string, folders: string[], files: { path: string; content?: string; size?: number; contentType?: string }[] = []): Promise<Seeded> {
  await control('POST', '/storage/reset', { user });
  return control('POST', '/storage/seed', { user, folders, files });
}
const log = async () => (await control('GET', '/log')) as { method: string; path: string; query: Record<string, string>; body: string }[];
const flashOf = (p: Page) => p.textContent('[data-test=flash]').catch(() => null);
const tiles = (p: Page) => p.$$eval('[data-test=tile]', (els) => els.map((e) => e.getAttribute('data-name')));
const crumbTexts = (p: Page) => texts(p, '[data-test=crumb]');
async function menuOn(p: Page, sel: string) {
  await p.click(sel, { button: 'right' });
  await p.waitForSelector('[data-test=context-menu]');
  return texts(p, '[data-test=context-menu] button');
}
const choose = (p: Page, label: string) => p.click(`[data-test=context-menu] button:has-text("${label}")`);
async function opened(user: string, path = '/storage/files') {
  const p = await browserPage(b, path, { user });
  await p.waitForSelector('[data-test=storage]');
  return p;
}

describe('storage page', () => {
  it('folders first in Turkish order, the tree collapsed, crumbs; route targets', async () => {
    const user = freshUser('st');
    const s = await seeded(user, ['Şubat', 'arşiv/2024', 'Ocak'], [
      { path: 'zeytin.txt', content: 'z' }, { path: 'çay.txt', content: 'ç' }, { path: 'arşiv/rapor.pdf', content: 'p', contentType: 'application/pdf' },
    ]);
    const p = await opened(user);
    await until(async () => (await tiles(p)).length === 5, 'tiles');
    expect(await tiles(p)).toEqual(['arşiv', 'Ocak', 'Şubat', 'çay.txt', 'zeytin.txt']);
    expect(await texts(p, '[data-test=tree-node]')).toEqual(['Şubat', 'arşiv', 'Ocak']);
    await p.click('[data-test=tree-node][data-name=arşiv] [data-test=tree-chevron]');
    await p.waitForSelector('[data-test=tree-node][data-name="2024"]');
    const indent = await p.$eval('[data-test=tree-node][data-name="2024"]', (e) => getComputedStyle(e).paddingLeft);
    expect(indent).toBe('36px');
    await p.click('[data-test=tile][data-name=arşiv]');
    await until(async () => (await crumbTexts(p)).join('/') === 'Ana Klasör/arşiv', 'crumbs');
    await p.click('[data-test=tile][data-name="2024"]');
    await until(async () => (await crumbTexts(p)).join('/') === 'Ana Klasör/arşiv/2024', 'deeper');
    await p.waitForSelector('[data-test=empty]');
    await p.click('[data-test=crumb]:has-text("arşiv")');
    await until(async () => (await tiles(p)).includes('rapor.pdf'), 'back up');
    await p.close();

    // folder=abc opens the top; file= of a missing file opens the folder without a preview
    const q = await opened(user, '/storage/files?folder=abc');
    await until(async () => (await tiles(q)).length === 5, 'top');
    await q.close();
    const r = await opened(user, `/storage/files?folder=${s.folders['arşiv']}&file=nope`);
    await until(async () => (await tiles(r)).includes('rapor.pdf'), 'folder');
    expect(await r.$('[data-test=preview]')).toBeNull();
    await r.close();
    const t = await opened(user, `/storage/files?folder=${s.folders['arşiv']}&file=${s.files['arşiv/rapor.pdf'].fileId}`);
    await t.waitForSelector('[data-test=preview][data-kind=pdf]');
    await t.close();
  });

  it('a folder of 10,000 files is drawn by window: its first tiles, the last after scrolling to the end, with its menu', async () => {
    const user = freshUser('sb');
    const names = Array.from({ length: 10_000 }, (_, i) => `d${String(i).padStart(5, '0')}.txt`);
    await seeded(user, [], names.map((path) => ({ path, content: 'x' })));
    const p = await opened(user);
    await p.waitForSelector('[data-test=tile][data-name="d00000.txt"]');
    const first = await tiles(p);
    expect(first.slice(0, 2)).toEqual(['d00000.txt', 'd00001.txt']);
    expect(first.length).toBeLessThan(1000);
    await p.$eval('[data-test=storage-content]', (el) => (el.scrollTop = el.scrollHeight));
    await p.waitForSelector('[data-test=tile][data-name="d09999.txt"]');
    expect((await tiles(p)).length).toBeLessThan(1000);
    expect(await menuOn(p, '[data-test=tile][data-name="d09999.txt"]')).toContain('Yeniden Adlandır');
    await p.close();
  });

  it('every context menu; rename, delete and new folder with their flashes', async () => {
    const user = freshUser('st');
    await seeded(user, ['Belgeler'], [{ path: 'a.txt', content: 'a' }]);
    const p = await opened(user);
    await p.waitForSelector('[data-test=tile][data-name=Belgeler]');
    expect(await menuOn(p, '[data-test=tile][data-name=Belgeler]')).toEqual(['Aç', 'Klasörü İndir', 'Arkadaşla Paylaş', 'Erişimi Yönet', 'Yeniden Adlandır', 'Özellikler', 'Sil']);
    await p.keyboard.press('Escape');
    expect(await menuOn(p, '[data-test=tile][data-name="a.txt"]')).toEqual(['Önizle', 'İndir', 'Link Paylaş', 'Arkadaşla Paylaş', 'Erişimi Yönet', 'Yeniden Adlandır', 'Özellikler', 'Sil']);
    await p.keyboard.press('Escape');
    expect(await menuOn(p, '[data-test=storage-content]')).toEqual(['Özellikler', 'Yeni Klasör', 'Dosya Yükle']);
    await p.keyboard.press('Escape');
    expect(await menuOn(p, '[data-test=tree-root]')).toEqual(['Özellikler', 'Yeni Klasör', 'Dosya Yükle']);
    await p.keyboard.press('Escape');
    expect(await menuOn(p, '[data-test=tree-node][data-name=Belgeler]')).toEqual(['Aç', 'Klasörü İndir', 'Arkadaşla Paylaş', 'Erişimi Yönet', 'Yeniden Adlandır', 'Özellikler', 'Sil']);
    await p.keyboard.press('Escape');

    await menuOn(p, '[data-test=tile][data-name="a.txt"]');
    await choose(p, 'Yeniden Adlandır');
    await p.fill('.q-dialog input', 'b.txt');
    await p.keyboard.press('Enter');
    await until(async () => (await flashOf(p)) === 'Yeniden adlandırıldı', 'renamed');
    await p.waitForSelector('[data-test=tile][data-name="b.txt"]');

    await p.click('[data-test=new-folder]');
    await p.fill('.q-dialog input', 'Yeni');
    await p.keyboard.press('Enter');
    await until(async () => (await flashOf(p)) === 'Klasör oluşturuldu', 'created');
    await p.waitForSelector('[data-test=tree-node][data-name=Yeni]');
    await p.click('[data-test=new-folder]');
    await p.fill('.q-dialog input', 'Yeni');
    await p.keyboard.press('Enter');
    await until(async () => (await flashOf(p)) === 'Bu adda bir klasör var', 'refused');

    await menuOn(p, '[data-test=tile][data-name="b.txt"]');
    await choose(p, 'Sil');
    expect(await p.textContent('[data-test=confirm-dialog] .q-dialog__msg')).toBe('“b.txt” silinsin mi?');
    await p.click('[data-test=confirm-ok]');
    await until(async () => (await flashOf(p)) === 'Silindi', 'deleted');
    await p.waitForSelector('[data-test=tile][data-name="b.txt"]', { state: 'detached' });
    await p.close();
  });

  it('three dropped files queue one after another with rail entries; the grid refreshes after each', async () => {
    const user = freshUser('st');
    await seeded(user, []);
    const p = await opened(user);
    await p.waitForSelector('[data-test=empty]');
    await control('POST', '/fault', { method: 'POST', path: '/api/storage/upload', delayMs: 600, times: 3 });
    // one service serves the whole run, and files run in no fixed order
    await control('DELETE', '/log');
    await p.evaluate(() => {
      const dt = new DataTransfer();
      for (const n of ['bir.txt', 'iki.txt', 'üç.txt']) dt.items.add(new File([n.repeat(100)], n, { type: 'text/plain' }));
      document.querySelector('[data-test=storage-content]')!.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
    });
    expect(await flashOf(p)).toBe('3 dosya kuyruğa alındı');
    expect(await jobLabels(p)).toEqual([expect.stringContaining('3 iş')]);
    // the grid grows by one after each upload
    const counts: number[] = [];
    await until(async () => {
      const n = (await tiles(p)).length;
      if (counts.at(-1) !== n) counts.push(n);
      return n === 3;
    }, 'all in grid');
    expect(counts).toEqual([0, 1, 2, 3]);
    const ups = (await log()).filter((r) => r.path === '/api/storage/upload');
    expect(ups.length).toBe(3);
    const tree = await control('GET', '/storage/tree?user=' + user);
    expect(tree.files.map((f: any) => f.name)).toEqual(['bir.txt', 'iki.txt', 'üç.txt']);
    await p.close();
  });

  it('trash: restore and purge; unlimited quota; the narrow layout', async () => {
    const user = freshUser('st');
    await seeded(user, ['Eski'], [{ path: 'x.txt', content: 'xx' }, { path: 'y.txt', content: 'yyy' }]);
    await control('POST', '/storage/quota', { user, totalBytes: 2 ** 50 });
    const p = await opened(user);
    await until(async () => (await p.textContent('[data-test=quota-text]'))?.endsWith('/ Sınırsız'), 'unlimited');
    for (const n of ['Eski', 'x.txt', 'y.txt']) {
      await menuOn(p, `[data-test=tile][data-name="${n}"]`);
      await choose(p, 'Sil');
      await p.click('[data-test=confirm-ok]');
      await p.waitForSelector(`[data-test=tile][data-name="${n}"]`, { state: 'detached' });
    }
    await p.click('[data-test=trash-toggle]');
    await p.waitForSelector('[data-test=trash-row]');
    expect(await crumbTexts(p)).toEqual(['Çöp Kutusu']);
    expect(await p.$('[data-test=upload]')).toBeNull();
    expect((await texts(p, '[data-test=trash-row] .sv__tname')).sort()).toEqual(['Eski', 'x.txt', 'y.txt']);
    await p.click('[data-test=trash-row][data-name=Eski] [data-test=trash-restore]');
    await until(async () => (await flashOf(p)) === 'Geri yüklendi', 'restored');
    await p.waitForSelector('[data-test=tree-node][data-name=Eski]');
    await p.click('[data-test=trash-row][data-name="x.txt"] [data-test=trash-purge]');
    expect(await p.textContent('[data-test=confirm-dialog] .q-dialog__msg')).toBe('“x.txt” kalıcı olarak silinecek, geri alınamaz. Emin misin?');
    await p.click('[data-test=confirm-ok]');
    await until(async () => (await flashOf(p)) === 'Kalıcı olarak silindi', 'purged');
    await until(async () => (await texts(p, '[data-test=trash-row] .sv__tname')).join() === 'y.txt', 'one left');
    await p.click('[data-test=trash-toggle]');
    await until(async () => (await tiles(p)).join() === 'Eski', 'back');
    await shot(p, 'storage-page');

    await p.setViewportSize({ width: 700, height: 800 });
    await p.waitForSelector('[data-test=tree-toggle]');
    expect(await p.isVisible('[data-test=storage-side]')).toBe(false);
    await p.click('[data-test=tree-toggle]');
    const box = await p.$eval('[data-test=storage-side]', (e) => e.getBoundingClientRect().toJSON());
    expect(box.height).toBeLessThanOrEqual(800 * 0.36 + 1);
    await p.close();
  });

  it('previews by kind; scripts of an SVG or an HTML file never run', async () => {
    const user = freshUser('st');
    const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';
    await seeded(user, [], [
      { path: 'kalem.svg', contentType: 'image/svg+xml', content: '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10" onload="top.__svgRan=1"><script>top.__svgRan=2</script><rect width="10" height="10"/></svg>' },
      { path: 'sayfa.html', contentType: 'text/html', content: '<p>merhaba</p><script>top.__htmlRan=1</script>' },
      { path: 'veri.json', contentType: 'application/json', content: '{"a":1}' },
      { path: 'kayit.log', contentType: 'text/x-log', content: 'satır 1\n<b>satır</b> 2' },
      { path: 'ikili.bin', contentType: 'application/octet-stream', content: 'ab' },
      { path: 'nokta.png', contentType: 'image/png', base64: PNG },
    ]);
    const p = await opened(user);
    await p.waitForSelector('[data-test=tile][data-name="nokta.png"]');
    const open = async (name: string, kind: string) => {
      await p.click(`[data-test=tile][data-name="${name}"]`);
      await p.waitForSelector(`[data-test=preview][data-kind=${kind}]`);
    };
    const close = () => p.click('[data-test=preview-close]');

    await open('nokta.png', 'image');
    const src = await p.getAttribute('[data-test=preview-img]', 'src');
    expect(src).toMatch(/\/api\/storage\/preview\/fl\d+\?token=[0-9a-f]+$/);
    await until(() => p.$eval('[data-test=preview-img]', (e) => (e as HTMLImageElement).naturalWidth === 1), 'png shown');
    await shot(p, 'storage-image-preview');
    await close();

    await open('kalem.svg', 'image');
    await until(async () => (await p.getAttribute('[data-test=preview-img]', 'src'))?.startsWith('blob:'), 'svg from a blob');
    await until(() => p.$eval('[data-test=preview-img]', (e) => (e as HTMLImageElement).naturalWidth === 10), 'svg shown');
    await close();

    await open('sayfa.html', 'html');
    expect(await p.getAttribute('[data-test=preview-html]', 'sandbox')).toBe('');
    await until(async () => (await p.frames()).some((f) => f !== p.mainFrame()), 'frame');
    await close();

    await open('veri.json', 'text');
    await until(async () => (await p.textContent('[data-test=preview-text]')) === '{"a":1}', 'json as text');
    await close();
    await open('kayit.log', 'text');
    await until(async () => (await p.textContent('[data-test=preview-text]')) === 'satır 1\n<b>satır</b> 2', 'log as text');
    expect(await p.$('[data-test=preview-text] b')).toBeNull();
    await p.keyboard.press('Escape');
    await p.waitForSelector('[data-test=preview]', { state: 'detached' });
    await open('ikili.bin', 'none');
    expect(await p.textContent('[data-test=preview]')).toContain('Bu dosya türü için önizleme yok.');
    await close();
    expect(await p.evaluate(() => [(window as any).__svgRan, (window as any).__htmlRan])).toEqual([undefined, undefined]);
    await p.close();
  });

  it('properties of the top folder list nothing; another folder is walked', async () => {
    const user = freshUser('st');
    await seeded(user, ['A/B'], [{ path: 'A/x.bin', size: 1000 }, { path: 'A/B/y.bin', size: 2072 }, { path: 'z.bin', size: 5 }]);
    const p = await opened(user);
    await p.waitForSelector('[data-test=tile][data-name=A]');
    await control('DELETE', '/log');
    await menuOn(p, '[data-test=storage-content]');
    await choose(p, 'Özellikler');
    await until(async () => (await p.textContent('[data-test=prop-content]')) === '2 klasör, 3 dosya', 'counted');
    expect(await p.textContent('[data-test=prop-type]')).toBe('Ana Klasör');
    expect(await p.textContent('[data-test=prop-total]')).toBe('3 KB');
    expect((await log()).filter((r) => r.path === '/api/storage/items')).toEqual([]);
    await p.click('[data-test=prop-close]');
    await menuOn(p, '[data-test=tile][data-name=A]');
    await choose(p, 'Özellikler');
    await until(async () => (await p.textContent('[data-test=prop-content]')) === '1 klasör, 2 dosya', 'walked');
    expect(await p.textContent('[data-test=prop-total]')).toBe('3 KB');
    await p.close();
  });

  it('share link: the single-download note, left-out keys, the link copied', async () => {
    const user = freshUser('st');
    const s = await seeded(user, [], [{ path: 'a.txt', content: 'a' }]);
    const p = await opened(user);
    await p.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await p.waitForSelector('[data-test=tile][data-name="a.txt"]');
    await menuOn(p, '[data-test=tile][data-name="a.txt"]');
    await choose(p, 'Link Paylaş');
    await p.fill('[data-test=sl-limit]', '1');
    await p.waitForSelector('[data-test=sl-single]');
    await p.fill('[data-test=sl-limit]', '');
    expect(await p.$('[data-test=sl-single]')).toBeNull();
    await p.fill('[data-test=sl-password]', 'gizli');
    // the expiry is typed the Turkish way; a past or unreadable one is refused under the field
    expect(await p.getAttribute('[data-test=sl-expires]', 'placeholder')).toBe('GG.AA.YYYY SS:DD');
    for (const [typed, said] of [
      ['12/17/2030, 12:30', 'Tarihi GG.AA.YYYY SS:DD biçiminde yaz (ör. 17.12.2026 12:30)'],
      ['01.01.2020 10:00', 'Son kullanma ileri bir zaman olmalı'],
    ]) {
      await p.fill('[data-test=sl-expires]', typed);
      await p.click('[data-test=sl-create]');
      expect(await p.textContent('[data-test=sl-expires-error]'), typed).toBe(said);
    }
    expect(((await control('GET', '/storage/shares')) as any[]).filter((x) => x.owner === user)).toEqual([]);
    await p.fill('[data-test=sl-expires]', '17.12.2030 12:30');
    expect(await p.$('[data-test=sl-expires-error]')).toBeNull();
    await p.click('[data-test=sl-create]');
    await until(async () => (await flashOf(p)) === 'Paylaşım linki kopyalandı', 'copied');
    const shares = (await control('GET', '/storage/shares')) as any[];
    const mine = shares.find((x) => x.owner === user)!;
    expect(mine.body).toEqual({ password: 'gizli', expiresAt: '2030-12-17T09:30:00.000Z' });
    expect(mine.fileId).toBe(s.files['a.txt'].fileId);
    expect(await p.evaluate(() => navigator.clipboard.readText())).toMatch(new RegExp(`/share/${mine.code}$`));
    await p.close();
  });

  it('share link from a tile far down a scrolled folder: the copied note is in view', async () => {
    const user = freshUser('st');
    const names = Array.from({ length: 60 }, (_, i) => `f${String(i).padStart(2, '0')}.txt`);
    await seeded(user, [], names.map((path) => ({ path, content: 'a' })));
    const p = await opened(user);
    await p.setViewportSize({ width: 700, height: 500 });
    await p.context().grantPermissions(['clipboard-read', 'clipboard-write']);
    await p.waitForSelector('[data-test=tile][data-name="f00.txt"]');
    await p.$eval('[data-test=storage-content]', (el) => el.scrollTo(0, el.scrollHeight));
    await p.waitForSelector('[data-test=tile][data-name="f59.txt"]');
    await menuOn(p, '[data-test=tile][data-name="f59.txt"]');
    await choose(p, 'Link Paylaş');
    await p.click('[data-test=sl-create]');
    await until(async () => (await flashOf(p)) === 'Paylaşım linki kopyalandı', 'copied');
    const seen = await p.$eval('[data-test=flash]', (el) => {
      const box = el.getBoundingClientRect();
      const area = el.closest('[data-test=storage-content]')!.getBoundingClientRect();
      return box.height > 0 && box.top >= area.top - 1 && box.bottom <= area.bottom + 1;
    });
    expect(seen).toBe(true);
    await p.close();
  });

  it('sharing with friends: Kapalı sends no syncMode, Salt okunur sends ro; shared friends not selectable; access changes and revoke', async () => {
    const owner = freshUser('st');
    const f1 = freshUser('fa');
    const f2 = freshUser('fb');
    await seeded(owner, ['Proje']);
    const p = await opened(owner);
    for (const f of [f1, f2]) {
      await control('POST', '/account', { username: f });
      await control('POST', '/friends/befriend', { a: owner, b: f });
    }
    await p.waitForSelector('[data-test=tile][data-name=Proje]');
    const share = async (friend: string, mode?: string) => {
      await menuOn(p, '[data-test=tile][data-name=Proje]');
      await choose(p, 'Arkadaşla Paylaş');
      await p.waitForSelector(`[data-test=sf-friend][data-name="${friend}"]`);
      await p.click(`[data-test=sf-friend][data-name="${friend}"] [data-test=sf-check]`);
      if (mode) await p.check(`[data-test=sf-sync-${mode}]`);
      await p.click('[data-test=sf-share]');
      await p.waitForSelector('[data-test=share-friends]', { state: 'detached' });
      await until(async () => (await flashOf(p)) === 'Arkadaşla paylaşıldı', 'shared');
      await until(async () => ((await control('GET', '/friend-shares')) as any[]).some((s) => s.owner === owner && s.to === friend), 'stored');
    };
    await share(f1);
    await share(f2, 'ro');
    const made = ((await control('GET', '/friend-shares')) as any[]).filter((s) => s.owner === owner);
    expect(made.map((s) => [s.to, 'syncMode' in s.body, s.body.syncMode])).toEqual([[f1, false, undefined], [f2, true, 'ro']]);
    await menuOn(p, '[data-test=tile][data-name=Proje]');
    await choose(p, 'Arkadaşla Paylaş');
    await p.waitForSelector(`[data-test=sf-friend][data-name="${f1}"][data-shared=true]`);
    expect(await p.$(`[data-test=sf-friend][data-name="${f1}"] [data-test=sf-check]`)).toBeNull();
    await p.click('[data-test=sf-share]');
    expect(await p.textContent('[data-test=sf-error]')).toBe('En az bir arkadaş seç');
    await p.click('[data-test=share-friends] .q-btn:has-text("Vazgeç")');

    await menuOn(p, '[data-test=tile][data-name=Proje]');
    await choose(p, 'Erişimi Yönet');
    await p.waitForSelector(`[data-test=al-row][data-name="${f1}"]`);
    await p.check(`[data-test=al-row][data-name="${f1}"] [data-test=al-canAdd]`);
    await until(async () => (await p.textContent('[data-test=al-toast]')) === 'İzin güncellendi', 'updated');
    const puts = (await log()).filter((r) => r.path.endsWith('/permissions'));
    expect(JSON.parse(puts.at(-1)!.body)).toEqual({ canView: true, canDownload: true, canAdd: true, canDelete: false });
    await p.click(`[data-test=al-row][data-name="${f2}"] [data-test=al-revoke]`);
    await until(async () => (await p.textContent('[data-test=al-toast]')) === 'Erişim kaldırıldı', 'revoked');
    expect(await texts(p, '[data-test=al-row] .al__name')).toEqual([f1]);
    await p.close();
  });
});
