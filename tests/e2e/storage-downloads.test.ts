// The download manager from the storage page: inside the shell (the fake
// bridge's store, file system and path answers on a temporary folder, so files
// land on a real disk) and in a plain browser (the browser's own download).
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { FRESH } from './lib/bridge';
import { control, until } from './lib/harness';
import { browserPage, freshUser, pageSuite, shellPage, shot, type Guarded } from './lib/pages';

let b: Guarded;
// the files page reads the sync folders it marks; a fresh device has none
const bridgeFor = pageSuite((x) => (b = x), { prepare: (x) => x.answer('sync_config', FRESH.sync_config) });

const sha = (buf: Buffer) => createHash('sha256').update(buf).digest('hex');
const log = async () => (await control('GET', '/log')) as { method: string; path: string; headers: Record<string, string> }[];
const downloadsOf = async (fileId: string) => (await log()).filter((r) => r.path === '/api/storage/download/' + fileId);
async function seeded(user: string, folders: string[], files: { path: string; name?: string; content?: string; size?: number }[]) {
  await control('POST', '/storage/reset', { user });
  return control('POST', '/storage/seed', { user, folders, files }) as Promise<{ folders: Record<string, number>; files: Record<string, { id: number; fileId: string }> }>;
}
const tree = async (user: string) => (await control('GET', '/storage/tree?user=' + user)) as { files: { name: string; fileId: string; sha256: string }[] };
async function download(p: Page, name: string) {
  await p.click(`[data-test=tile][data-name="${name}"]`, { button: 'right' });
  await p.click('[data-test=context-menu] button:has-text("İndir")');
}
const row = (name: string) => `[data-test=storage-side] [data-test=dl-row][data-name="${name}"]`;
const statusOf = (p: Page, name: string) => p.getAttribute(row(name), 'data-status').catch(() => null);

