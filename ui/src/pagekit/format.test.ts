import { describe, expect, it } from 'vitest';
import { ago, byteSize, shownPath, timeOf } from './format';

describe('byte sizes', () => {
  it.each([
    ['plain', 0, {}, '0 B'],
    ['missing', null, { empty: '' }, ''],
    ['negative', -5, {}, '0 B'],
    ['not a number', Number.NaN, { empty: '—' }, '—'],
    ['bytes keep one decimal', 500, {}, '500.0 B'],
    ['whole bytes', 500, { wholeBytes: true }, '500 B'],
    ['one decimal', 1536, {}, '1.5 KB'],
    ['trimmed', 2048, { trim: true }, '2 KB'],
    ['two decimals trimmed', 1024 * 1.5, { decimals: 2, trim: true }, '1.5 KB'],
    ['tenths under 10', 1024 * 9.44, { tenths: true }, '9.4 KB'],
    ['rounded from 10', 1024 * 12.6, { tenths: true }, '13 KB'],
    ['bytes rounded with tenths', 700, { tenths: true }, '700 B'],
    ['stops at the last unit', 1024 ** 3 * 2048, { tenths: true, maxUnit: 3 }, '2048 GB'],
    ['past PB stays in PB', 1024 ** 6, {}, '1024.0 PB'],
    ['exact powers move up', 1024 ** 2, {}, '1.0 MB'],
  ])('%s', (_n, bytes, o, want) => expect(byteSize(bytes as number | null, o)).toBe(want));
});

describe('how long ago', () => {
  const now = Date.parse('2026-03-01T12:00:00Z');
  it.each([
    ['under a minute', 59_000, {}, 'şimdi'],
    ['in the future', -90_000, {}, 'şimdi'],
    ['minutes counted down', 119_000, {}, '1 dk önce'],
    ['minutes rounded', 119_000, { rounding: 'round' as const }, '2 dk önce'],
    ['hours', 3 * 3600_000 + 59_000, {}, '3 sa önce'],
    ['no suffix', 5 * 60_000, { suffix: '' }, '5 dk'],
    ['days', 2 * 86400_000 + 5, {}, '2 gün önce'],
    ['older text', 2 * 86400_000, { older: () => 'eski' }, 'eski'],
  ])('%s', (_n, back, o, want) => expect(ago(now - back, now, { justNow: 'şimdi', ...o })).toBe(want));
  it('says the words a page asks for under a minute', () => expect(ago(now, now, { justNow: 'az önce' })).toBe('az önce'));
  it('reads service times, and nothing for what is none', () => {
    expect(timeOf('2026-03-01T12:00:00Z')).toBe(now);
    expect([timeOf(''), timeOf(null), timeOf('dün'), timeOf(5)]).toEqual([null, null, null, null]);
  });
});

describe('service paths as shown', () => {
  it.each([
    ['relative', 'Belgeler/rapor.pdf', '/Belgeler/rapor.pdf'],
    ['already rooted', '/Gelen', '/Gelen'],
    ['doubled slash', '//Gelen/a', '/Gelen/a'],
    ['the root', '', '/'],
    ['missing', null, '/'],
  ])('%s', (_n, p, want) => expect(shownPath(p)).toBe(want));
});
