import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { syncApi, type SyncNode } from './facade';
import { useSyncStore } from './store';
import SyncTree from './SyncTree.vue';
import { fakeShell, noShell } from './testing';

function node(path: string, type: 'folder' | 'file', state: SyncNode['state'] = 'synced'): SyncNode {
  const name = path.split('/').pop()!;
  return {
    id: 'n:' + path, rootId: 'r', parentId: null, deviceId: '7', path, hash: 'h', versionId: 1, name, type,
    size: 1, contentType: '', mtime: null, version: 1, state, mirrored: false,
  };
}

// A listing per folder path; a folder of `big` children when asked for "Büyük".
function serve(listing: Record<string, SyncNode[]>) {
  return vi.spyOn(syncApi, 'children').mockImplementation(async (_root, _parent, at) => listing[at.path] ?? []);
}

const props = { rootId: 'r', canMirror: true, deviceId: '7', path: 'Kök' };
const shown = (w: ReturnType<typeof mount>) => w.findAll('[data-state]').map((r) => r.attributes('data-test'));

beforeEach(() => setActivePinia(createPinia()));
afterEach(() => {
  vi.restoreAllMocks();
  noShell();
});

describe('SyncTree', () => {
  it('an opened folder\'s rows follow it, in order, and closing it takes them away', async () => {
    serve({
      Kök: [node('Kök/a', 'folder'), node('Kök/b.txt', 'file')],
      'Kök/a': [node('Kök/a/x.txt', 'file', 'cloud'), node('Kök/a/y', 'folder')],
      'Kök/a/y': [],
    });
    const w = mount(SyncTree, { props, attachTo: document.body });
    await flushPromises();
    expect(shown(w)).toEqual(['node-Kök/a', 'node-Kök/b.txt']);
    await w.find('[data-test="node-Kök/a"] [data-test=node-expand]').trigger('click');
    await flushPromises();
    expect(shown(w)).toEqual(['node-Kök/a', 'node-Kök/a/x.txt', 'node-Kök/a/y', 'node-Kök/b.txt']);
    await w.find('[data-test="node-Kök/a/y"] [data-test=node-expand]').trigger('click');
    await flushPromises();
    expect(w.find('[data-test=tree-empty]').exists()).toBe(true);
    // the row actions of a nested row still answer
    await w.find('[data-test="node-Kök/a/x.txt"] [data-test=node-history]').trigger('click');
    expect((w.emitted('history') as SyncNode[][])[0][0].path).toBe('Kök/a/x.txt');
    await w.find('[data-test="node-Kök/a"] [data-test=node-expand]').trigger('click');
    expect(shown(w)).toEqual(['node-Kök/a', 'node-Kök/b.txt']);
    w.unmount();
  });

  // What the page is told after files changed on disk: the engine's pull, or the status card's refresh.
  const TRIGGERS: { what: string; fire: () => Promise<unknown> }[] = [
    {
      what: 'a pull of the engine',
      fire: async () => {
        vi.spyOn(syncApi, 'activity').mockResolvedValue([]);
        const sh = fakeShell({});
        useSyncStore().listen();
        await flushPromises();
        sh.emit('sync:changed', {});
      },
    },
    {
      what: 'the refresh',
      fire: () => {
        vi.spyOn(syncApi, 'status').mockResolvedValue({ state: 'idle', queued: 0, transferring: null, lastSyncAt: null });
        vi.spyOn(syncApi, 'devices').mockResolvedValue([]);
        vi.spyOn(syncApi, 'conflicts').mockResolvedValue([]);
        vi.spyOn(syncApi, 'activity').mockResolvedValue([]);
        return useSyncStore().refresh();
      },
    },
  ];
  it.each(TRIGGERS)('after $what the listed and the open folders are read again, the open ones staying open', async ({ fire }) => {
    const listing: Record<string, SyncNode[]> = {
      Kök: [node('Kök/a', 'folder'), node('Kök/b', 'folder')],
      'Kök/a': [node('Kök/a/x.txt', 'file')],
      'Kök/b': [node('Kök/b/z.txt', 'file')],
    };
    serve(listing);
    const w = mount(SyncTree, { props, attachTo: document.body });
    await flushPromises();
    await w.find('[data-test="node-Kök/a"] [data-test=node-expand]').trigger('click');
    await flushPromises();
    const grown = { ...node('Kök/a/x.txt', 'file'), size: 5000 };
    listing['Kök/a'] = [grown, node('Kök/a/yeni.txt', 'file')];
    listing.Kök = [...listing.Kök, node('Kök/c.txt', 'file')];
    listing['Kök/b'] = [];
    await fire();
    await flushPromises();
    expect(shown(w)).toEqual(['node-Kök/a', 'node-Kök/a/x.txt', 'node-Kök/a/yeni.txt', 'node-Kök/b', 'node-Kök/c.txt']);
    expect(w.find('[data-test="node-Kök/a/x.txt"]').text()).toContain('4.9 KB');
    // a closed folder is read when it opens, as before
    await w.find('[data-test="node-Kök/b"] [data-test=node-expand]').trigger('click');
    await flushPromises();
    expect(w.find('[data-test=tree-empty]').exists()).toBe(true);
    w.unmount();
  });

  it('a read begun before a download of the page is read again, not shown over the downloaded row', async () => {
    vi.spyOn(syncApi, 'activity').mockResolvedValue([]);
    vi.spyOn(syncApi, 'downloadNode').mockResolvedValue();
    const sh = fakeShell({});
    useSyncStore().listen();
    let answer: (list: SyncNode[]) => void = () => {};
    let reads = 0;
    vi.spyOn(syncApi, 'children').mockImplementation(async () => {
      reads++;
      if (reads === 1) return [node('Kök/x.txt', 'file', 'cloud')];
      if (reads === 2) return new Promise<SyncNode[]>((r) => (answer = r));
      return [node('Kök/x.txt', 'file', 'synced')];
    });
    const w = mount(SyncTree, { props, attachTo: document.body });
    await flushPromises();
    const state = () => w.find('[data-test="node-Kök/x.txt"]').attributes('data-state');
    sh.emit('sync:changed', {}); // a read begins: it will answer the file as it was
    await flushPromises();
    await w.find('[data-test="node-Kök/x.txt"] [data-test=node-download]').trigger('click');
    await flushPromises();
    expect(state()).toBe('synced');
    answer([node('Kök/x.txt', 'file', 'cloud')]);
    await flushPromises();
    expect(state()).toBe('synced');
    expect(reads).toBe(3);
    w.unmount();
  });

  it('files shown in the cloud are looked at again after each pass of the engine, as after a mirror is switched on', async () => {
    const here = new Set<string>();
    const sh = fakeShell({ sync_local_path: (a: { path: string }) => (here.has(a.path) ? '/home/u/QuorinSync/' + a.path : null) });
    serve({ Kök: [node('Kök/a', 'folder')], 'Kök/a': [node('Kök/a/x.txt', 'file', 'cloud'), node('Kök/a/y.txt', 'file', 'cloud')] });
    const w = mount(SyncTree, { props, attachTo: document.body });
    await flushPromises();
    await w.find('[data-test="node-Kök/a"] [data-test=node-expand]').trigger('click');
    await flushPromises();
    await new Promise((r) => setTimeout(r, 50));
    await flushPromises();
    const state = (p: string) => w.find(`[data-test="node-${p}"]`).attributes('data-state');
    expect([state('Kök/a/x.txt'), state('Kök/a/y.txt')]).toEqual(['cloud', 'cloud']);
    // the mirror's pull brought one of them
    here.add('Kök/a/x.txt');
    sh.emit('sync:status', { state: 'idle', queued: 0, lastSyncAt: '2026-12-16T10:00:00Z' });
    await flushPromises();
    expect([state('Kök/a/x.txt'), state('Kök/a/y.txt')]).toEqual(['synced', 'cloud']);
    // a status without a new pass asks nothing
    const asked = sh.of('sync_local_path').length;
    sh.emit('sync:status', { state: 'idle', queued: 0, lastSyncAt: '2026-12-16T10:00:00Z' });
    await flushPromises();
    expect(sh.of('sync_local_path').length).toBe(asked);
    w.unmount();
  });

  it('a folder of 5000 rows puts only the rows in view in the document, and scrolling moves them', async () => {
    const many = Array.from({ length: 5000 }, (_, i) => node(`Kök/f${String(i).padStart(4, '0')}.txt`, 'file'));
    serve({ Kök: many });
    const w = mount(SyncTree, { props, attachTo: document.body });
    await flushPromises();
    const scroller = w.find('.sy-tree').element as HTMLElement;
    scroller.scrollTop = 0;
    await w.find('.sy-tree').trigger('scroll');
    const first = shown(w);
    expect(first.length).toBeLessThan(80);
    expect(first[0]).toBe('node-Kök/f0000.txt');
    scroller.scrollTop = 32 * 2500;
    await w.find('.sy-tree').trigger('scroll');
    const middle = shown(w);
    expect(middle).toContain('node-Kök/f2500.txt');
    expect(middle).not.toContain('node-Kök/f0000.txt');
    expect(middle.length).toBeLessThan(80);
    // the rows keep their order: consecutive names
    const at = middle.indexOf('node-Kök/f2500.txt');
    expect(middle[at + 1]).toBe('node-Kök/f2501.txt');
    w.unmount();
  });

  it('before the first frame only the rows in view are looked up; the rest follow in steps and redraw the rows in view', async () => {
    const many = Array.from({ length: 5000 }, (_, i) => node(`Kök/f${String(i).padStart(4, '0')}.txt`, 'file', 'cloud'));
    serve({ Kök: many });
    const looked = new Set<SyncNode>();
    const batches: number[] = [];
    vi.spyOn(syncApi, 'looked').mockImplementation((n) => looked.has(n));
    vi.spyOn(syncApi, 'lookPresent').mockImplementation(async (nodes) => {
      batches.push(nodes.length);
      for (const n of nodes) {
        looked.add(n);
        n.state = 'synced';
      }
    });
    const w = mount(SyncTree, { props, attachTo: document.body });
    await flushPromises();
    const states = () => w.findAll('[data-state]').map((r) => r.attributes('data-state'));
    // the rows drawn were asked about and show what the engine said
    expect(batches.reduce((a, b) => a + b, 0)).toBeLessThan(80);
    expect(new Set(states())).toEqual(new Set(['synced']));
    await vi.waitFor(() => expect(looked.size).toBe(5000), { timeout: 10_000 });
    expect(Math.max(...batches)).toBeLessThanOrEqual(100);
    // a row the background pass reached shows its new state once it comes into view
    const scroller = w.find('.sy-tree').element as HTMLElement;
    scroller.scrollTop = 32 * 4000;
    await w.find('.sy-tree').trigger('scroll');
    expect(shown(w)).toContain('node-Kök/f4000.txt');
    expect(new Set(states())).toEqual(new Set(['synced']));
    w.unmount();
  });

  it('the keyboard reaches rows that are not drawn: End and Home scroll them in and focus them', async () => {
    const many = Array.from({ length: 5000 }, (_, i) => node(`Kök/f${String(i).padStart(4, '0')}.txt`, 'file'));
    serve({ Kök: [node('Kök/a', 'folder'), ...many], 'Kök/a': [node('Kök/a/x.txt', 'file')] });
    const w = mount(SyncTree, { props, attachTo: document.body });
    await flushPromises();
    const focused = () => document.activeElement?.getAttribute('data-test');
    const key = async (k: string) => {
      document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
      await flushPromises();
    };
    (w.find('[data-test="node-Kök/a"]').element as HTMLElement).focus();
    await key('ArrowRight');
    expect(w.find('[data-test="node-Kök/a"]').attributes('aria-expanded')).toBe('true');
    await key('ArrowRight');
    expect(focused()).toBe('node-Kök/a/x.txt');
    await key('End');
    expect(focused()).toBe('node-Kök/f4999.txt');
    expect(w.find('[data-test="node-Kök/f4999.txt"]').attributes('aria-posinset')).toBe('5001');
    await key('ArrowUp');
    expect(focused()).toBe('node-Kök/f4998.txt');
    await key('Home');
    expect(focused()).toBe('node-Kök/a');
    await key('ArrowLeft');
    expect(shown(w)).not.toContain('node-Kök/a/x.txt');
    w.unmount();
  });
});
