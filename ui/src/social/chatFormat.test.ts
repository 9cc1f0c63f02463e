import { describe, expect, it } from 'vitest';
import { chatSize, dayLabel, listTime, preview, separatorBefore } from './chatFormat';
import type { ChatMessage } from './friends';

// The suite runs under TZ=Europe/Istanbul (UTC+3).
const now = new Date('2026-12-15T10:00:00+03:00');
const msg = (id: number, createdAt: string, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  id, senderId: 1, receiverId: 2, isMine: false, isRead: false, messageType: 'text', content: 'x', createdAt, ...extra,
});

describe('chat texts', () => {
  it.each([
    ['today', '2026-12-15T00:05:00+03:00', '00:05'],
    ['yesterday late', '2026-12-14T23:59:00+03:00', '14.12'],
    ['an older year', '2025-01-02T08:00:00+03:00', '02.01'],
    ['none', '', ''],
  ])('list time %s', (_n, iso, want) => {
    expect(listTime(iso, now)).toBe(want);
  });

  it('day separators before the first message and at each change of day', () => {
    const list = [
      msg(1, '2026-12-01T09:00:00+03:00'),
      msg(2, '2026-12-01T22:00:00+03:00'),
      msg(3, '2026-12-14T01:00:00+03:00'),
      msg(4, '2026-12-15T00:00:00+03:00'),
      msg(5, '2026-12-15T09:00:00+03:00'),
    ];
    expect(list.map((_, i) => separatorBefore(list, i, now))).toEqual(['01 Aralık 2026', null, 'Dün', 'Bugün', null]);
    expect(dayLabel('2026-12-14T21:30:00Z', now)).toBe('Bugün');
  });

  it.each([
    ['own text', msg(1, '', { isMine: true, content: 'selam' }), 'Sen: selam'],
    ['image', msg(1, '', { messageType: 'image' }), '📷 Fotoğraf'],
    ['own file', msg(1, '', { isMine: true, messageType: 'file', fileName: 'a.pdf' }), 'Sen: 📎 a.pdf'],
    ['file without a name', msg(1, '', { messageType: 'file', fileName: null }), '📎 Dosya'],
  ])('preview: %s', (_n, m, want) => {
    expect(preview(m, false)).toBe(want);
  });
  it('preview without a message tells presence', () => {
    expect(preview(null, true)).toBe('Çevrimiçi');
    expect(preview(undefined, false)).toBe('Çevrimdışı');
  });

  it.each([
    [0, ''],
    [null, ''],
    [500, '500.0 B'],
    [1536, '1.5 KB'],
    [1.5 * 1024 * 1024, '1.5 MB'],
    [52_428_800, '50.0 MB'],
  ])('file size %s', (n, want) => {
    expect(chatSize(n as number)).toBe(want);
  });
});
