// Community scripts against the fake service: feed, search pause, detail with
// comments and likes, previews, copying, upload and edit, delete, and the
// signed-out prompts.
import { createRequire } from 'node:module';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { freshAccount, signedIn, tokenFor } from './lib/accounts';
import { ROOT } from './lib/bridge';
import { SERVICE, UI, control, openBrowser, until, type Browser } from './lib/harness';
import { flashIs, jobLabels, shot, textOf } from './lib/pages';

const { zipSync } = createRequire(path.join(ROOT, 'ui/package.json'))('fflate') as typeof import('fflate');

let b: Browser;
beforeAll(async () => {
  b = await openBrowser();
  await b.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: UI });
});
afterEach(() => control('DELETE', '/fault'));
afterAll(() => b.close());

const seed = (j: Record<string, unknown>) => control('POST', '/community/seed', j) as Promise<{ id: number; title: string }[]>;
const log = async () => (await control('GET', '/log')) as { method: string; path: string; query: Record<string, string>; body: string }[];
const card = (title: string) => `[data-test=script-card][data-script="${title}"]`;
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');

describe('feed', () => {
  it('pages, categories, and one search request 350 ms after fast typing', async () => {
    const author = await freshAccount('csyazar');
    const tag = author.slice(-5);
    await seed({ username: author, count: 21, title: 'Araç ' + tag, category: 'tool' });
    await seed({ username: author, title: 'Site ' + tag, category: 'web', fileName: 'index.html' });
    const page = await signedIn(b, author, '/community/feed');
    await page.waitForSelector('[data-test=script-card]');
    await page.click('[data-cat=tool]');
    await until(async () => (await textOf(page, '[data-test=page]')) === '1 / 2 (21)', 'two pages');
    expect(await page.$eval('[data-test=prev]', (e) => (e as HTMLButtonElement).disabled)).toBe(true);
    await page.click('[data-test=next]');
    await until(async () => (await textOf(page, '[data-test=page]')) === '2 / 2 (21)', 'page 2');
    expect(await page.$eval('[data-test=next]', (e) => (e as HTMLButtonElement).disabled)).toBe(true);
    await page.click('[data-cat=web]');
    await page.waitForSelector(card('Site ' + tag));
    expect(await page.$('[data-test=pager]')).toBeNull();
    expect(await page.getAttribute('[data-cat=web]', 'class')).toContain('on');
    await shot(page, 'community-feed');

    // page time stands still but for runFor
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60_000);
    const before = (await log()).length;
    await page.type('[data-test=search]', 'Site ' + tag);
    await page.clock.runFor(349);
    const searches = async () => (await log()).slice(before).filter((r) => r.path === '/api/community' && r.query.search);
    expect(await searches()).toEqual([]);
    await page.clock.runFor(1);
    await until(async () => (await searches()).length === 1, 'one search');
    const [q] = await searches();
    expect(Object.keys(q.query)).toEqual(['page', 'pageSize', 'category', 'search']);
    expect(q.query).toMatchObject({ page: '1', category: 'web', search: 'Site ' + tag });
    await page.close();
  });
});

describe('detail', () => {
  it('comments raise the count, likes move the star', async () => {
    const author = await freshAccount('csyorum');
    const [s] = await seed({ username: author, title: 'Yorumlu' });
    const page = await signedIn(b, author, '/community/feed');
    await page.click(card('Yorumlu'));
    await page.waitForSelector('[data-test=detail]');
    expect(await textOf(page, '[data-test=comment-count]')).toBe('Yorumlar (0)');
    for (const t of ['ilk', 'ikinci']) {
      await page.fill('[data-test=comment-input]', ' ' + t + ' ');
      await page.press('[data-test=comment-input]', 'Enter');
      await until(async () => (await page.$$('[data-test=comment]')).length === (t === 'ilk' ? 1 : 2), 'comment ' + t);
    }
    expect(await textOf(page, '[data-test=comment-count]')).toBe('Yorumlar (2)');
    expect(await page.$('[data-test=best]')).toBeNull();
    // the older comment is second in the list; a like marks it
    const likeOf = (i: number) => page.locator('[data-test=comment]').nth(i).locator('[data-test=like]');
    await likeOf(1).click();
    await until(async () => (await page.locator('[data-test=comment]').nth(1).locator('[data-test=best]').count()) === 1, 'star on the liked one');
    await likeOf(0).click();
    await until(async () => (await page.locator('[data-test=comment]').nth(0).locator('[data-test=best]').count()) === 1, 'a tie marks the first');
    expect(await page.locator('[data-test=best]').count()).toBe(1);
    expect(((await control('GET', '/log')) as { path: string }[]).filter((r) => r.path === `/api/community/${s.id}/comments`).length).toBe(2);
    await page.close();
  });
});

