import { afterEach, describe, expect, it } from 'vitest';
import {
  filterNavigation, isParentDisabled, isPathDisabled, isPlatformHidden, labelForPath, parseModulesConfig,
} from './modules';
import { NAVIGATION } from './navigation';
import { platform } from './platform';

const set = (...v: string[]) => new Set(v);
const section = (id: string) => NAVIGATION.find((s) => s.id === id)!;

afterEach(() => {
  platform.value = 'web';
});

describe('parseModulesConfig', () => {
  it.each([
    ['array form, cleaned', ['storage', ' /server/ssh ', '', 'home', 5, 'storage'], { disabled: ['storage', '/server/ssh'] }],
    ['object form', { disabled: ['media', '/home'], message: '  Bakımda  ', updatedAt: '2026-01-02T10:00:00Z' },
      { disabled: ['media'], message: 'Bakımda', updatedAt: '2026-01-02T10:00:00Z' }],
    ['blank message, odd updatedAt', { disabled: ['tools'], message: '   ', updatedAt: 7 }, { disabled: ['tools'], updatedAt: null }],
    ['message not a text', { disabled: [], message: 3 }, { disabled: [], updatedAt: null }],
    ['disabled not an array', { disabled: 'storage' }, null],
    ['a number', 5, null],
    ['null', null, null],
    ['object without disabled', { message: 'x' }, null],
  ])('%s', (_name, input, want) => {
    expect(parseModulesConfig(input)).toStrictEqual(want);
  });
});

describe('isPathDisabled', () => {
  it.each([
    ['/server/ssh/x', ['/server/ssh'], true],
    ['/server/sshx', ['/server/ssh'], false],
    ['/server/ssh', ['server'], true],
    ['/media/watch-party/AB12', ['media'], true],
    ['/media/watch-party/AB12', ['/media/watch-party'], true],
    ['/assistant', ['/assistant'], true],
    ['/assistant/x', ['/assistant'], false],
    ['/home', ['home', '/home'], false],
    ['/profile', ['storage'], false],
    ['/storage/files', ['/storage'], false],
  ])('%s with %j', (path, list, want) => {
    expect(isPathDisabled(path, set(...list))).toBe(want);
  });
});

describe('isParentDisabled', () => {
  it.each([
    ['home', ['home'], false],
    ['server', ['server'], true],
    ['server', ['/server/ssh', '/server/database', '/server/redis', '/server/mail'], true],
    ['server', ['/server/ssh', '/server/database', '/server/redis'], false],
    ['media', [], false],
  ])('%s with %j', (id, list, want) => {
    expect(isParentDisabled(section(id), set(...list))).toBe(want);
  });
});

describe('filterNavigation', () => {
  const shape = (list: string[]) =>
    filterNavigation(set(...list)).map((s) => `${s.id}:${s.children.map((e) => e.label).join(',')}`);

  it('hides desktop-only entries in a browser and drops emptied sections', () => {
    platform.value = 'web';
    expect(shape([])).toEqual([
      'home:Genel', 'sharing:Dosya Paylaşım', 'storage:Dosya Yöneticisi,Benimle Paylaşılanlar,Notlarım',
      'server:Mail', 'media:Party ile İzle', 'community:Akış,Uygulamalar', 'gamemanager:Projeler',
    ]);
  });
  it('shows everything on the desktop and applies the list', () => {
    platform.value = 'desktop';
    expect(shape(['server', '/storage/notes', '/community/voice'])).toEqual([
      'home:Genel', 'sharing:Dosya Paylaşım', 'storage:Dosya Yöneticisi,Benimle Paylaşılanlar,Senkronizasyon,Pano',
      'media:Party ile İzle', 'tools:Network,Archive', 'community:Akış,Uygulamalar', 'gamemanager:Projeler',
    ]);
  });
  it('android keeps sync but not the clipboard', () => {
    platform.value = 'android';
    const storage = filterNavigation(set()).find((s) => s.id === 'storage')!;
    expect(storage.children.map((e) => e.path)).toContain('/storage/sync');
    expect(storage.children.map((e) => e.path)).not.toContain('/storage/clipboard');
  });
});

describe('isPlatformHidden and labelForPath', () => {
  it.each([
    ['web', '/storage/clipboard', true],
    ['web', '/server/ssh/3', true],
    ['web', '/server/mail', false],
    ['desktop', '/storage/clipboard', false],
    ['web', '/profile', false],
  ])('%s %s hidden=%s', (p, path, want) => {
    platform.value = p as never;
    expect(isPlatformHidden(path)).toBe(want);
  });
  it.each([
    ['/server/redis', 'Sunucu — Redis'],
    ['/media/watch-party/AB12', 'Medya — Party ile İzle'],
    ['/server/sshx', '/server/sshx'],
    ['/assistant', '/assistant'],
  ])('%s -> %s', (path, want) => {
    expect(labelForPath(path)).toBe(want);
  });
});
