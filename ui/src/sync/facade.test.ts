import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SyncConfig as NativeSyncConfig } from '../shell/commands';
import {
  contentTypeOf, conflictView, hostKindOf, keptName, mapActivity, mapDeleted, mapDevice, mapNode, relPathOf, resetFacadeCaches,
  resolveAction, syncApi, versionedName, type ConflictInfo,
} from './facade';
import { fakeRest, fakeShell, noShell, ok } from './testing';

// The configuration as the native side answers it.
const cfg = (over: Partial<NativeSyncConfig> = {}): NativeSyncConfig => ({
  deviceId: 1, deviceKey: '***', slug: 'bu', name: 'Bu PC', mirrorRoot: null, roots: [], mirrors: [], lastSeq: 0, paused: false,
  clipAutoSend: false, clipAutoReceive: false, clipAutoReceiveFrom: [], clipMaxMb: 20, clipSendText: true, clipSendImage: true,
  clipSendFile: true, shareMirrors: [], ...over,
});
const NOW = Date.parse('2026-03-01T12:00:00Z');
const ago = (s: number) => new Date(NOW - s * 1000).toISOString();
const ctx = (over: Record<string, unknown> = {}) => ({ defaultRoot: '/home/u/QuorinSync', roots: [], sep: '/', now: NOW, ...over });

afterEach(() => {
  noShell();
  vi.restoreAllMocks();
  vi.useRealTimers();
  resetFacadeCaches();
});

describe('device records', () => {
  it.each([
    ['seen 179 s ago', { id: 2, lastSeenAt: ago(179) }, true],
    ['seen 181 s ago', { id: 2, lastSeenAt: ago(181) }, false],
    ['never seen', { id: 2 }, false],
    ['unreadable time', { id: 2, lastSeenAt: 'gestern' }, false],
    ['this device, never seen', { id: 1 }, true],
  ])('online: %s', (_n, raw, online) => {
    expect(mapDevice(raw, cfg(), ctx()).online).toBe(online);
  });

  it.each([
    [{ status: 'revoked', replacedDeviceId: 3 }, 'view'],
    [{ status: 'active', replacedDeviceId: 3 }, 'replace'],
    [{ status: 'active', replacedDeviceId: null }, 'new'],
  ])('role of %o is %s', (raw, role) => expect(mapDevice({ id: 2, ...raw }, cfg(), ctx()).role).toBe(role));

  it.each([['linux', 'linux'], ['macos', 'macos'], ['freebsd', 'unknown'], [undefined, 'unknown']])('platform %s gives %s', (p, want) =>
    expect(mapDevice({ id: 2, platform: p }, cfg(), ctx()).platform).toBe(want));

  it.each([
    ['whole device', [{ sourceDeviceId: 2, sourcePath: '', enabled: true }], 'all'],
    ['a folder', [{ sourceDeviceId: 2, sourcePath: 'Docs', enabled: true }], 'partial'],
    ['disabled', [{ sourceDeviceId: 2, sourcePath: '', enabled: false }], 'off'],
    ['another device', [{ sourceDeviceId: 3, sourcePath: '', enabled: true }], 'off'],
  ])('mirror: %s', (_n, mirrors, want) => expect(mapDevice({ id: 2 }, cfg({ mirrors }), ctx()).mirror).toBe(want));

  it('this device is never mirrored and has no mirror path', () => {
    const d = mapDevice({ id: 1, slug: 'bu' }, cfg({ mirrors: [{ sourceDeviceId: 1, sourcePath: '', enabled: true }] }), ctx());
    expect([d.mirror, d.mirrorPath, d.isThis]).toEqual(['off', null, true]);
  });

  it.each([
    ['configured root', { mirrorRoot: '/data/Q' }, { defaultRoot: '/home/u/QuorinSync' }, 'mac', '/data/Q/mac'],
    ['default root', {}, { defaultRoot: '/home/u/QuorinSync' }, 'mac', '/home/u/QuorinSync/mac'],
    ['no default', {}, { defaultRoot: null }, 'mac', '~/QuorinSync/mac'],
    ['no slug', {}, { defaultRoot: '/home/u/QuorinSync' }, '', '/home/u/QuorinSync'],
    ['windows separator', { mirrorRoot: 'C:\\Q' }, { sep: '\\' }, 'mac', 'C:\\Q\\mac'],
  ])('mirror path: %s', (_n, c, x, slug, want) => expect(mapDevice({ id: 2, slug }, cfg(c), ctx(x)).mirrorPath).toBe(want));

  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 'macos'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'other'],
  ])('host kind of %s', (ua, want) => expect(hostKindOf(ua)).toBe(want));

  it('counts enabled roots only', () => {
    const roots = [
      { localPath: '/a', relPath: 'a', kind: 'dir', mode: 'rw', enabled: true },
      { localPath: '/b', relPath: 'b', kind: 'dir', mode: 'rw', enabled: false },
      { localPath: '/c', relPath: 'c', kind: 'dir', mode: 'ro', enabled: true },
    ];
    expect(mapDevice({ id: 2 }, cfg(), ctx({ roots })).rootCount).toBe(2);
  });
});

