import { describe, expect, it, vi } from 'vitest';
import { dragRatio, dropAt, layoutPanes, leafNode, moveAt, paneIds, removePane, splitPane, swapPanes, zoneAt, type PaneNode, type Split } from './paneTree';
import {
  addDownload, baseName, clearFinishedDownloads, joinRemote, parentRemote, removeDownload, safeDownloadName, sftpDownloads, sizeText,
  sortEntries, updateDownload,
} from './sftp';
import { savedRecordOf, connOfForm, connOfRecord, type SshForm } from './connInfo';
import { BLINK_REST_MS, PROMPT_HOOK, openableLink, osc7Path, restingBlink } from './terminal';

const deepFreeze = <T>(o: T): T => {
  if (o && typeof o === 'object') {
    Object.values(o).forEach(deepFreeze);
    Object.freeze(o);
  }
  return o;
};
const nested = (): PaneNode => ({ kind: 'split', dir: 'row', ratio: 0.5, a: leafNode('A'), b: { kind: 'split', dir: 'col', ratio: 0.3, a: leafNode('B'), b: leafNode('C') } });

describe('pane tree', () => {
  it('splits after and before inside a nested tree, never changing a frozen input', () => {
    const t = deepFreeze(nested());
    expect(paneIds(splitPane(t, 'B', 'row', 'N'))).toEqual(['A', 'B', 'N', 'C']);
    expect(paneIds(splitPane(t, 'B', 'col', 'N', true))).toEqual(['A', 'N', 'B', 'C']);
    const s = splitPane(t, 'C', 'row', 'N') as any;
    expect(s.b.b).toEqual({ kind: 'split', dir: 'row', ratio: 0.5, a: leafNode('C'), b: leafNode('N') });
    expect(splitPane(t, 'missing', 'row', 'N')).toBe(t);
    expect(t).toEqual(nested());
  });
  it('removes, collapsing a split to its other child; the only leaf gives null', () => {
    const t = deepFreeze(nested());
    expect(removePane(t, 'B')).toEqual({ kind: 'split', dir: 'row', ratio: 0.5, a: leafNode('A'), b: leafNode('C') });
    expect(removePane(t, 'A')).toEqual((nested() as Split).b);
    expect(removePane(leafNode('x'), 'x')).toBeNull();
    expect(paneIds(swapPanes(t, 'A', 'C'))).toEqual(['C', 'B', 'A']);
  });
  it('lays out a row 0.5 split holding a col 0.3 split, dividers of the outer split first', () => {
    const { panes, dividers } = layoutPanes(nested());
    expect(panes).toEqual([
      { id: 'A', rect: { x: 0, y: 0, w: 50, h: 100 } },
      { id: 'B', rect: { x: 50, y: 0, w: 50, h: 30 } },
      { id: 'C', rect: { x: 50, y: 30, w: 50, h: 70 } },
    ]);
    expect(dividers.map((d) => [d.dir, d.bounds, d.pos])).toEqual([
      ['row', { x: 0, y: 0, w: 100, h: 100 }, { x: 50, y: 0, w: 0, h: 100 }],
      ['col', { x: 50, y: 0, w: 50, h: 100 }, { x: 50, y: 30, w: 50, h: 0 }],
    ]);
  });
  it.each([[0.24, 0.5, 'left'], [0.25, 0.5, 'center'], [0.76, 0.1, 'right'], [0.5, 0.2, 'top'], [0.5, 0.8, 'bottom']] as const)(
    'zone at (%f, %f) is %s', (x, y, z) => expect(zoneAt(x, y)).toBe(z),
  );
  it.each([[-50, 0.1], [2000, 0.9], [350, 0.5]])('divider pointer %d gives %f', (p, r) => expect(dragRatio(p, 100, 500)).toBe(r));

  it('dropAt and moveAt', () => {
    const s = { tree: leafNode('A') as PaneNode, conns: { A: null } as Record<string, unknown>, active: 'A' };
    const conn = { host: 'h' };
    expect(dropAt(s, 'A', conn, 'center', 'N')).toEqual({ ...s, conns: { A: conn } });
    const busy = { ...s, conns: { A: { host: 'x' } } };
    const c = dropAt(busy, 'A', conn, 'center', 'N');
    expect([paneIds(c.tree), (c.tree as any).dir, c.active]).toEqual([['A', 'N'], 'row', 'N']);
    const l = dropAt(busy, 'A', conn, 'left', 'N');
    expect([paneIds(l.tree), (l.tree as any).dir]).toEqual([['N', 'A'], 'row']);
    const t = dropAt(busy, 'A', conn, 'top', 'N');
    expect([paneIds(t.tree), (t.tree as any).dir]).toEqual([['N', 'A'], 'col']);

    const three = { tree: nested(), conns: {}, active: 'A' };
    expect(moveAt(three, 'B', 'B', 'left')).toBe(three);
    const sw = moveAt(three, 'A', 'C', 'center');
    expect([paneIds(sw.tree), sw.active]).toEqual([['C', 'B', 'A'], 'A']);
    const side = moveAt(three, 'A', 'C', 'bottom');
    expect(side.tree).toEqual({ kind: 'split', dir: 'col', ratio: 0.3, a: leafNode('B'), b: { kind: 'split', dir: 'col', ratio: 0.5, a: leafNode('C'), b: leafNode('A') } });
  });
});

