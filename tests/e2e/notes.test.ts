import { readFileSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeAccount, signedIn } from './lib/accounts';
import { UI, control, openBrowser, until, type Browser } from './lib/harness';
import { shot } from './lib/pages';

let b: Browser;
beforeAll(async () => {
  b = await openBrowser();
});
afterAll(() => b.close());

interface StoredNote { id: number; title: string; content: string; color: string; folderId: number | null; isArchived: boolean }
const stored = async (user: string) => ((await control('GET', '/notes/' + user)) as { notes: StoredNote[]; reminders: { raw: string }[] });
const status = (page: Page) => page.evaluate(() => document.querySelector('[data-test=status]')?.textContent ?? null);
const seen = (page: Page, text: string) => until(async () => (await status(page)) === text, text);
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');

async function newNote(page: Page, title: string, content = '', pass = '') {
  await page.click('[data-test=note-new]');
  await page.fill('[data-test=ed-title]', title);
  if (content) await page.fill('[data-test=ed-content]', content);
  if (pass) await page.fill('[data-test=ed-pass]', pass);
  await page.click('[data-test=ed-save]');
  // reopened as an existing note: the images section is there
  await page.waitForSelector('[data-test=ed-image-add]');
  expect(await status(page)).toBe('Oluşturuldu — şimdi resim/hatırlatıcı ekleyebilirsin');
}

