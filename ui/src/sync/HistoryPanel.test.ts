import { flushPromises, mount } from '@vue/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { syncApi, type SyncNode } from './facade';
import HistoryPanel from './HistoryPanel.vue';

const node = { id: 'n1', rootId: 'r', parentId: null, deviceId: '7', path: 'Kök/a.txt', hash: 'h', versionId: 2, name: 'a.txt', type: 'file', size: 1, contentType: 'text/plain', mtime: null, version: 2, state: 'synced', mirrored: false } as SyncNode;
const version = (n: number) => ({ id: 'v' + n, version: n, isCurrent: n === 2, isDelete: false, size: 1, createdAt: null, user: null, device: null }) as any;

// Picks v1, presses "Bu sürüme dön" and confirms.
async function restoreFirst(w: ReturnType<typeof mount>) {
  await w.find('[data-test=version-1]').trigger('click');
  await flushPromises();
  await w.find('[data-test=version-restore]').trigger('click');
  await flushPromises();
  (document.querySelector('[data-test=confirm-ok]') as HTMLButtonElement).click();
  await flushPromises();
}

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('HistoryPanel', () => {
  it.each([
    ['its text', 'Sürüm bulunamadı', 'Sürüm bulunamadı'],
    ['the panel text when it has none', {}, 'Geri dönülemedi'],
  ])('a refused restore says so with %s, and the list is read again', async (_n, failure, text) => {
    const versions = vi.spyOn(syncApi, 'versions').mockResolvedValue([version(2), version(1)]);
    vi.spyOn(syncApi, 'versionPreview').mockResolvedValue({ kind: 'none' });
    vi.spyOn(syncApi, 'restoreVersion').mockRejectedValue(failure);
    const alert = vi.fn();
    vi.stubGlobal('alert', alert);
    const w = mount(HistoryPanel, { props: { node }, attachTo: document.body });
    await flushPromises();
    await restoreFirst(w);
    expect(alert.mock.calls).toEqual([[text]]);
    expect(versions).toHaveBeenCalledTimes(2);
    expect(w.emitted('changed')).toHaveLength(1);
    w.unmount();
  });

  it('after a restore the header names the new current version; a version without a device shows the user alone', async () => {
    const before = [version(2), { ...version(1), size: 2048, user: 'ayse', device: 'Laptop' }];
    const after = [{ ...version(3), isCurrent: true, size: 2048, user: 'ayse', device: null }, { ...version(2), isCurrent: false }, before[1]];
    const versions = vi.spyOn(syncApi, 'versions').mockResolvedValueOnce(before).mockResolvedValue(after);
    vi.spyOn(syncApi, 'versionPreview').mockResolvedValue({ kind: 'none' });
    vi.spyOn(syncApi, 'restoreVersion').mockResolvedValue(undefined);
    const w = mount(HistoryPanel, { props: { node }, attachTo: document.body });
    await flushPromises();
    expect(w.find('[data-test=history-head]').text()).toBe('1 B · sürüm 2');
    await restoreFirst(w);
    expect(versions).toHaveBeenCalledTimes(2);
    expect(w.find('[data-test=history-head]').text()).toBe('2.0 KB · sürüm 3');
    expect(w.find('[data-test=version-3] [data-test=version-by]').text()).toBe('ayse');
    expect(w.find('[data-test=version-1] [data-test=version-by]').text()).toBe('ayse · Laptop');
    expect(w.find('[data-test=version-restore]').attributes('disabled')).toBeDefined();
    w.unmount();
  });
});