describe('paths and names', () => {
  it.each([
    ['/home/u/Documents/Project', 'Documents/Project'],
    ['/Users/user/Documents/Project', 'Documents/Project'],
    ['D:\\Work\\', 'D/Work'],
    ['c:/x', 'C/x'],
    ['/storage/emulated/0/DCIM', 'DCIM'],
    ['/home/u', 'home/u'],
    ['/srv/data/', 'srv/data'],
  ])('relPath of %s is %s', (p, want) => expect(relPathOf(p)).toBe(want));

  it.each([
    ['a.md', 'text/markdown'], ['a.txt', 'text/plain'], ['a.log', 'text/plain'], ['a.ts', 'text/plain'], ['a.js', 'text/plain'],
    ['a.rs', 'text/plain'], ['a.vue', 'text/plain'], ['a.json', 'application/json'], ['a.csv', 'text/csv'], ['a.png', 'image/png'],
    ['A.PNG', 'image/png'], ['a.jpg', 'image/jpeg'], ['a.jpeg', 'image/jpeg'], ['a.gif', 'image/gif'], ['a.webp', 'image/webp'],
    ['a.svg', 'image/svg+xml'], ['a.pdf', 'application/pdf'], ['a.mp4', 'video/mp4'], ['a.mp3', 'audio/mpeg'],
    ['a.zip', 'application/zip'], ['a.rar', 'application/vnd.rar'], ['a.7z', 'application/x-7z-compressed'],
    ['a.docx', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document'],
    ['a.xlsx', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet'], ['a.html', 'text/html'], ['a.css', 'text/css'],
    ['Makefile', 'application/octet-stream'], ['md', 'text/markdown'], ['a.exe', 'application/octet-stream'],
    ['constructor', 'application/octet-stream'],
  ])('content type of %s', (name, want) => expect(contentTypeOf(name)).toBe(want));

  it.each([
    ['report.pdf', 'report (v3).pdf'],
    ['Makefile', 'Makefile (v3)'],
    ['archive.tar.gz', 'archive.tar (v3).gz'],
  ])('versioned name of %s', (n, want) => expect(versionedName(n, 3)).toBe(want));
  it('keep-both name', () => expect(keptName('report.txt', 'Mac')).toBe('report (Mac).txt'));
});

describe('nodes', () => {
  const mirrors = [{ sourceDeviceId: 2, sourcePath: 'Docs', enabled: true }];
  it.each([
    ['conflict wins', { kind: 'file', hasConflict: true }, true, 'conflict'],
    ['folder', { kind: 'dir' }, false, 'synced'],
    ['present file', { kind: 'file' }, true, 'synced'],
    ['cloud file', { kind: 'file' }, false, 'cloud'],
  ])('state: %s', (_n, raw, present, want) =>
    expect(mapNode({ id: 5, deviceId: 2, path: 'x', name: 'x', ...raw }, 'r', null, cfg(), present).state).toBe(want));

  it.each([
    ['whole device', [{ sourceDeviceId: 2, sourcePath: '', enabled: true }], 'Other', true],
    ['exact path', mirrors, 'Docs', true],
    ['below it', mirrors, 'Docs/a', true],
    ['a sibling with the same start', mirrors, 'Docs2', false],
    ['another device', [{ sourceDeviceId: 3, sourcePath: '', enabled: true }], 'Docs', false],
  ])('mirrored folder: %s', (_n, m, path, want) =>
    expect(mapNode({ id: 5, deviceId: 2, path, name: path, kind: 'dir' }, 'r', null, cfg({ mirrors: m }), false).mirrored).toBe(want));

  it('files are never marked mirrored; mtime falls back to updatedAt', () => {
    const n = mapNode({ id: 5, deviceId: 2, path: 'Docs/a.txt', kind: 'file', updatedAt: 'T' }, 'r', null, cfg({ mirrors }), false);
    expect([n.mirrored, n.mtime, n.name, n.type]).toEqual([false, 'T', 'a.txt', 'file']);
  });
});

describe('activity, trash and conflict records', () => {
  const list = [{ id: 1, name: 'Masaüstü' }, { id: 2, name: 'Laptop' }];
  const names = (id: unknown) => (id == null ? 'sistem' : list.find((d) => String(d.id) === String(id))?.name ?? '#' + id);
  it.each([
    [{ hasConflict: true, isDeleted: true, versionNo: 4 }, 'conflict'],
    [{ isDeleted: true, versionNo: 4 }, 'delete'],
    [{ versionNo: 1 }, 'add'],
    [{ versionNo: 0 }, 'add'],
    [{ versionNo: 2 }, 'modify'],
  ])('op of %o', (e, op) => expect(mapActivity({ seq: 1, deviceId: 1, path: 'a', ...e }, names).op).toBe(op));

  it.each([
    [2, 1, 'Laptop', 'Masaüstü/a.txt'],
    [9, 1, '#9', 'Masaüstü/a.txt'],
    [null, 7, 'sistem', '#7/a.txt'],
  ])('author %s on device %s', (author, dev, device, path) => {
    const a = mapActivity({ seq: 3, authorDeviceId: author, deviceId: dev, path: 'a.txt', versionNo: 2 }, names);
    expect([a.id, a.device, a.path]).toEqual(['3', device, path]);
  });

  it.each([
    [{ deletedByDeviceName: 'Eski', deletedByDeviceId: 2 }, 'Eski'],
    [{ deletedByDeviceId: 2 }, 'Laptop'],
    [{ deletedByDeviceId: 9 }, '#9'],
    [{}, 'bilinmiyor'],
  ])('deleted by %o', (t, device) => expect(mapDeleted({ id: 4, path: 'a/b.txt', ...t }, list).deletedBy).toEqual({ device, user: '' }));

  const c: ConflictInfo = { nodeId: 5, path: 'd/report.txt', deviceId: 1, versionId: 12, headVersionId: 11, at: '2026-01-01T00:00:00Z' };
  const v = (id: number, over = {}) => ({
    id: String(id), nodeId: '5', version: id, size: id * 10, hash: 'h', createdAt: 'C' + id, device: 'D' + id, user: 'U' + id,
    isCurrent: false, isDelete: false, isConflict: false, ...over,
  });
  it('theirs by headVersionId, mine by versionId', () => {
    const view = conflictView(c, [v(13, { isCurrent: true }), v(12), v(11)], cfg());
    expect([view.id, view.theirs.version, view.theirs.user, view.mine.version, view.mine.device]).toEqual(['12', 11, 'U11', 12, 'D12']);
  });
  it('theirs falls back to the current version', () => {
    expect(conflictView({ ...c, headVersionId: 0 }, [v(13, { isCurrent: true }), v(12)], cfg()).theirs.version).toBe(13);
  });
  it('defaults when the lookup failed; view id from the node when no version', () => {
    const view = conflictView({ ...c, versionId: 0 }, null, cfg({ name: null }));
    expect(view.id).toBe('5');
    expect(view.theirs).toEqual({ device: '?', user: '?', mtime: c.at, size: 0, version: 0 });
    expect(view.mine).toEqual({ device: 'Bu cihaz', mtime: c.at, size: 0, version: 0 });
    expect(view.node).toMatchObject({ id: '5', name: 'report.txt', contentType: 'text/plain', state: 'conflict', mtime: c.at });
  });

  it.each([['keep-both', 'keep_both'], ['mine', 'make_current'], ['theirs', 'take_theirs']])('choice %s is %s', (ch, a) =>
    expect(resolveAction(ch)).toBe(a));
});

describe('caches', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(NOW);
  });
  const devicesRoute = (fail = false) =>
    fakeRest((r) => {
      // this device's record already names the platform the shell reports: nothing to correct
      if (r.path === '/sync/devices') return ok([{ id: 1, name: 'A', slug: 'a', platform: 'linux' }, { id: 2, name: 'B', slug: 'b' }]);
      if (r.path.endsWith('/roots')) return fail ? { ok: false, status: 500 } : ok([{ localPath: '/x', relPath: 'x', kind: 'dir', mode: 'rw', enabled: true }]);
      if (r.path === '/sync/trash') return ok([{ id: 3, path: 'x/y', deletedByDeviceId: 2 }]);
      if (r.path.startsWith('/sync/activity')) return ok({ changes: [{ seq: 1, deviceId: 2, authorDeviceId: 1, path: 'p', versionNo: 1 }] });
      if (r.path.startsWith('/sync/ignore')) return ok({ defaults: [], global: [], device: ['a/'] });
      return ok({});
    });

  it('devices always asks; activity and deleted reuse the list for 10 s', async () => {
    fakeShell({ sync_config: cfg(), sync_default_mirror_root: '/home/u/QuorinSync', app_platform: 'linux' });
    const rest = devicesRoute();
    await syncApi.devices();
    await syncApi.devices();
    expect(rest.of('GET', '/sync/devices').filter((r) => r.path === '/sync/devices')).toHaveLength(2);
    const act = await syncApi.activity();
    const del = await syncApi.deleted();
    expect(rest.requests.filter((r) => r.path === '/sync/devices')).toHaveLength(2);
    expect([act[0].device, act[0].path, del[0].deletedBy.device]).toEqual(['A', 'B/p', 'B']);
    vi.setSystemTime(NOW + 10_001);
    await syncApi.activity(5);
    expect(rest.requests.filter((r) => r.path === '/sync/devices')).toHaveLength(3);
    expect(rest.requests.some((r) => r.path === '/sync/activity?limit=5')).toBe(true);
  });

  it('root lists are cached, addRoot clears them, a failed list caches empty', async () => {
    const sh = fakeShell({ sync_config: cfg(), sync_default_mirror_root: '/h/Q', sync_set_roots: null, app_platform: 'linux' });
    const rest = devicesRoute(true);
    const first = await syncApi.devices();
    expect(first.map((d) => d.rootCount)).toEqual([0, 0]);
    await syncApi.devices();
    expect(rest.of('GET', '/sync/devices/').filter((r) => r.path.endsWith('/roots'))).toHaveLength(2);
    await syncApi.addRoot('1', { localPath: '/home/u/Work/', name: 'İş', access: 'ro', excludes: ['b/', 'a/'] });
    expect(sh.of('sync_set_roots')[0].args.roots).toEqual([{ localPath: '/home/u/Work/', relPath: 'Work', kind: 'dir', mode: 'ro', enabled: true }]);
    expect(rest.of('PUT', '/sync/ignore?deviceId=1')[0].body).toEqual(['a/', 'b/']);
    await syncApi.devices();
    expect(rest.requests.filter((r) => r.path.endsWith('/roots'))).toHaveLength(4);
  });
});