describe('notes', () => {
  it('a title-only note reopens as existing; image, reminder and Telegram link', async () => {
    await makeAccount('nazli');
    const page = await signedIn(b, 'nazli', '/storage/notes');
    await newNote(page, 'Alışveriş');
    expect(await page.textContent('[data-test=editor] .q-dialog__title')).toBe('Notu Düzenle');
    await page.setInputFiles('[data-test=ed-image-input]', { name: 'r.png', mimeType: 'image/png', buffer: PNG });
    await seen(page, 'Resim eklendi');
    await until(() => page.$eval('[data-test=ed-image] img', (i) => (i as HTMLImageElement).naturalWidth === 1).catch(() => false), 'thumbnail');

    await page.click('[data-test=ed-reminder-add]');
    expect(await page.getAttribute('[data-test=rem-email]', 'class')).toContain('q-btn--accent');
    await page.click('[data-type=on_visit]');
    await page.click('[data-test=rem-telegram]');
    await page.click('[data-test=rem-add]');
    await seen(page, 'Önce Telegram bağla');
    await page.waitForSelector('[data-test=telegram-dialog]');
    await page.fill('[data-test=tg-code]', 'ABCD');
    expect(await page.$eval('[data-test=tg-verify]', (e) => (e as HTMLButtonElement).disabled)).toBe(true);
    await page.press('[data-test=tg-code]', 'Enter');
    await seen(page, 'Geçersiz kod');
    await page.fill('[data-test=tg-code]', 'ABCDE');
    await page.click('[data-test=tg-verify]');
    await seen(page, 'Telegram bağlandı!');
    expect((await page.textContent('[data-test=telegram]'))?.trim()).toBe('Telegram ✓');
    await page.click('[data-test=rem-add]');
    await seen(page, 'Hatırlatıcı eklendi');
    const [rem] = (await stored('nazli')).reminders;
    expect(JSON.parse(rem.raw)).toStrictEqual({ reminderType: 'on_visit', channel: 'telegram', message: 'Alışveriş', remindAt: null, intervalMinutes: null, maxReminders: null });
    expect(Object.keys(JSON.parse(rem.raw))).toEqual(['reminderType', 'channel', 'message', 'remindAt', 'intervalMinutes', 'maxReminders']);
    await page.close();
  });

  it('encrypts, unlocks only with the passphrase, keeps the ciphertext on a title change, exports the stored form', async () => {
    await makeAccount('sarp');
    const page = await signedIn(b, 'sarp', '/storage/notes');
    await newNote(page, 'Plan', 'Genel not #iş');
    await page.click('[data-test=ed-close]');
    await page.click('[data-test=note-new]');
    await page.fill('[data-test=ed-title]', 'Gizli');
    await page.fill('[data-test=ed-content]', 'Şifre listesi\n- [ ] banka\n- [x] posta');
    await page.fill('[data-test=ed-pass]', 'kasa-42');
    await shot(page, 'notes-editor');
    await page.click('[data-test=ed-save]');
    await page.waitForSelector('[data-test=ed-image-add]');
    await page.click('[data-test=ed-close]');
    const secret = (await stored('sarp')).notes.find((n) => n.title === 'Gizli')!;
    expect(secret.content.startsWith('[ENC:v1]')).toBe(true);
    await page.waitForSelector('[data-note=Gizli] [data-test=locked]');
    await page.click('[data-note=Plan] [data-test=pin]');
    await page.waitForSelector('.notes__sec');
    await shot(page, 'notes-page');

    await page.click('[data-note=Gizli]');
    await page.fill('[data-test=unlock-pass]', 'yanlış');
    await page.click('[data-test=unlock-ok]');
    // said under the field, in the error colour, inside the dialog, and kept
    const err = await page.waitForSelector('[data-test=unlock] [data-test=unlock-error]');
    const danger = await page.evaluate(() => {
      const probe = document.createElement('span');
      probe.style.color = 'var(--danger)';
      document.body.append(probe);
      const c = getComputedStyle(probe).color;
      probe.remove();
      return c;
    });
    expect([await err.textContent(), await err.evaluate((e) => getComputedStyle(e).color)]).toEqual(['Yanlış şifre', danger]);
    expect(await page.getAttribute('[data-test=unlock-pass]', 'aria-invalid')).toBe('true');
    expect(await status(page)).not.toBe('Yanlış şifre');
    expect(await page.isVisible('[data-test=unlock]')).toBe(true);
    await page.fill('[data-test=unlock-pass]', 'yanlış');
    await page.click('[data-test=unlock-ok]');
    await page.waitForSelector('[data-test=unlock-error]');
    await page.type('[data-test=unlock-pass]', '!');
    await page.waitForSelector('[data-test=unlock-error]', { state: 'detached' });
    await page.fill('[data-test=unlock-pass]', 'kasa-42');
    await page.press('[data-test=unlock-pass]', 'Enter');
    await page.waitForSelector('[data-test=viewer]');
    const boxes = await page.$$eval('[data-test=viewer-item] input', (els) => els.map((e) => [(e as HTMLInputElement).checked, (e as HTMLInputElement).disabled]));
    expect(boxes).toEqual([[false, true], [true, true]]);
    await page.click('[data-test=viewer-edit]');
    await page.waitForSelector('[data-test=editor]');
    expect(await page.getAttribute('[data-test=ed-content]', 'placeholder')).toBe('Şifreli içerik korunur — değiştirmek için yeni içerik yaz');
    expect(await page.inputValue('[data-test=ed-content]')).toBe('');
    await page.fill('[data-test=ed-title]', 'Gizli 2');
    await page.click('[data-color="#d63031"]');
    await page.click('[data-test=ed-save]');
    await seen(page, 'Not güncellendi');
    const after = (await stored('sarp')).notes.find((n) => n.id === secret.id)!;
    expect([after.title, after.color, after.content]).toEqual(['Gizli 2', '#d63031', secret.content]);

    const [dl] = await Promise.all([page.waitForEvent('download'), page.click('[data-test=export]')]);
    expect(dl.suggestedFilename()).toBe(`notlar-${new Date().toISOString().slice(0, 10)}.json`);
    const doc = JSON.parse(readFileSync((await dl.path())!, 'utf8'));
    expect(doc.noteCount).toBe(2);
    expect(doc.notes.find((n: { title: string }) => n.title === 'Gizli 2').content).toBe(secret.content);
    await page.close();
  });

  it('renders Markdown through the sanitiser: no script, no dialog, no request the content asked for', async () => {
    await makeAccount('ece');
    const page = await signedIn(b, 'ece', '/storage/notes');
    let dialogs = 0;
    page.on('dialog', (d) => {
      dialogs++;
      void d.dismiss();
    });
    const bad = [
      '# Başlık', '', '- bir', '- iki', '', '[güvenli](https://example.test/x)', '',
      '[tıkla](javascript:window.__pwned=3)', '',
      '<script>window.__pwned = 1</script>', '', '<img src=x onerror="window.__pwned = 2; alert(1)">', '',
      '<iframe src="/api/evil-frame"></iframe>', '', '<form action="/api/evil-form"><button>g</button></form>',
    ].join('\n');
    await newNote(page, 'Tehlike', bad);
    await page.click('[data-test=ed-close]');
    await control('DELETE', '/log');
    await page.click('[data-note=Tehlike]');
    await page.click('[data-test=mode-markdown]');
    await page.waitForSelector('[data-test=viewer-md] h1');
    const html = await page.innerHTML('[data-test=viewer-md]');
    expect(html).not.toMatch(/<script|onerror|<iframe|<form|href="javascript/i);
    expect(await page.$$eval('[data-test=viewer-md] li', (l) => l.length)).toBe(2);
    expect(await page.$$eval('[data-test=viewer-md] a', (l) => l.map((a) => [a.textContent, a.getAttribute('href')]))).toEqual([
      ['güvenli', 'https://example.test/x'],
      ['tıkla', '#'],
    ]);
    await page.click('[data-test=viewer-md] a[href="#"]');
    await shot(page, 'notes-viewer-markdown');
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    expect(dialogs).toBe(0);
    const log = (await control('GET', '/log')) as { path: string }[];
    expect(log.filter((r) => r.path.includes('evil'))).toEqual([]);
    await page.close();
  });

  it('ticks a box, keeps sort and search across a reload, manages folders and the archive', async () => {
    await makeAccount('ilker');
    const page = await signedIn(b, 'ilker', '/storage/notes');
    await newNote(page, 'Liste', '  -[ ] ekmek\nsonra');
    await page.click('[data-test=ed-close]');
    await newNote(page, 'Ajanda', 'toplantı');
    await page.click('[data-test=ed-close]');
    await page.click('[data-note=Liste]');
    await page.check('[data-test=viewer-item] input');
    await until(async () => (await stored('ilker')).notes.find((n) => n.title === 'Liste')!.content === '  - [x] ekmek\nsonra', 'ticked');
    await page.click('[data-test=viewer] .q-btn[title=Kapat]');

    await page.selectOption('[data-test=sort]', 'title');
    await page.click('[data-test=sort-dir]');
    await page.reload();
    await page.waitForSelector('[data-test=note-card]');
    expect(await page.inputValue('[data-test=sort]')).toBe('title');
    expect(await page.$$eval('[data-test=note-card]', (c) => c.map((x) => x.getAttribute('data-note')))).toEqual(['Ajanda', 'Liste']);
    await page.fill('[data-test=note-search]', 'EKMEK');
    expect(await page.$$eval('[data-test=note-card]', (c) => c.map((x) => x.getAttribute('data-note')))).toEqual(['Liste']);
    await page.fill('[data-test=note-search]', 'yok');
    expect(await page.textContent('.notes__empty')).toContain('“yok” için sonuç yok.');
    await page.fill('[data-test=note-search]', '');

    await page.click('[data-test=folder-new]');
    await page.fill('[data-test=folder-name]', '  ');
    await page.click('[data-test=folder-save]');
    await seen(page, 'Klasör adı gerekli');
    await page.fill('[data-test=folder-name]', 'İş');
    await page.press('[data-test=folder-name]', 'Enter');
    await seen(page, 'Klasör oluşturuldu');
    await page.click('[data-note=Ajanda] [data-test=edit]');
    await page.selectOption('[data-test=ed-folder]', { label: 'İş' });
    await page.click('[data-test=ed-save]');
    await seen(page, 'Not güncellendi');
    await page.hover('[data-folder=İş]');
    await page.click('[data-folder=İş] [data-test=folder-edit]');
    await page.fill('[data-test=folder-name]', 'Ofis');
    await page.click('[data-test=folder-save]');
    await seen(page, 'Klasör güncellendi');
    await page.click('[data-folder=Ofis]');
    await until(async () => (await page.$$('[data-test=note-card]')).length === 1, 'folder notes');
    await page.hover('[data-folder=Ofis]');
    await page.click('[data-folder=Ofis] [data-test=folder-delete]');
    await page.click('[data-test=confirm-ok]');
    await seen(page, 'Klasör silindi');
    expect((await stored('ilker')).notes.map((n) => [n.title, n.folderId]).sort()).toEqual([['Ajanda', null], ['Liste', null]]);

    await page.click('[data-note=Liste] [data-test=archive]');
    await seen(page, 'Arşivlendi');
    await page.click('[data-test=archive-view]');
    await page.waitForSelector('[data-note=Liste]');
    await page.click('[data-note=Liste] [data-test=archive]');
    await seen(page, 'Arşivden çıkarıldı');
    await page.waitForSelector('[data-note=Liste]', { state: 'detached' });
    expect(await page.textContent('.notes__empty')).toBe('Arşivlenmiş not yok.');
    await page.close();
  });
});