describe('remote paths and sizes', () => {
  it.each([['/', 'etc', '/etc'], ['/home/user', 'a.txt', '/home/user/a.txt']])('join %s %s', (f, n, p) => expect(joinRemote(f, n)).toBe(p));
  it.each([['/home/user/', '/home'], ['/home', '/'], ['/', '/'], ['', '/'], ['a/b', 'a'], ['a', '/']])('parent %j', (p, r) => expect(parentRemote(p)).toBe(r));
  it.each([['C:\\x\\y.txt', 'y.txt'], ['/tmp/f', 'f'], ['/a/', '/a/']])('base name %j', (p, r) => expect(baseName(p)).toBe(r));
  it.each([
    [0, ''], [500, '500 B'], [1023, '1023 B'], [1024, '1 KB'], [1536, '1.5 KB'], [1048575, '1024 KB'], [1048576, '1 MB'], [1024 ** 6, '1024 PB'],
  ])('size %d', (n, t) => expect(sizeText(n)).toBe(t));
  it('sorts folders first, then by Turkish collation at base sensitivity', () => {
    const e = (name: string, is_dir = false) => ({ name, is_dir, size: 0, mtime: 0, permissions: 0 });
    expect(sortEntries([e('d'), e('ı'), e('z', true), e('ç'), e('c'), e('i'), e('a', true)]).map((x) => x.name)).toEqual(['a', 'z', 'c', 'ç', 'd', 'ı', 'i']);
    const c = new Intl.Collator('tr', { sensitivity: 'base' });
    expect([c.compare('a', 'A'), c.compare('a', 'á')]).toEqual([0, 0]);
  });
  it.each([
    ['../x', false], ['a/b', false], ['a\\b', false], ['a\u0000b', false], ['.', false], ['..', false],
    ['...', true], ['.bashrc', true], ['a b', true], ['ç.txt', true],
  ])('download name %j allowed: %s', (n, ok) => expect(safeDownloadName(n)).toBe(ok));
});