describe('previews and copying', () => {
  it('shows an image, a cut text and a ZIP listing; copies once per fetch and then from the cache', async () => {
    const author = await freshAccount('csonizle');
    const long = 'ç'.repeat(50_001);
    const zip = Buffer.from(zipSync({ 'b/': new Uint8Array(0), 'a/': new Uint8Array(0), '0.txt': new Uint8Array(3), 'a/içerik.md': new Uint8Array(2048) }));
    await seed({ username: author, title: 'Resim', fileName: 'logo.PNG', contentB64: PNG.toString('base64'), type: 'image/png' });
    await seed({ username: author, title: 'Uzun', fileName: 'uzun.txt', content: long });
    await seed({ username: author, title: 'Arşiv', fileName: 'paket.zip', contentB64: zip.toString('base64'), type: 'application/zip' });
    const [kod] = await seed({ username: author, title: 'Kod', fileName: 'kur.sh', content: 'echo "merhaba dünya"\n' });
    await seed({ username: author, title: 'Yedek', fileName: 'yedek.tar.gz' });
    const page = await signedIn(b, author, '/community/feed');
    await page.waitForSelector(card('Yedek'));
    expect(await page.$(`${card('Yedek')} [data-test=preview]`)).toBeNull();
    expect(await page.$(`${card('Yedek')} [data-test=copy]`)).toBeNull();

    await page.click(`${card('Resim')} [data-test=preview]`);
    await page.waitForSelector('[data-test=preview-image]');
    expect(await page.getAttribute('[data-test=preview-image]', 'src')).toMatch(/^blob:/);
    await until(() => page.$eval('[data-test=preview-image]', (i) => (i as HTMLImageElement).naturalWidth === 1), 'image decoded');
    expect(await page.$('[data-test=preview-copy]')).toBeNull();
    await page.click('[data-test=preview-dialog] .icon');

    await page.click(`${card('Uzun')} [data-test=preview]`);
    await page.waitForSelector('[data-test=preview-text]');
    expect(await page.$eval('[data-test=preview-text]', (e) => e.textContent)).toBe('ç'.repeat(50_000) + '\n\n… (kesildi)');
    await page.click('[data-test=preview-copy]');
    await flashIs(page, 'Panoya kopyalandı');
    await page.click('[data-test=preview-dialog] .icon');

    await page.click(`${card('Arşiv')} [data-test=preview]`);
    await page.waitForSelector('[data-test=zip-entry]');
    expect(await page.$$eval('[data-test=zip-entry] code', (els) => els.map((e) => e.textContent))).toEqual(['a/', 'b/', '0.txt', 'a/içerik.md']);
    await shot(page, 'community-zip-preview');
    await page.click('[data-test=preview-dialog] .icon');

    // a second click while the text is fetched does nothing; a later copy asks for nothing
    await control('POST', '/fault', { path: `/api/community/${kod.id}/download`, hold: 'copy' });
    await page.click(`${card('Kod')} [data-test=copy]`);
    await until(async () => ((await control('GET', '/held')) as unknown[]).length === 1, 'fetch held');
    expect(await page.$(`${card('Kod')} [data-test=copy] .pi-spinner`)).not.toBeNull();
    await page.click(`${card('Kod')} [data-test=copy]`);
    await control('POST', '/release', { hold: 'copy' });
    await flashIs(page, 'Script panoya kopyalandı');
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('echo "merhaba dünya"\n');
    const downloads = async () => (await log()).filter((r) => r.path === `/api/community/${kod.id}/download`).length;
    expect(await downloads()).toBe(1);
    await page.evaluate(() => navigator.clipboard.writeText('başka'));
    await page.click(`${card('Kod')} [data-test=copy]`);
    await until(async () => (await page.evaluate(() => navigator.clipboard.readText())) === 'echo "merhaba dünya"\n', 'copied from the cache');
    expect(await downloads()).toBe(1);
    await page.close();
  });
});

