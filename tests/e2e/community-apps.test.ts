// Community apps against the fake service: the store with its filter pause,
// sort and pages; details with media, cover or neither, a hostile description,
// downloads and rated comments; and publishing and managing an own app.
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { freshAccount, signedIn } from './lib/accounts';
import { control, openBrowser, until, type Browser } from './lib/harness';
import { Bridge } from './lib/bridge';
import { flashIs, jobLabels, shellPage, shot, textOf } from './lib/pages';

let b: Browser;
beforeAll(async () => {
  b = await openBrowser();
});
afterEach(async () => {
  await control('DELETE', '/fault');
  await control('POST', '/community-apps/comments-form', { form: 'array' });
});
afterAll(() => b.close());

const seed = (j: Record<string, unknown>) => control('POST', '/community-apps/seed', j) as Promise<{ id: number; name: string }[]>;
const log = async () => (await control('GET', '/log')) as { method: string; path: string; query: Record<string, string>; body: string }[];
const card = (name: string) => `[data-test=app-card][data-app="${name}"]`;
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');
const HOSTILE = [
  '# Başlık', '', 'satır bir', 'satır iki', '',
  '<script>window.__pwned = 1</script>',
  '<img src="x" onerror="window.__pwned = 2">',
  '<a href="javascript:window.__pwned=3" onclick="window.__pwned=4">tıkla</a>',
  '<iframe src="https://example.org"></iframe>', '',
  '| a | b |', '|---|---|', '| 1 | 2 |',
].join('\n');

async function openDetail(page: Page, name: string) {
  await page.click(card(name));
  await until(async () => (await textOf(page, '[data-test=app-title]')) === name, 'detail ' + name);
}

describe('store', () => {
  it('filters after a 300 ms pause, sorts and pages', async () => {
    const pub = await freshAccount('caboss');
    const tag = pub.slice(-6);
    await seed({ username: pub, count: 21, name: 'Aracı ' + tag, categoryId: 1 });
    await seed({ username: pub, name: 'Oyun ' + tag, categoryId: 2, downloadCount: 99 });
    const page = await signedIn(b, pub, '/community/apps');
    await page.waitForSelector('[data-test=app-card]');
    // page time stands still but for runFor
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60_000);
    const before = (await log()).length;
    const lists = async () => (await log()).slice(before).filter((r) => r.path === '/api/community-apps');
    await page.type('[data-test=search]', tag);
    await page.selectOption('[data-test=sort]', 'downloads');
    await page.clock.runFor(299);
    expect(await lists()).toEqual([]);
    await page.clock.runFor(1);
    await until(async () => (await lists()).length === 1, 'one list request');
    expect(Object.entries((await lists())[0].query)).toEqual([['search', tag], ['sort', 'downloads'], ['page', '1'], ['pageSize', '20']]);
    await until(async () => (await textOf(page, '[data-test=page]')) === '1 / 2', 'two pages');
    expect(await page.$eval('[data-test=app-card]', (e) => e.getAttribute('data-app'))).toBe('Oyun ' + tag);
    await page.click('[data-test=next]');
    await until(async () => (await textOf(page, '[data-test=page]')) === '2 / 2', 'page 2');
    await page.click('[data-cat="Oyunlar"]');
    await page.clock.runFor(300);
    await until(async () => (await page.$$('[data-test=app-card]')).length === 1, 'one game');
    expect((await lists()).pop()!.query).toEqual({ categoryId: '2', search: tag, sort: 'downloads', page: '1', pageSize: '20' });
    expect(await page.$('[data-test=pager]')).toBeNull();
    await page.close();
  });
});

