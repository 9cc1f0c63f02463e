import { describe, expect, it } from 'vitest';
import type { Device } from './facade';
import {
  autoReceiveState, clampMb, clipRowsInOrder, clipText, codeOk, deviceSlug, folderName, mirrorList, mirrorRows, nameOk, percent,
  retentionOf, rulesToLines, shareMirrorList, splitExcludes, statusDetail, tabAfterPathChange, tabOfRoute, toggleAll, toggleOne,
} from './rules';

const NOW = Date.parse('2026-03-01T12:00:00Z');
const st = (over = {}) => ({ state: 'idle', queued: 0, transferring: null, lastSyncAt: null, ...over });

describe('status bar', () => {
  it.each([
    [st({ state: 'error' }), 'Bilinmeyen hata'],
    [st({ state: 'offline' }), 'Sunucuya ulaşılamıyor'],
    [st({ state: 'error', error: 'disk dolu', lastSyncAt: '2026-03-01T11:55:00Z' }), 'disk dolu · son başarılı eşitleme 5 dk önce'],
    [st({ queued: 4 }), '4 öğe sırada'],
    [st(), 'Her şey güncel'],
    [st({ lastSyncAt: '2026-03-01T09:00:00Z' }), 'Her şey güncel · son eşitleme 3 sa önce'],
  ])('%o', (s, text) => expect(statusDetail(s as any, NOW)).toBe(text));
  it('progress 0.456 reads 46', () => expect(percent(0.456)).toBe(46));
});

describe('tab choice', () => {
  it.each([
    ['/storage/clipboard', undefined, 'clipboard'],
    ['/storage/sync', 'deleted', 'deleted'],
    ['/storage/sync', 'nonsense', null],
    ['/storage/sync', undefined, null],
  ])('mount on %s?tab=%s', (p, q, want) => expect(tabOfRoute(p, q)).toBe(want));
  it.each([
    ['/storage/clipboard', 'files', 'clipboard'],
    ['/storage/sync', 'clipboard', 'files'],
    ['/storage/sync', 'devices', 'devices'],
  ])('path change to %s from %s', (p, cur, want) => expect(tabAfterPathChange(p, cur as any)).toBe(want));
});

describe('checks and lists', () => {
  it.each([['a', false], [' a ', false], ['ab', true], ['  Mac  ', true]])('device name %j', (n, ok) => expect(nameOk(n)).toBe(ok));
  it.each([['12345', false], ['123456', true], ['12345678', true]])('code %s', (c, ok) => expect(codeOk(c)).toBe(ok));
  it('exclusions split at line breaks and commas', () =>
    expect(splitExcludes('node_modules/, *.tmp\n\n  dist/ ,')).toEqual(['node_modules/', '*.tmp', 'dist/']));
  it('rules text to trimmed non-empty lines', () => expect(rulesToLines('  *.iso \n\n Downloads/\n ')).toEqual(['*.iso', 'Downloads/']));
  it.each([['/home/u/Work/', 'Work'], ['C:\\Users\\u\\Belgeler\\', 'Belgeler'], ['/', '/'], ['proje', 'proje']])('folder name of %s', (p, n) =>
    expect(folderName(p)).toBe(n));
  it('retention defaults when the service answers nothing', () =>
    expect(retentionOf({})).toEqual({ keepVersions: 20, keepDays: null, trashDays: 30, clipboardKeepItems: 200, clipboardKeepDays: 30 }));
  it('retention takes the service values, null included', () =>
    expect(retentionOf({ keepVersions: null, keepDays: 9 })).toMatchObject({ keepVersions: null, keepDays: 9, trashDays: 30 }));
});

