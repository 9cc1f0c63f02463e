import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createMemoryHistory, createRouter } from 'vue-router';
import { useAuthStore } from '../session/auth';
import { useConnectivityStore } from '../shell/connectivity';
import type { SyncConfig } from '../shell/commands';
import DeviceSetupDialog from './DeviceSetupDialog.vue';
import DevicesTab from './DevicesTab.vue';
import { resetFacadeCaches } from './facade';
import SyncView from './SyncView.vue';
import { useSyncStore } from './store';
import { fakeRest, fakeShell, noShell, ok } from './testing';

const CFG: SyncConfig = {
  deviceId: 1, deviceKey: '***', slug: 'bu', name: 'Bu', mirrorRoot: null, roots: [], mirrors: [], lastSeq: 0, paused: false,
  clipAutoSend: false, clipAutoReceive: false, clipAutoReceiveFrom: [], clipMaxMb: 20, clipSendText: true, clipSendImage: true,
  clipSendFile: true, shareMirrors: [],
};

async function page(path: string, opts: { registered?: boolean } = {}) {
  const shell = fakeShell({
    sync_config: opts.registered === false ? { ...CFG, deviceId: null } : CFG,
    sync_status: { state: 'idle', queued: 0, transferring: null, lastSyncAt: null, error: null, lastSeq: 0 },
    sync_conflicts: [],
    sync_pull_now: null,
    sync_default_mirror_root: '/home/u/QuorinSync',
    // what the frame, the clipboard tab and the set-up dialog ask on their way
    app_platform: 'linux-x86_64',
    clip_settings: { autoSend: false, autoReceiveFrom: [], maxMb: 20, sendText: true, sendImage: true, sendFile: true },
    sync_resume: { found: false },
  });
  localStorage.setItem('mirrorRootAsked', '1');
  fakeRest((r) => {
    if (r.path === '/sync/devices') return ok([{ id: 1, name: 'Bu', slug: 'bu', status: 'active', platform: 'linux' }]);
    if (r.path.startsWith('/sync/activity')) return ok([]);
    return ok([]);
  });
  const pinia = createPinia();
  setActivePinia(pinia);
  useAuthStore().token = 't';
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/storage/:p', component: SyncView }] });
  await router.push(path);
  await router.isReady();
  const w = mount(SyncView, { global: { plugins: [pinia, router] } });
  await flushPromises();
  return { w, shell, router, store: useSyncStore() };
}

afterEach(() => {
  noShell();
  vi.restoreAllMocks();
  vi.useRealTimers();
  resetFacadeCaches();
});