describe('detail', () => {
  it('media, cover or neither; a hostile description stays inert; downloads, labels and a rated comment', async () => {
    const pub = await freshAccount('cadetay');
    const tag = pub.slice(-6);
    await seed({
      username: pub, name: 'Medya ' + tag, icon: true, cover: true, media: ['screenshot', 'video', 'screenshot'], description: HOSTILE, repoUrl: 'https://code.example/x',
      versions: [
        { version: '2.0', changelog: '- **yeni**\n- hızlı', files: [{ fileName: 'kur.exe', fileType: 'installer', platform: 'windows', content: 'MZ' }, { fileName: 'paket.zip', fileType: 'archive' }, { fileName: 'ham.bin' }] },
        { version: '1.0', files: [] },
      ],
      comments: [{ rating: 5, comment: 'süper' }, { rating: 4 }, { rating: 4 }, { comment: 'puansız' }],
    });
    await seed({ username: pub, name: 'Kapak ' + tag, cover: true, repoUrl: 'ftp://files.example/x' });
    await seed({ username: pub, name: 'Yalın ' + tag });
    const page = await signedIn(b, pub, '/community/apps');
    await page.fill('[data-test=search]', tag);
    await page.waitForSelector(card('Yalın ' + tag));

    await openDetail(page, 'Medya ' + tag);
    expect(await page.$$eval('[data-test=media-strip] > *', (els) => els.map((e) => e.getAttribute('data-test')))).toEqual(['media-shot', 'media-video', 'media-shot']);
    expect(await page.getAttribute('[data-test=media-video]', 'preload')).toBe('metadata');
    expect(await page.$('[data-test=cover]')).toBeNull();
    expect(await textOf(page, '[data-test=avg-rating]')).toBe('4.3');
    expect(await page.$('[data-test=repo]')).not.toBeNull();
    const html = await page.$eval('[data-test=description]', (e) => e.innerHTML);
    expect(html).not.toMatch(/script|onerror|onclick|javascript:|iframe/i);
    expect(html).toContain('satır bir<br>satır iki');
    expect(html).toContain('<table>');
    await page.click('[data-test=description] a');
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    await shot(page, 'community-app-detail');
    await page.click('[data-test=media-shot] >> nth=0');
    await page.waitForSelector('[data-test=lightbox]');
    await page.click('[data-test=lightbox]');
    await until(async () => (await page.$('[data-test=lightbox]')) === null, 'lightbox closed');

    await page.click('[data-tab=download]');
    expect(await page.$$eval('[data-version="2.0"] [data-test=file-label]', (els) => els.map((e) => e.textContent))).toEqual(['windows', 'archive', 'Dosya']);
    expect(await page.$eval('[data-version="2.0"] [data-test=changelog]', (e) => e.innerHTML)).toContain('<strong>yeni</strong>');
    const dl = page.waitForEvent('download');
    await page.click('[data-file="kur.exe"]');
    expect((await dl).suggestedFilename()).toBe('kur.exe');
    await flashIs(page, 'İndirilenler klasörüne kaydedildi');

    await page.click('[data-tab=comments]');
    await page.click('[data-star="3"]');
    await page.fill('[data-test=comment-input]', ' üç yıldız ');
    await page.press('[data-test=comment-input]', 'Enter');
    await until(async () => (await page.$$('[data-test=comment]')).length === 5, 'comment added');
    expect(await page.locator('[data-test=comment]').first().locator('[data-test=comment-stars] .pi').count()).toBe(3);
    const posted = (await log()).filter((r) => r.method === 'POST' && r.path.endsWith('/comments')).pop()!;
    expect(JSON.parse(posted.body)).toStrictEqual({ comment: 'üç yıldız', rating: 3 });
    expect(await page.$$eval('[data-star] .pi-star-fill', (e) => e.length)).toBe(0);
    await page.locator('[data-test=comment]').first().locator('[data-test=like]').click();
    await until(async () => (await page.locator('[data-test=comment]').first().locator('[data-test=likes]').textContent()) === '1', 'liked');
    await page.click('[data-test=app-detail] .ca__icon');

    // the comments answer under `comments`, a cover alone, an ftp repo
    await control('POST', '/community-apps/comments-form', { form: 'object' });
    await openDetail(page, 'Kapak ' + tag);
    expect(await page.$('[data-test=media-strip]')).toBeNull();
    expect(await page.$('[data-test=cover]')).not.toBeNull();
    expect(await page.$('[data-test=repo]')).toBeNull();
    expect(await page.$('[data-test=avg-rating]')).toBeNull();
    await page.click('[data-tab=download]');
    await until(async () => (await textOf(page, '[data-test=app-detail]'))?.includes('Henüz sürüm yok.'), 'no versions');
    await page.click('[data-test=app-detail] .ca__icon');
    await openDetail(page, 'Yalın ' + tag);
    expect(await page.$('[data-test=media-strip]')).toBeNull();
    expect(await page.$('[data-test=cover]')).toBeNull();
    expect(await textOf(page, '[data-test=app-detail]')).toContain('Açıklama yok.');
    await page.close();
  });
});

describe('in the desktop shell', () => {
  it('while media components are missing, each video gives way to the inline notice', async () => {
    const pub = await freshAccount('casistem');
    const tag = pub.slice(-6);
    await seed({ username: pub, name: 'Video ' + tag, media: ['video', 'screenshot'] });
    const bridge = new Bridge();
    bridge.answer('sysdeps_check', { ok: false, missing: ['gstreamer1.0-libav'], distro: 'debian', install_cmd: 'apt install gstreamer1.0-libav', can_install: false });
    try {
      const page = await shellPage(b, bridge, '/community/apps', { user: pub });
      await page.click('.q-dialog .sd button:has-text("Daha sonra")');
      await page.fill('[data-test=search]', tag);
      await page.click(card('Video ' + tag));
      await page.waitForSelector('[data-test=media-strip] .sd-inline');
      expect(await page.$('[data-test=media-video]')).toBeNull();
      expect(await page.locator('[data-test=media-shot]').count()).toBe(1);
      await page.close();
    } finally {
      await bridge.close();
    }
  });
});