describe('downloads inside the shell', () => {
  it('saves under the download folder\'s "talvex"; an existing a.txt gives "a (1).txt"; the list is stored', async () => {
    const bridge = bridgeFor();
    const user = freshUser('dl');
    const s = await seeded(user, [], [{ path: 'a.txt', content: 'ilk içerik' }, { path: 'x', name: '../x', content: 'kaçak' }]);
    const talvex = path.join(bridge.downloads, 'talvex');
    mkdirSync(talvex, { recursive: true });
    writeFileSync(path.join(talvex, 'a.txt'), 'kullanıcının dosyası');
    const p = await shellPage(b, bridge, '/storage/files', { user });
    await p.waitForSelector('[data-test=tile][data-name="a.txt"]');
    // the side column's downloads header keeps its title whole beside the shell's folder buttons
    await p.waitForSelector('[data-test=storage-side] [data-test=dl-open-folder]');
    const head = await p.$eval('[data-test=storage-side] [data-test=downloads-panel] .dp__head', (h) => {
      const t = h.querySelector('.dp__title')!;
      const box = h.getBoundingClientRect();
      const out = [...h.querySelectorAll('button')].filter((x) => x.getBoundingClientRect().right > box.right + 0.5);
      return { title: t.textContent, cut: t.scrollWidth > t.clientWidth, out: out.length };
    });
    expect(head).toEqual({ title: 'İndirilenler', cut: false, out: 0 });
    await download(p, 'a.txt');
    await until(async () => (await statusOf(p, 'a.txt')) === 'done', 'done');
    expect(readFileSync(path.join(talvex, 'a.txt'), 'utf8')).toBe('kullanıcının dosyası');
    expect(readFileSync(path.join(talvex, 'a (1).txt'), 'utf8')).toBe('ilk içerik');
    await download(p, 'a.txt');
    await until(async () => (await statusOf(p, 'a (1).txt')) === 'done', 'second task name');
    expect(readFileSync(path.join(talvex, 'a (1) (1).txt'), 'utf8')).toBe('ilk içerik');
    await download(p, '../x');
    await until(async () => (await statusOf(p, '../x')) === 'done', 'outside name');
    expect(readFileSync(path.join(talvex, '__x'), 'utf8')).toBe('kaçak');
    const storedTasks = () => (bridge.storeOf('downloads.json').get('tasks') as any[]) ?? [];
    await until(() => storedTasks().every((t) => t.status === 'done'), 'stored as done');
    const stored = storedTasks();
    expect(stored.map((t) => [t.name, t.status, t.srcPath])).toEqual([
      ['../x', 'done', '/storage/download/' + s.files['x'].fileId],
      ['a (1).txt', 'done', '/storage/download/' + s.files['a.txt'].fileId],
      ['a.txt', 'done', '/storage/download/' + s.files['a.txt'].fileId],
    ]);
    expect(bridge.storeOf('settings.json').get('downloadDir')).toBe(talvex);
    expect(Object.keys(stored[0]).sort()).toEqual(['id', 'loaded', 'name', 'path', 'srcPath', 'status', 'total']);

    // a row's menu from the keyboard, on its name; Escape gives the focus back
    await p.focus(row('a.txt') + ' [data-test=dl-name]');
    await p.keyboard.press('ContextMenu');
    await p.waitForSelector('[data-test=context-menu]');
    expect(await p.$$eval('[data-test=context-menu] button', (els) => els.map((e) => e.textContent?.trim()))).toEqual(['Aç', 'Klasörü Aç', 'Dosyayı Sil']);
    await p.waitForFunction(() => !!document.activeElement?.closest('[data-test=context-menu]'));
    expect(await p.evaluate(() => document.activeElement?.getAttribute('role'))).toBe('menuitem');
    await p.keyboard.press('Escape');
    // the menu hands the focus back a frame after it closes
    await p.waitForFunction(() => !document.activeElement?.closest('[data-test=context-menu]') && document.activeElement !== document.body);
    expect(await p.evaluate(() => document.activeElement?.closest('[data-test=dl-row]')?.getAttribute('data-name'))).toBe('a.txt');

    // "Dosyayı Sil" asks, then removes the file and the row
    await p.click(row('../x'), { button: 'right' });
    await p.click('[data-test=context-menu] button:has-text("Dosyayı Sil")');
    expect(await p.textContent('[data-test=confirm-dialog] .q-dialog__msg')).toBe('“../x” diskten silinsin mi?');
    await p.click('[data-test=confirm-ok]');
    await p.waitForSelector(row('../x'), { state: 'detached' });
    expect(existsSync(path.join(talvex, '__x'))).toBe(false);

    // the top bar's popover lists the same tasks
    await p.click('button.top__btn[title="İndirilenler"]');
    await p.waitForSelector('.popover [data-test=downloads-panel]');
    await shot(p, 'downloads-popover');
    await p.close();
  });

  it('a reload lists a running task as paused; resuming starts from byte 0 and gives an equal file', async () => {
    const bridge = bridgeFor();
    const user = freshUser('dl');
    const s = await seeded(user, [], [{ path: 'büyük.bin', size: 200_000 }]);
    const fileId = s.files['büyük.bin'].fileId;
    await control('POST', '/storage/mode', { fileId, mode: 'slow', chunkDelayMs: 100 });
    const p = await shellPage(b, bridge, '/storage/files', { user });
    await p.waitForSelector('[data-test=tile][data-name="büyük.bin"]');
    await download(p, 'büyük.bin');
    await until(async () => (await statusOf(p, 'büyük.bin')) === 'downloading', 'running');
    await until(() => (bridge.storeOf('downloads.json').get('tasks') as any[] | undefined)?.length === 1, 'stored');
    expect((bridge.storeOf('downloads.json').get('tasks') as any[])[0].status).toBe('paused');
    await control('POST', '/storage/mode', { fileId, mode: null });
    await p.reload();
    await p.waitForSelector(row('büyük.bin') + '[data-status=paused]');
    await control('DELETE', '/log');
    await p.click(row('büyük.bin') + ' [data-test=dl-resume]');
    await until(async () => (await statusOf(p, 'büyük.bin')) === 'done', 'done');
    expect((await downloadsOf(fileId)).map((r) => r.headers.range)).toEqual([undefined]);
    const saved = readFileSync(path.join(bridge.downloads, 'talvex', 'büyük.bin'));
    expect(sha(saved)).toBe((await tree(user)).files[0].sha256);
    await p.close();
  });

  it('a folder downloaded twice gives two roots', async () => {
    const bridge = bridgeFor();
    const user = freshUser('dl');
    await seeded(user, ['Fotoğraflar/Yaz'], [{ path: 'Fotoğraflar/a.jpg', content: 'A' }, { path: 'Fotoğraflar/Yaz/b.jpg', content: 'B' }]);
    const p = await shellPage(b, bridge, '/storage/files', { user });
    await p.waitForSelector('[data-test=tile][data-name=Fotoğraflar]');
    for (let i = 0; i < 2; i++) {
      await p.click('[data-test=tile][data-name=Fotoğraflar]', { button: 'right' });
      await p.click('[data-test=context-menu] button:has-text("Klasörü İndir")');
      await until(async () => (await p.$$(`[data-test=dl-row][data-name="Fotoğraflar (2 dosya)"][data-status=done]`)).length === i + 1, 'folder done');
    }
    expect(bridge.files('Downloads/talvex')).toEqual(['Fotoğraflar (1)/Yaz/b.jpg', 'Fotoğraflar (1)/a.jpg', 'Fotoğraflar/Yaz/b.jpg', 'Fotoğraflar/a.jpg']);
    await p.close();
  });
});

