import { zipSync } from 'fflate';
import { describe, expect, it } from 'vitest';
import { canCopy, canPreview, cutText, dateText, extensionOf, feedQuery, mostLiked, scriptForm, sizeText, zipEntries } from './scripts';

describe('file rules', () => {
  it.each([
    ['backup.tar.gz', '.tar.gz', false],
    ['.bashrc', '', false],
    ['A.PNG', '.png', true],
    ['notes.MD', '.md', true],
    ['x.', '.', false],
    ['a.b.txt', '.txt', true],
    ['paket.zip', '.zip', true],
  ])('%s', (name, ext, preview) => {
    expect(extensionOf(name)).toBe(ext);
    expect(canPreview(name)).toBe(preview);
  });
  it('copy up to 2 MiB of text', () => {
    expect(canCopy('a.txt', 2_097_152)).toBe(true);
    expect(canCopy('a.txt', 2_097_153)).toBe(false);
    expect(canCopy('backup.tar.gz', 10)).toBe(false);
  });
  it.each([
    [52_428_800, null],
    [52_428_801, "Dosya 50MB'dan büyük olamaz"],
  ])('upload of %i bytes', (size, error) => {
    const file = { size, name: 'a.sh', type: '' } as File;
    const r = scriptForm({ title: 't', description: '', category: 'other', file }, false);
    expect('error' in r ? r.error : null).toBe(error);
  });
  it('form checks in order; an edit without a file sends no file', () => {
    expect(scriptForm({ title: ' ', description: '', category: 'x', file: null }, false)).toStrictEqual({ error: 'Başlık gerekli' });
    expect(scriptForm({ title: 'a', description: '', category: 'x', file: null }, false)).toStrictEqual({ error: 'Dosya seç' });
    const r = scriptForm({ title: ' a ', description: ' d ', category: 'tool', file: null }, true) as { form: FormData };
    expect([...r.form.keys()]).toEqual(['title', 'description', 'category']);
    expect(r.form.get('title')).toBe('a');
  });
});

describe('texts', () => {
  it.each([
    [1, 'all', '', 'page=1&pageSize=20'],
    [2, '', '', 'page=2&pageSize=20'],
    [1, 'tool', 'a b', 'page=1&pageSize=20&category=tool&search=a+b'],
    [3, 'all', 'ç', 'page=3&pageSize=20&search=%C3%A7'],
  ])('query %i %s %s', (p, c, s, want) => {
    expect(feedQuery(p, c, s)).toBe(want);
  });
  it.each([
    [0, '0 B'],
    [500, '500.0 B'],
    [1536, '1.5 KB'],
    [1024 ** 3, '1.0 GB'],
  ])('size %i', (n, want) => {
    expect(sizeText(n)).toBe(want);
  });
  it('dates; unreadable ones as they came', () => {
    expect(dateText('2026-12-15T10:00:00Z')).toBe('15.12.2026');
    expect(dateText('dün')).toBe('dün');
  });
  it('cuts at 50,000 characters', () => {
    expect(cutText('x'.repeat(50_000))).toBe('x'.repeat(50_000));
    expect(cutText('x'.repeat(50_001))).toBe('x'.repeat(50_000) + '\n\n… (kesildi)');
  });
  it.each([
    ['a tie: the first', [1, 3, 3], 1],
    ['all 0: none', [0, 0], null],
    ['a like moves it', [1, 4, 3], 1],
  ])('most liked: %s', (_n, counts, want) => {
    const list = counts.map((likeCount, id) => ({ id, likeCount }));
    expect(mostLiked(list)?.id ?? null).toBe(want);
  });
});

describe('ZIP listing', () => {
  it('directories first in collation order; only stored entries', () => {
    const zip = zipSync({ 'b/': new Uint8Array(0), 'a/': new Uint8Array(0), '0.txt': new Uint8Array([1, 2, 3]), 'c/iç.txt': new Uint8Array(5) });
    expect(zipEntries(zip)).toEqual([
      { path: 'a/', size: 0, isDir: true },
      { path: 'b/', size: 0, isDir: true },
      { path: '0.txt', size: 3, isDir: false },
      { path: 'c/iç.txt', size: 5, isDir: false },
    ]);
  });
  it('a small archive of a 1 GiB entry lists at once without inflating', () => {
    // a hand-made archive: one deflated entry claiming 1 GiB of zeros
    const zip = zipSync({ 'sifir.bin': new Uint8Array(1024 * 1024) }, { level: 9 });
    const view = new DataView(zip.buffer, zip.byteOffset, zip.byteLength);
    // patch the uncompressed size in the central directory entry (offset 24 of its header)
    let cd = -1;
    for (let i = zip.length - 22; i >= 0; i--) if (view.getUint32(i, true) === 0x02014b50) cd = i;
    view.setUint32(cd + 24, 1024 ** 3, true);
    expect(zipEntries(zip)).toEqual([{ path: 'sifir.bin', size: 1024 ** 3, isDir: false }]);
  });
});