describe('mirrors dialog', () => {
  const dev = (id: string, over: Partial<Device> = {}) => ({ id, name: 'D' + id, role: 'new', isThis: false, ...over }) as Device;
  const devices = [dev('1', { isThis: true }), dev('2'), dev('3', { role: 'view' }), dev('4')];
  it('candidates leave out the target and view-only devices; the first entry of a source wins', () => {
    const rows = mirrorRows(devices[1], devices, [
      { sourceDeviceId: 4, sourcePath: 'A', enabled: true },
      { sourceDeviceId: 4, sourcePath: 'B', enabled: true },
      { sourceDeviceId: 1, sourcePath: '', enabled: false },
    ]);
    expect(rows.map((r) => [r.device.id, r.on, r.path])).toEqual([['1', false, ''], ['4', true, 'A']]);
    expect(mirrorList(rows)).toEqual([{ sourceDeviceId: 4, sourcePath: 'A', enabled: true }]);
  });
  it('sub-paths lose leading and trailing slashes', () => {
    const rows = [{ device: dev('2'), on: true, path: ' /Belgeler/Projeler/ ' }];
    expect(mirrorList(rows)).toEqual([{ sourceDeviceId: 2, sourcePath: 'Belgeler/Projeler', enabled: true }]);
  });
});

describe('shares', () => {
  it.each([
    [{ deviceName: 'Çalışma Masası' }, 'al-ma-masas'],
    [{ deviceName: 'Ofis Bilgisayarı 2' }, 'ofis-bilgisayar-2'],
    [{ deviceName: '', deviceId: 7 }, 'device-7'],
    [{ deviceName: '!!!' }, 'device-1700000000123'],
  ])('device folder of %o', (s, want) => expect(deviceSlug(s, 1700000000123)).toBe(want));

  it('switching one mirror sends every share with the others unchanged', () => {
    const withMe = [
      { id: 1, ownerUsername: 'c', deviceId: 5, deviceName: 'Ev', path: 'a', kind: 'dir', mode: 'ro' },
      { id: 2, ownerUsername: 'c', deviceId: 5, deviceName: 'Ev', path: 'b', kind: 'file', mode: 'rw' },
      { id: 3, ownerUsername: 'd', deviceId: 6, deviceName: 'İş', path: 'c', kind: 'dir', mode: 'ro' },
    ];
    const list = shareMirrorList(withMe, [{ shareId: 1, enabled: true }, { shareId: 3, enabled: false }], 2, true);
    expect(list.map((m) => [m.shareId, m.enabled])).toEqual([[1, true], [2, true], [3, false]]);
    expect(list[2]).toEqual({ shareId: 3, ownerUsername: 'd', deviceId: 6, deviceSlug: 'i', path: 'c', kind: 'dir', mode: 'ro', enabled: false });
  });
});

describe('clipboard rules', () => {
  const row = (deviceId: number, deviceName: string) => ({ deviceId, deviceName, platform: null, status: null, count: 0, last: null });
  it('this device first, then the others in Turkish order', () => {
    const rows = [row(1, 'Zeki'), row(2, 'Çınar'), row(3, 'Ufuk'), row(4, 'Can'), row(5, 'İpek')];
    expect(clipRowsInOrder(rows, 3).map((r) => r.deviceName)).toEqual(['Ufuk', 'Can', 'Çınar', 'İpek', 'Zeki']);
  });
  it.each([
    [[], [9], 'off'],
    [[2, 3, 4], [], 'off'],
    [[2, 3, 4], [3], 'mixed'],
    [[2, 3, 4], [2, 3, 4, 9], 'on'],
  ])('receive state of others %j with %j', (others, from, want) => expect(autoReceiveState(others, from)).toBe(want));
  it('the all switch keeps exactly the rows; the device switch keeps unknown ids', () => {
    expect(toggleAll([2, 3, 4], [3, 9])).toEqual([2, 3, 4]);
    expect(toggleAll([2, 3], [2, 3, 9])).toEqual([]);
    expect(toggleOne([3, 9], 2)).toEqual([3, 9, 2]);
    expect(toggleOne([3, 9], 3)).toEqual([9]);
  });
  it.each([[0, 1], [75, 50], [2.6, 3], ['', 1], [20, 20]])('size %j saves %d', (v, mb) => expect(clampMb(v)).toBe(mb));
  it.each([
    [{ text: 'x'.repeat(500) }, 400, true],
    [{ text: 'y'.repeat(100), textTruncated: true }, 100, true],
    [{ text: 'kısa' }, 4, false],
  ])('text body', (it_, len, more) => {
    const t = clipText({ id: 1, deviceId: 1, kind: 'text', ...it_ });
    expect([t.text.length, t.more]).toEqual([len, more]);
  });
});