describe('own apps', () => {
  it('creates an app, uploads icon, cover, media and files, and deletes a file, a version and the app', async () => {
    const pub = await freshAccount('cayayin');
    const page = await signedIn(b, pub, '/community/apps');
    await page.click('[data-test=new-app]');
    await until(async () => (await jobLabels(page)).includes('Yeni uygulama formu'), 'form activity');
    await page.click('[data-test=f-save]');
    await flashIs(page, 'İsim gerekli');
    await page.fill('[data-test=f-name]', ' Yayın ');
    await page.fill('[data-test=f-description]', '**kalın**');
    await page.click('[data-test=f-save]');
    await flashIs(page, 'Oluşturuldu');
    await page.waitForSelector('[data-test=app-manage]');
    await until(async () => (await jobLabels(page)).join() === 'Uygulama yönetimi (sürüm/dosya/medya)', 'manage activity only');
    const created = (await log()).filter((r) => r.method === 'POST' && r.path === '/api/community-apps').pop()!;
    expect(JSON.parse(created.body)).toStrictEqual({ name: 'Yayın', shortDescription: '', description: '**kalın**', repoUrl: '', websiteUrl: '' });

    const img = { name: 'i.png', mimeType: 'image/png', buffer: PNG };
    await page.setInputFiles('[data-test=up-icon]', img);
    await flashIs(page, 'İkon yüklendi');
    await page.setInputFiles('[data-test=up-cover]', img);
    await flashIs(page, 'Kapak yüklendi');
    await page.setInputFiles('[data-test=up-shot]', img);
    await flashIs(page, 'Ekran görüntüsü eklendi');
    await page.setInputFiles('[data-test=up-video]', { name: 'v.webm', mimeType: 'video/webm', buffer: Buffer.from('webm') });
    await flashIs(page, 'Video eklendi');
    await page.click('[data-test=add-version]');
    await flashIs(page, 'Sürüm no gerekli');
    await page.fill('[data-test=new-version]', ' 1.0.0 ');
    await page.fill('[data-test=new-changelog]', 'ilk');
    await page.click('[data-test=add-version]');
    await flashIs(page, 'Sürüm eklendi');
    expect(await page.inputValue('[data-test=new-version]')).toBe('');
    for (const label of ['Windows', 'Linux', 'macOS', 'Diğer']) {
      await page.setInputFiles(`[data-version="1.0.0"] [data-upload="${label}"]`, { name: label + '.bin', mimeType: 'application/octet-stream', buffer: Buffer.from(label) });
      await until(async () => (await page.$(`[data-test=manage-file][data-file="${label}.bin"]`)) !== null, label + ' listed');
    }
    const forms = ((await control('GET', '/community-apps/forms')) as { what: string; order: string[]; fields: Record<string, string> }[]).slice(-8);
    expect(forms.map((f) => [f.what, f.order.join(',')])).toEqual([
      ['icon', 'file'], ['cover', 'file'], ['media', 'file,mediaType'], ['media', 'file,mediaType'],
      ['file', 'file,fileType,platform'], ['file', 'file,fileType,platform'], ['file', 'file,fileType,platform'], ['file', 'file,fileType'],
    ]);
    expect(forms.map((f) => f.fields.mediaType ?? f.fields.platform ?? f.fields.fileType).slice(2)).toEqual(['screenshot', 'video', 'windows', 'linux', 'macos', 'archive']);
    await shot(page, 'community-app-manage');

    await page.click('[data-test=manage-file][data-file="Linux.bin"] [data-test=delete-file]');
    await until(async () => (await page.$('[data-file="Linux.bin"]')) === null, 'file gone');
    await page.click('[data-version="1.0.0"] [data-test=delete-version]');
    await until(async () => (await page.$('[data-test=manage-version]')) === null, 'version gone');
    await page.click('[data-test=manage-close]');
    await until(async () => (await jobLabels(page)).length === 0, 'activities end');
    const stored = ((await control('GET', '/community-apps/apps')) as { name: string; iconFileId: number | null; coverFileId: number | null; media: unknown[]; versions: unknown[] }[]).find((a) => a.name === 'Yayın')!;
    expect([!!stored.iconFileId, !!stored.coverFileId, stored.media.length, stored.versions.length]).toEqual([true, true, 2, 0]);

    await page.click('[data-test=tab-mine]');
    await page.waitForSelector('[data-test=my-app][data-app="Yayın"]');
    await page.click('[data-test=my-app][data-app="Yayın"] [data-test=edit]');
    await until(async () => (await page.inputValue('[data-test=f-name]').catch(() => '')) === 'Yayın', 'edit form');
    await page.click('[data-test=f-save]');
    await flashIs(page, 'Güncellendi');
    expect(await page.$('[data-test=app-manage]')).toBeNull();
    await page.click('[data-test=my-app][data-app="Yayın"] [data-test=delete]');
    await flashIs(page, 'Silindi');
    await until(async () => (await textOf(page, '.ca'))?.includes('Henüz uygulaman yok. "Yeni Uygulama" ile ekle.'), 'no own apps');
    await page.close();
  });
});