describe('terminal rules', () => {
  it('the prompt hook is the exact 76-character line', () => {
    expect(PROMPT_HOOK).toBe(" export PROMPT_COMMAND='printf \"\\033]7;file://%s%s\\007\" \"$HOSTNAME\" \"$PWD\"'\n");
    expect(PROMPT_HOOK.length).toBe(76);
  });
  it.each([
    ['file://host/home/u', '/home/u'], ['file:///tmp', '/tmp'], ['file://h/a%20b', '/a b'], ['file://h/a%zz', '/a%zz'], ['file://host', null], ['x', null],
  ])('OSC 7 %j', (p, r) => expect(osc7Path(p)).toBe(r));
  it.each([['http://127.0.0.1:9/x', true], ['https://a.test', true], ['file:///etc/passwd', false], ['javascript:alert(1)', false], ['nope', false]])(
    'link %s opens: %s', (u, ok) => expect(openableLink(u) !== null).toBe(ok),
  );
});

describe('saved record and conn', () => {
  const f = (x: Partial<SshForm>): SshForm => ({ host: 'h', username: 'u', port: 22, password: '', privateKey: '', saveKey: true, ...x });
  it.each<[Partial<SshForm>, Record<string, unknown>]>([
    [{ port: '' }, { host: 'h', port: 22, username: 'u' }],
    [{ port: 0 }, { host: 'h', port: 22, username: 'u' }],
    [{ port: 'abc' }, { host: 'h', port: 22, username: 'u' }],
    [{ port: '2222', password: 'p' }, { host: 'h', port: 2222, username: 'u', password: 'p' }],
    [{ privateKey: 'K' }, { host: 'h', port: 22, username: 'u', privateKey: 'K' }],
    [{ privateKey: 'K', saveKey: false }, { host: 'h', port: 22, username: 'u' }],
  ])('%j', (x, d) => expect(savedRecordOf(f(x))).toStrictEqual({ name: 'u@h', connectionData: d }));
  it('conn from a record (name first) and from the form (no name)', () => {
    const s = connOfRecord({ id: 1, name: 'n', connectionData: { host: 'h', port: 22, username: 'u', privateKey: 'K' } });
    expect(Object.keys(s)).toEqual(['name', 'host', 'port', 'username', 'privateKey']);
    expect(connOfForm(f({ password: '', privateKey: 'K' }))).toStrictEqual({ host: 'h', port: 22, username: 'u', privateKey: 'K' });
  });
});

describe('downloads list', () => {
  it('numbers from 1, clears finished ones, never brings a removed record back, ignores unknown ids', () => {
    sftpDownloads.splice(0);
    const a = addDownload('a', '/d/a');
    const b = addDownload('b', '/d/b');
    const c = addDownload('c', '/d/c');
    expect([a, b, c]).toEqual([1, 2, 3]);
    expect(sftpDownloads.map((d) => d.name)).toEqual(['c', 'b', 'a']);
    updateDownload(a, { status: 'done' });
    updateDownload(b, { status: 'error', error: 'x' });
    updateDownload(99, { status: 'done' });
    removeDownload(c);
    updateDownload(c, { status: 'done' });
    expect(sftpDownloads.map((d) => d.id)).toEqual([2, 1]);
    addDownload('d', '/d/d');
    clearFinishedDownloads();
    expect(sftpDownloads.map((d) => [d.id, d.status])).toEqual([[4, 'downloading']]);
  });
});

describe('the terminal cursor', () => {
  it('blinks while used, rests after being left alone, and blinks again on input', () => {
    vi.useFakeTimers();
    const opts = { cursorBlink: true };
    const b = restingBlink(opts);
    b.wake();
    vi.advanceTimersByTime(BLINK_REST_MS - 1);
    expect(opts.cursorBlink).toBe(true);
    b.wake(); // a keystroke starts the wait over
    vi.advanceTimersByTime(BLINK_REST_MS - 1);
    expect(opts.cursorBlink).toBe(true);
    vi.advanceTimersByTime(1);
    expect(opts.cursorBlink).toBe(false);
    b.wake();
    expect(opts.cursorBlink).toBe(true);
    b.stop(); // the pane closed: nothing is left to run
    vi.advanceTimersByTime(BLINK_REST_MS);
    expect(opts.cursorBlink).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
    vi.useRealTimers();
  });
});
