import { describe, expect, it } from 'vitest';
import { publicShareApi } from './api';
import { BUILT_IN_REASONS, reasonsOf, reportBody } from './reasons';
import { emptyMenu, hiddenSet, itemMenu, ownersOf, shareMenu, uploadBatch, type Share } from './shared';

const share = (id: number, owner: string, ownerId: number, extra: Partial<Share> = {}): Share => ({
  id, ownerId, ownerUsername: owner, itemType: 'folder', itemName: 'p' + id, canView: true, canDownload: true, canAdd: false, canDelete: false, ...extra,
});
const labels = (m: { label: string }[]) => m.map((x) => x.label);

describe('shared with me', () => {
  const all = [share(1, 'Zeynep', 10), share(2, 'ali', 11), share(3, 'Çağla', 12), share(4, 'Çağla', 12)];
  it('the hidden set is what the list without hidden shares lacks; an owner with only hidden shares disappears unless shown', () => {
    const hidden = hiddenSet(all, [all[0], all[2]]);
    expect([...hidden].sort()).toEqual(['2', '4']);
    expect(ownersOf(all, hidden, false).map((o) => [o.name, o.shares.length])).toEqual([['Çağla', 1], ['Zeynep', 1]]);
    expect(ownersOf(all, hidden, true).map((o) => [o.name, o.shares.length])).toEqual([['ali', 1], ['Çağla', 2], ['Zeynep', 1]]);
  });

  it('menus by permission', () => {
    const file = share(5, 'a', 1, { itemType: 'file', fileId: 'f5', canDownload: false });
    expect(labels(shareMenu(file, false))).toEqual(['Önizle', 'Gizle']);
    expect(labels(shareMenu({ ...file, canDownload: true }, true))).toEqual(['Önizle', 'İndir', 'Geri Getir']);
    expect(labels(shareMenu({ ...file, canDownload: true, fileId: null }, false))).toEqual(['Önizle', 'Gizle']);
    const ro = share(6, 'a', 1);
    expect(labels(itemMenu(ro, { type: 'file', fileId: 'x' }))).toEqual(['Önizle', 'İndir']);
    expect(labels(itemMenu({ ...ro, canDownload: false, canDelete: true }, { type: 'file', fileId: 'x' }))).toEqual(['Önizle', 'Sil']);
    expect(labels(itemMenu(ro, { type: 'folder' }))).toEqual(['Aç']);
    expect(emptyMenu(ro)).toEqual([]);
    expect(emptyMenu(null)).toEqual([]);
    expect(labels(emptyMenu({ ...ro, canAdd: true }))).toEqual(['Yeni Klasör', 'Dosya Yükle']);
  });

  it('an upload batch with one failure of three says so instead of "Yüklendi"', async () => {
    const sent: string[] = [];
    const files = ['a', 'b', 'c'].map((n) => new File([n], n));
    const text = await uploadBatch(files, async (f) => {
      sent.push(f.name);
      return { ok: f.name !== 'b' };
    });
    expect([text, sent]).toEqual(['1 dosya yüklenemedi', ['a', 'b', 'c']]);
    expect(await uploadBatch(files, async () => ({ ok: true }))).toBe('Yüklendi');
    expect(await uploadBatch(files, () => Promise.reject(new Error('x')))).toBe('3 dosya yüklenemedi');
  });
});

describe('public links and reports', () => {
  const origin = process.env.VITE_SERVICE_ORIGIN;
  it('every key is encoded; the share download lives on the origin, not under /api', () => {
    expect(publicShareApi.shareDownloadUrl('a/b?c', 't&1')).toBe(`${origin}/share/a%2Fb%3Fc/download?token=t%261`);
    expect(publicShareApi.shareDownloadUrl('k', null)).toBe(`${origin}/share/k/download`);
    expect(publicShareApi.fileDownloadUrl('x/y?z')).toBe(`${origin}/api/files/download/x%2Fy%3Fz`);
    expect(publicShareApi.shareLink('a/b')).toBe(`${origin}/share/a%2Fb`);
  });

  it('reasons: the built-in five with illegal first, or the service\'s own by their keys and texts', () => {
    expect(reasonsOf([])).toEqual(BUILT_IN_REASONS);
    expect(reasonsOf(null)[0]).toEqual({ key: 'illegal', text: 'Yasa dışı içerik' });
    expect(reasonsOf({ reasons: [{ id: 'x', tr: 'Türkçe', en: 'E' }, { code: 'y', label: 'L' }, { en: 'only en' }] })).toEqual([
      { key: 'x', text: 'Türkçe' }, { key: 'y', text: 'L' }, { key: 'other', text: 'only en' },
    ]);
  });

  it('a signed-in report has no email; blank details are left out', () => {
    expect(reportBody({ url: 'u', reason: 'spam', details: '  ', email: 'a@b.c', signedIn: true })).toEqual({ url: 'u', reason: 'spam' });
    expect(reportBody({ url: 'u', reason: 'spam', details: ' neden ', email: ' a@b.c ', signedIn: false })).toEqual({ url: 'u', reason: 'spam', details: 'neden', email: 'a@b.c' });
  });
});
