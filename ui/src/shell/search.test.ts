import { afterEach, describe, expect, it } from 'vitest';
import { filterNavigation } from './modules';
import { platform } from './platform';
import { fileHit, normalizeSearch, pageHits, shareHits } from './search';

afterEach(() => {
  platform.value = 'web';
});

const labels = (text: string, p: 'web' | 'desktop') => {
  platform.value = p;
  return pageHits(text, filterNavigation(new Set())).map((h) => h.label);
};

describe('page search', () => {
  it.each([
    ['PAYLAŞIM', 'paylasim'],
    ['Işık Göğüs Çiçek', 'isik gogus cicek'],
    ['café', 'cafe'],
  ])('normalises %s', (s, want) => expect(normalizeSearch(s)).toBe(want));

  it.each([
    ['sen', 'desktop', ['Senkronizasyon']],
    ['sen', 'web', []],
    ['paylas', 'web', ['Dosya Paylaşım', 'Benimle Paylaşılanlar']],
    ['SUNUCU', 'desktop', ['SSH', 'Database', 'Redis', 'Mail']],
    ['SUNUCU', 'web', ['Mail']],
    ['dosya', 'web', ['Dosya Paylaşım', 'Dosya Yöneticisi']],
    ['/tools', 'desktop', ['Network', 'Archive']],
    ['   ', 'desktop', []],
  ])('%s on %s', (text, p, want) => {
    expect(labels(text, p as 'web' | 'desktop')).toEqual(want);
  });

  it('cuts the page hits to 8', () => {
    expect(labels('a', 'desktop').length).toBe(8);
  });

  it('builds file and share hits with encoded queries', () => {
    expect(fileHit({ name: 'a b', type: 'file', id: 1, fileId: 'f/1', contentType: 'image/png', parentFolderId: 9 })).toEqual({
      kind: 'file', label: 'a b', parentLabel: 'Dosyalarım', icon: 'pi pi-image', path: '/storage/files?folder=9&file=f%2F1',
    });
    expect(fileHit({ name: 'Docs', type: 'folder', id: 4, folderPath: '/x/Docs' }).path).toBe('/storage/files?folder=4');
    const shares = [
      { id: 's&1', itemName: 'Şirket raporu', itemType: 'file', contentType: 'video/mp4', ownerUsername: 'ayse' },
      { id: 2, itemName: 'other', itemType: 'folder', ownerUsername: 'bob' },
    ];
    expect(shareHits('sirket', shares)).toEqual([
      { kind: 'share', label: 'Şirket raporu', parentLabel: 'ayse paylaştı', icon: 'pi pi-video', path: '/storage/shared?share=s%261' },
    ]);
  });
});