describe('downloads in a browser', () => {
  async function browserDownload(p: Page, name: string) {
    const [d] = await Promise.all([p.waitForEvent('download'), download(p, name)]);
    return d;
  }

  it('the finished bytes arrive as a browser download under the safe name', async () => {
    const user = freshUser('dl');
    await seeded(user, [], [{ path: '.env', content: 'GIZLI=1' }]);
    const p = await browserPage(b, '/storage/files', { user });
    await p.waitForSelector('[data-test=tile][data-name=".env"]');
    const d = await browserDownload(p, '.env');
    expect(d.suggestedFilename()).toBe('_env');
    expect(readFileSync((await d.path())!, 'utf8')).toBe('GIZLI=1');
    await p.close();
  });

  it('pause part-way and resume asks for the rest with a range; a wrong-start 206 still gives an equal file', async () => {
    const user = freshUser('dl');
    const s = await seeded(user, [], [{ path: 'a.bin', size: 300_000 }, { path: 'b.bin', size: 300_000 }]);
    const sums = Object.fromEntries((await tree(user)).files.map((f) => [f.name, f.sha256]));
    const p = await browserPage(b, '/storage/files', { user });
    await p.waitForSelector('[data-test=tile][data-name="a.bin"]');
    for (const [name, resumeMode] of [['a.bin', null], ['b.bin', 'wrong-start']] as const) {
      const fileId = s.files[name].fileId;
      await control('POST', '/storage/mode', { fileId, mode: 'slow', chunkDelayMs: 60 });
      await download(p, name);
      await until(async () => {
        const t = await p.textContent(row(name) + ' [data-test=dl-status]').catch(() => '');
        return /^([1-9]\d?)%/.test(t ?? '') && Number(/^(\d+)%/.exec(t!)![1]) >= 10;
      }, 'part-way');
      await p.click(row(name) + ' [data-test=dl-pause]');
      await p.waitForSelector(row(name) + '[data-status=paused]');
      await control('POST', '/storage/mode', { fileId, mode: resumeMode });
      const [d] = await Promise.all([p.waitForEvent('download'), p.click(row(name) + ' [data-test=dl-resume]')]);
      const got = readFileSync((await d.path())!);
      expect(sha(got)).toBe(sums[name]);
      const ranges = (await downloadsOf(fileId)).map((r) => r.headers.range);
      expect(ranges[0]).toBeUndefined();
      expect(ranges[1]).toMatch(/^bytes=\d+-$/);
      if (resumeMode === 'wrong-start') expect(ranges).toEqual([undefined, ranges[1], undefined]);
      else expect(ranges.length).toBe(2);
    }
    await p.close();
  });
});