describe('guards and previews', () => {
  it('downloadNode without a version invokes nothing', async () => {
    const sh = fakeShell();
    await expect(syncApi.downloadNode('5', { deviceId: '2', path: 'a', versionId: null, hash: 'h' })).rejects.toThrow('Sürüm bilgisi yok');
    await expect(syncApi.downloadNode('5', { deviceId: '2', path: 'a', versionId: 3, hash: null })).rejects.toThrow('Sürüm bilgisi yok');
    expect(sh.calls).toEqual([]);
  });
  it('restoreVersion needs a node id', async () => {
    const rest = fakeRest(() => ok({}));
    await expect(syncApi.restoreVersion('3', '')).rejects.toThrow('nodeId gerekli');
    expect(rest.requests).toEqual([]);
  });
  it('resolveConflict with an id the engine no longer lists sends nothing', async () => {
    const sh = fakeShell({ sync_conflicts: [{ nodeId: 5, path: 'a', deviceId: 1, versionId: 0, headVersionId: 0, at: '' }] });
    const rest = fakeRest(() => ok({}));
    for (const id of ['99', '5']) {
      await expect(syncApi.resolveConflict(id, 'mine')).rejects.toThrow('Çakışma sürümü bulunamadı (sunucudan yeniden yükle)');
    }
    expect(rest.requests).toEqual([]);
    expect(sh.of('sync_conflict_done')).toEqual([]);
  });
  it('a conflict found by the pull carries the conflicting version and resolves like a commit conflict', async () => {
    // the engine records the pull's conflict with the change's conflict version and no head
    const pulled = { nodeId: 5, path: 'Ortak/iki.txt', deviceId: 1, versionId: 14, headVersionId: 0, at: 'T' };
    const sh = fakeShell({ sync_config: cfg(), sync_conflicts: [pulled], sync_conflict_done: null, sync_pull_now: null });
    const rest = fakeRest((r) =>
      r.method === 'GET'
        ? ok([{ id: 14, versionNo: 3, isConflict: true, authorDeviceName: 'Masaüstü' }, { id: 13, versionNo: 2, isCurrent: true, authorDeviceName: 'Laptop' }])
        : ok({ ok: true }),
    );
    const [view] = await syncApi.conflicts();
    expect([view.id, view.mine.version, view.theirs.version, view.theirs.device]).toEqual(['14', 3, 2, 'Laptop']);
    await syncApi.resolveConflict(view.id, 'theirs');
    expect(rest.of('POST', '/sync/versions/')).toEqual([{ method: 'POST', path: '/sync/versions/14/resolve', body: { action: 'take_theirs' } }]);
    expect(sh.of('sync_conflict_done')[0].args).toEqual({ nodeId: 5 });
  });
  it('a conflict the service no longer holds open is not listed, and the engine forgets it', async () => {
    const open = { nodeId: 5, path: 'a.txt', deviceId: 1, versionId: 14, headVersionId: 13, at: 'T' };
    const settled = { nodeId: 6, path: 'b.txt', deviceId: 1, versionId: 24, headVersionId: 23, at: 'T' };
    const unread = { nodeId: 7, path: 'c.txt', deviceId: 1, versionId: 34, headVersionId: 33, at: 'T' };
    const sh = fakeShell({ sync_config: cfg(), sync_conflicts: [open, settled, unread], sync_conflict_done: null });
    fakeRest((r) => {
      if (r.path === '/sync/nodes/5/versions') return ok([{ id: 14, versionNo: 3, isConflict: true }, { id: 13, versionNo: 2, isCurrent: true }]);
      // resolved elsewhere: the conflicting version is history now
      if (r.path === '/sync/nodes/6/versions') return ok([{ id: 25, versionNo: 4, isCurrent: true }, { id: 24, versionNo: 3, isConflict: false }]);
      return { ok: false, status: 500 };
    });
    const list = await syncApi.conflicts();
    // a node whose versions cannot be read stays listed
    expect(list.map((v) => v.id)).toEqual(['14', '34']);
    expect(sh.of('sync_conflict_done').map((c) => c.args)).toEqual([{ nodeId: 6 }]);
  });
  it('resolveConflict sends the action, then tells the engine and pulls', async () => {
    const sh = fakeShell({
      sync_conflicts: [{ nodeId: 5, path: 'a', deviceId: 1, versionId: 12, headVersionId: 11, at: '' }],
      sync_conflict_done: null,
      sync_pull_now: null,
    });
    const rest = fakeRest(() => ok({ ok: true }));
    await syncApi.resolveConflict('12', 'keep-both');
    expect(rest.requests).toEqual([{ method: 'POST', path: '/sync/versions/12/resolve', body: { action: 'keep_both' } }]);
    expect(sh.calls.map((c) => c.cmd)).toEqual(['sync_conflicts', 'sync_conflict_done', 'sync_pull_now']);
    expect(sh.of('sync_conflict_done')[0].args).toEqual({ nodeId: 5 });
  });

  it.each([
    ['text/plain', 'x'.repeat(200_005), 'text'],
    ['application/json', '{"a":1}', 'text'],
    ['image/png', 'PNG', 'image'],
    ['application/pdf', '%PDF', 'pdf'],
    ['application/zip', 'PK', 'none'],
  ])('preview of %s', async (type, body, kind) => {
    const rest = fakeRest(() => ({ ok: true, blob: new Blob([body], { type: 'text/html' }) }));
    const p: any = await syncApi.versionPreview('7', type);
    expect(p.kind).toBe(kind);
    if (kind === 'text') expect(p.text).toBe(body.slice(0, 200_000));
    if (kind === 'none') expect(rest.requests).toEqual([]);
    else expect(rest.requests[0].path).toBe('/sync/versions/7/download?inline=true');
  });
  it('a failed preview is none', async () => {
    fakeRest(() => ({ ok: false, status: 500 }));
    expect(await syncApi.versionPreview('7', 'image/png')).toEqual({ kind: 'none' });
  });
  it('preview addresses carry the kind\'s type, not the service\'s', async () => {
    fakeRest(() => ({ ok: true, blob: new Blob(['<script>alert(1)</script>'], { type: 'text/html' }) }));
    const made: Blob[] = [];
    vi.spyOn(URL, 'createObjectURL').mockImplementation((b: any) => (made.push(b), 'blob:x'));
    await syncApi.versionPreview('7', 'application/pdf');
    await syncApi.versionPreview('8', 'image/png');
    expect(made.map((b) => b.type)).toEqual(['application/pdf', 'image/png']);
  });

  it('outside the shell the command reads answer neutral values', async () => {
    noShell();
    expect(await syncApi.isSetUp()).toBe(false);
    expect(await syncApi.status()).toMatchObject({ state: 'offline', queued: 0 });
    expect(await syncApi.conflicts()).toEqual([]);
    expect(await syncApi.applyServerMirrors([])).toBe(false);
    expect((await syncApi.mirrorRoot()).root).toBe('~/QuorinSync');
  });

  it('ids from outside are encoded into paths', async () => {
    const rest = fakeRest(() => ok([]));
    await syncApi.versions('5/../x');
    await syncApi.children('r', null, { deviceId: '2&x=1', path: 'a b/ç' });
    expect(rest.requests.map((r) => r.path)).toEqual([
      '/sync/nodes/5%2F..%2Fx/versions',
      '/sync/nodes?deviceId=2%26x%3D1&path=a%20b%2F%C3%A7&includeDeleted=false',
    ]);
  });

  it('children: folders first, Turkish order, files looked up locally', async () => {
    const sh = fakeShell({ sync_config: cfg(), sync_local_path: (a: any) => (a.path === 'ğ.txt' ? '/x/ğ.txt' : null) });
    fakeRest(() =>
      ok([
        { id: 1, path: 'z.txt', kind: 'file' }, { id: 2, path: 'ğ.txt', kind: 'file' }, { id: 3, path: 'ç', kind: 'dir' },
        { id: 4, path: 'h.txt', kind: 'file' }, { id: 5, path: 'c', kind: 'dir' },
      ]),
    );
    const list = await syncApi.children('r', null, { deviceId: '2', path: '' });
    expect(list.map((n) => `${n.name}:${n.state}`)).toEqual(['c:synced', 'ç:synced', 'ğ.txt:synced', 'h.txt:cloud', 'z.txt:cloud']);
    expect(sh.of('sync_local_path').map((c) => c.args.deviceId)).toEqual([2, 2, 2]);
  });

  it('children: asked for the first rows only, the others stay in the cloud until looked at, each file asked once', async () => {
    const sh = fakeShell({ sync_config: cfg(), sync_local_path: (a: any) => (a.path === 'b.txt' || a.path === 'e.txt' ? '/x/' + a.path : null) });
    fakeRest(() =>
      ok(['e.txt', 'a.txt', 'd', 'c.txt', 'b.txt'].map((p, i) => ({ id: i + 1, path: p, kind: p.includes('.') ? 'file' : 'dir', hasConflict: p === 'c.txt' }))),
    );
    const list = await syncApi.children('r', null, { deviceId: '2', path: '' }, 3);
    const states = () => list.map((n) => `${n.name}:${n.state}:${syncApi.looked(n) ? 'looked' : 'not'}`);
    // the folder and the first two files were asked about; b.txt is here
    expect(states()).toEqual(['d:synced:looked', 'a.txt:cloud:looked', 'b.txt:synced:looked', 'c.txt:conflict:not', 'e.txt:cloud:not']);
    await syncApi.lookPresent(list);
    // a conflict stays a conflict when the file is here
    expect(states()).toEqual(['d:synced:looked', 'a.txt:cloud:looked', 'b.txt:synced:looked', 'c.txt:conflict:looked', 'e.txt:synced:looked']);
    await syncApi.lookPresent(list);
    expect(sh.of('sync_local_path').map((c) => c.args.path)).toEqual(['a.txt', 'b.txt', 'c.txt', 'e.txt']);
  });
});