describe('own scripts', () => {
  it('uploads, edits without a file, downloads, and deletes after confirming', async () => {
    const author = await freshAccount('csyukle');
    const page = await signedIn(b, author, '/community/feed');
    await page.click('[data-test=upload]');
    await page.waitForSelector('[data-test=form]');
    await until(async () => (await jobLabels(page)).includes('Script yükleme formu'), 'form activity');
    expect(await page.$eval('[data-test=f-category] option', (o) => (o as HTMLOptionElement).value)).toBe('other');
    await page.fill('[data-test=f-title]', ' Yedekle ');
    await page.click('[data-test=f-save]');
    await flashIs(page, 'Dosya seç');
    await page.setInputFiles('[data-test=f-file]', { name: 'yedekle.sh', mimeType: 'text/x-sh', buffer: Buffer.from('tar czf yedek.tgz .\n') });
    await page.selectOption('[data-test=f-category]', 'script');
    await page.click('[data-test=f-save]');
    await flashIs(page, 'Yüklendi');
    await page.click('[data-test=cat-mine]');
    await page.waitForSelector(card('Yedekle'));

    await page.click(`${card('Yedekle')} [data-test=edit]`);
    expect(await page.inputValue('[data-test=f-title]')).toBe('Yedekle');
    await page.fill('[data-test=f-description]', 'Günlük yedek');
    await page.click('[data-test=f-save]');
    await flashIs(page, 'Güncellendi');
    const forms = (await control('GET', '/community/forms')) as { method: string; order: string[] }[];
    expect(forms.slice(-2)).toEqual([
      { method: 'POST', order: ['title', 'description', 'category', 'file'] },
      { method: 'PUT', order: ['title', 'description', 'category'] },
    ]);

    const dl = page.waitForEvent('download');
    await page.click(`${card('Yedekle')} [data-test=download]`);
    expect((await dl).suggestedFilename()).toBe('yedekle.sh');
    await flashIs(page, 'İndirilenler klasörüne kaydedildi');
    expect(await textOf(page, `${card('Yedekle')} [data-test=downloads]`)).toBe('1');

    await page.click(`${card('Yedekle')} [data-test=delete]`);
    expect(await textOf(page, '[data-test=confirm-dialog] .q-dialog__msg')).toBe('“Yedekle” kalıcı olarak silinsin mi? Yorumlar da silinir.');
    await page.click('[data-test=confirm-ok]');
    await flashIs(page, 'Silindi');
    await until(async () => (await page.$(card('Yedekle'))) === null, 'card gone');
    await page.close();
  });

  it('signed out: upload, comment and like ask to sign in', async () => {
    const author = await freshAccount('csanonim');
    const [s] = await seed({ username: author, title: 'Açık' });
    await fetch(`${SERVICE}/api/community/${s.id}/comments`, {
      method: 'POST', headers: { Authorization: 'Bearer ' + (await tokenFor(author)), 'Content-Type': 'application/json' }, body: JSON.stringify({ comment: 'önceki' }),
    });
    const page = await b.page();
    await page.goto(UI + '/home');
    await page.evaluate(() => localStorage.removeItem('authToken'));
    await page.goto(UI + '/community/feed');
    await page.waitForSelector(card('Açık'));
    expect(await page.$('[data-test=cat-mine]')).toBeNull();
    await page.click('[data-test=upload]');
    await flashIs(page, 'Yüklemek için giriş yap');
    await page.click(card('Açık'));
    await page.fill('[data-test=comment-input]', 'merhaba');
    await page.click('[data-test=comment-send]');
    await flashIs(page, 'Yorum için giriş yap');
    await page.click('[data-test=like]');
    await flashIs(page, 'Beğenmek için giriş yap');
    await page.close();
  });
});