describe('SyncView', () => {
  it.each([
    ['/storage/sync', 'files'],
    ['/storage/clipboard', 'clipboard'],
    ['/storage/sync?tab=settings', 'settings'],
    ['/storage/sync?tab=bogus', 'files'],
  ])('%s opens on %s', async (path, tab) => {
    const { w } = await page(path);
    expect(w.find('.sy-tab--on').attributes('data-test')).toBe('tab-' + tab);
  });

  it('a path change to /sync leaves the clipboard tab for files', async () => {
    const { w, router } = await page('/storage/clipboard');
    await router.push('/storage/sync');
    await flushPromises();
    expect(w.find('.sy-tab--on').attributes('data-test')).toBe('tab-files');
  });

  it.each([
    [{ state: 'syncing', queued: 2, transferring: { name: 'a.bin', progress: 0.456, dir: 'up' } }, 'Eşitleniyor', 'a.bin · %46'],
    [{ state: 'offline', queued: 0, transferring: null }, 'Çevrimdışı', 'Sunucuya ulaşılamıyor'],
    [{ state: 'paused', queued: 3, transferring: null }, 'Duraklatıldı', '3 öğe sırada'],
  ])('status bar for %o', async (s, label, detail) => {
    const { w, store } = await page('/storage/sync');
    store.status = s as any;
    await flushPromises();
    expect(w.find('[data-test=sync-state]').text()).toBe(label);
    expect(w.find('[data-test=sync-detail]').text()).toBe(detail);
    expect(w.find('[data-test=sync-retry]').exists()).toBe(s.state === 'offline');
    expect(w.find('[data-test=sync-pause]').text()).toBe(s.state === 'paused' ? 'Devam' : 'Duraklat');
  });

  it('the engine is asked to pull when the frame finds the service gone and when it is back', async () => {
    const { shell } = await page('/storage/sync');
    const net = useConnectivityStore();
    net.setHub(true);
    await flushPromises();
    const pulls = () => shell.of('sync_pull_now').length;
    const before = pulls();
    // the hub drops, then a REST call fails: one pull, the engine then says offline itself
    net.setHub(false);
    await flushPromises();
    net.reportApi(false);
    await flushPromises();
    expect(pulls() - before).toBe(1);
    shell.emit('sync:status', { state: 'offline', queued: 0, transferring: null, lastSyncAt: null, error: null, lastSeq: 0 });
    await flushPromises();
    expect(useSyncStore().status.state).toBe('offline');
    net.setHub(true);
    await flushPromises();
    expect(pulls() - before).toBe(2);
  });

  it('a pull reads a listed conflict again, so that one resolved elsewhere goes', async () => {
    const { shell, store } = await page('/storage/sync');
    shell.emit('sync:changed', {});
    await flushPromises();
    // nothing listed: the pull reads the activity alone
    expect(shell.of('sync_conflicts')).toHaveLength(1);
    shell.answer('sync_conflicts', [{ nodeId: 5, path: 'a.txt', deviceId: 1, versionId: 14, headVersionId: 13, at: 'T' }]);
    shell.emit('sync:conflict', {});
    await flushPromises();
    expect(store.conflicts).toHaveLength(1);
    shell.answer('sync_conflicts', []);
    shell.emit('sync:changed', {});
    await flushPromises();
    expect(store.conflicts).toHaveLength(0);
  });

  it('a second flash within 3500 ms stays its full time', async () => {
    const { w } = await page('/storage/sync?tab=devices');
    vi.useFakeTimers();
    const tab = w.findComponent(DevicesTab);
    tab.vm.$emit('flash', 'bir');
    vi.advanceTimersByTime(2000);
    tab.vm.$emit('flash', 'iki');
    vi.advanceTimersByTime(2000);
    await flushPromises();
    expect(w.find('[data-test=sync-flash]').text()).toBe('iki');
    vi.advanceTimersByTime(1501);
    await flushPromises();
    expect(w.find('[data-test=sync-flash]').text()).toBe('');
  });

  it('polls the status every 4000 ms and stops when unmounted', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const { w, shell } = await page('/storage/sync');
    const before = shell.of('sync_status').length;
    vi.advanceTimersByTime(8000);
    await flushPromises();
    expect(shell.of('sync_status').length - before).toBe(2);
    w.unmount();
    vi.advanceTimersByTime(8000);
    expect(shell.of('sync_status').length - before).toBe(2);
  });

  it('an unregistered device gets the set-up dialog with the clipboard wording', async () => {
    const { w } = await page('/storage/clipboard', { registered: false });
    expect(w.find('[data-test=sync-welcome]').exists()).toBe(true);
    expect(w.find('[data-test=setup-dialog]').text()).toContain('Pano havuzu hangi cihazdan kopyalandığını bu adla gösterir.');
  });
});

describe('DeviceSetupDialog', () => {
  it('a name of one character disables Kaydet; Enter explains', async () => {
    noShell();
    setActivePinia(createPinia());
    const w = mount(DeviceSetupDialog, { props: { devices: [], reason: 'sync' } });
    await flushPromises();
    expect((w.find('[data-test=setup-name]').element as HTMLInputElement).value).toBe('Linux PC');
    await w.find('[data-test=setup-name]').setValue(' a ');
    expect(w.find('[data-test=setup-save]').attributes('disabled')).toBeDefined();
    await w.find('[data-test=setup-name]').trigger('keydown', { key: 'Enter' });
    expect(w.find('[data-test=setup-error]').text()).toBe('Cihaz adı en az 2 karakter');
  });
});

describe('outside the shell', () => {
  it('the welcome panel shows and saving ends in the dialog error line without a command', async () => {
    noShell();
    fakeRest(() => ok([]));
    const pinia = createPinia();
    setActivePinia(pinia);
    useAuthStore().token = 't';
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/storage/:p', component: SyncView }] });
    await router.push('/storage/sync');
    const w = mount(SyncView, { global: { plugins: [pinia, router] } });
    await flushPromises();
    expect(w.find('[data-test=sync-welcome]').exists()).toBe(true);
    await w.find('[data-test=setup-save]').trigger('click');
    await flushPromises();
    expect(w.find('[data-test=setup-error]').text()).toBe('Uygulama dışında çalışıyor');
  });
});
