import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, describe, expect, it, vi } from 'vitest';
import router from '../router';
import { fakeShell, noShell } from '../test/shell';
import { sftpDownloads, sftpUploads } from '../ssh/transfers';
import { useDownloadsStore } from '../storage/downloads';
import { useJobsStore } from '../shell/jobs';
import { platform } from '../shell/platform';
import TopBar from './TopBar.vue';

afterEach(() => {
  noShell();
  platform.value = 'web';
});

describe('TopBar quit', () => {
  it.each([
    ['app_quit answers', [], ['app_quit']],
    ['app_quit fails: the window hides instead of the refused close', ['app_quit'], ['app_quit', 'plugin:window|hide']],
  ])('%s', async (_n, fail, want) => {
    const refuse = () => {
      throw 'refused';
    };
    const sh = fakeShell({
      app_quit: (fail as string[]).includes('app_quit') ? refuse : null,
      'plugin:window|hide': null,
      'plugin:store|load': 1,
      'plugin:store|get': null,
    });
    platform.value = 'desktop';
    const pinia = createPinia();
    setActivePinia(pinia);
    const w = mount(TopBar, { global: { plugins: [pinia, router], directives: { tooltip: {} } } });
    expect(w.find('[data-test=download-app]').exists()).toBe(false);
    await w.find('[data-test=quit]').trigger('click');
    // The plug-in calls load on first use: wait for them rather than for a fixed time.
    // (waitFor's one second is too short when the machine is busy).
    await vi.waitFor(
      () => expect(sh.calls.map((c) => c.cmd).filter((c) => c.startsWith('app_') || c.startsWith('plugin:window'))).toEqual(want),
      { timeout: 20_000 },
    );
    w.unmount();
  });
});

describe('TopBar quit with work open', () => {
  type Setup = (p: { jobs: ReturnType<typeof useJobsStore>; downloads: ReturnType<typeof useDownloadsStore> }) => void;
  const ssh: Setup = ({ jobs }) => void jobs.start({ id: 'ssh-1', label: 'SSH: ali@h', path: '/server/ssh', icon: 'pi pi-code' });
  const upload: Setup = ({ jobs }) => void jobs.start({ id: 'u1', label: 'Dosyalarım: a.txt', path: '/storage/files', icon: 'pi pi-folder-open', progress: 0.3 });
  const download: Setup = ({ downloads }) => void (downloads.tasks = [{ id: 1, name: 'a.zip', status: 'downloading', loaded: 0, total: 0 }]);
  const sftpUp: Setup = () => void (sftpUploads.value = 1);
  const sftpDown: Setup = () => void sftpDownloads.push({ id: 9, name: 'b', localPath: '/x/b', status: 'downloading' });
  const db: Setup = ({ jobs }) => void jobs.start({ id: 'db', label: 'Veritabanı: x', path: '/server/database', icon: 'pi pi-database' });

  function mountBar(setups: Setup[]) {
    const sh = fakeShell({ app_quit: null, 'plugin:store|load': 1, 'plugin:store|get': null });
    platform.value = 'desktop';
    const pinia = createPinia();
    setActivePinia(pinia);
    for (const s of setups) s({ jobs: useJobsStore(), downloads: useDownloadsStore() });
    const w = mount(TopBar, { global: { plugins: [pinia, router], directives: { tooltip: {} } }, attachTo: document.body });
    return { sh, w };
  }
  afterEach(() => {
    sftpUploads.value = 0;
    sftpDownloads.splice(0);
  });

  it.each([
    ['a terminal', [ssh], '1 açık terminal kapanacak. Yine de çıkılsın mı?'],
    ['a storage upload', [upload], '1 süren aktarım kapanacak. Yine de çıkılsın mı?'],
    ['a storage download', [download], '1 süren aktarım kapanacak. Yine de çıkılsın mı?'],
    ['an SFTP upload', [sftpUp], '1 süren aktarım kapanacak. Yine de çıkılsın mı?'],
    ['an SFTP download beside two terminals', [sftpDown, ssh, (p) => p.jobs.start({ id: 'ssh-2', label: 'SSH: b', path: '/server/ssh', icon: 'pi pi-code' })], '2 açık terminal ve 1 süren aktarım kapanacak. Yine de çıkılsın mı?'],
  ] as [string, Setup[], string][])('asks first with %s open; quits only on "Çık"', async (_n, setups, question) => {
    const { sh, w } = mountBar(setups);
    await w.find('[data-test=quit]').trigger('click');
    const dialog = w.find('[data-test=confirm-dialog]');
    expect(dialog.exists()).toBe(true);
    expect(dialog.find('.q-dialog__title').text()).toBe('Uygulamadan çık');
    expect(dialog.find('.q-dialog__msg').text()).toBe(question);
    expect(sh.of('app_quit')).toHaveLength(0);
    // "Vazgeç" keeps everything running.
    await dialog.findAll('button').find((b) => b.text() === 'Vazgeç')!.trigger('click');
    expect(w.find('[data-test=confirm-dialog]').exists()).toBe(false);
    expect(sh.of('app_quit')).toHaveLength(0);

    await w.find('[data-test=quit]').trigger('click');
    await w.find('[data-test=confirm-ok]').trigger('click');
    await vi.waitFor(() => expect(sh.of('app_quit')).toHaveLength(1));
    w.unmount();
  });

  it.each([
    ['a terminal open: the window shows and the question is put', [ssh], true],
    ['nothing open: it quits', [], false],
  ] as [string, Setup[], boolean][])('the window\'s close (or the tray\'s "Çıkış") with %s', async (_n, setups, asks) => {
    const { sh, w } = mountBar(setups);
    sh.answer('app_show', null);
    await vi.waitFor(() => expect(sh.listening('app:quit-requested')).toBe(1));
    sh.emit('app:quit-requested', null);
    await vi.waitFor(() => expect(sh.calls.map((c) => c.cmd).filter((c) => c.startsWith('app_'))).toEqual(asks ? ['app_show'] : ['app_quit']));
    await w.vm.$nextTick();
    expect(w.find('[data-test=confirm-dialog]').exists()).toBe(asks);
    w.unmount();
  });

  it('says what closing the window does, with a tray icon and without', async () => {
    const { sh, w } = mountBar([]);
    const title = () => w.find('[data-test=quit]').attributes('title');
    expect(title()).toBe('Uygulamadan çık (pencereyi kapatmak tepsiye küçültür)');
    await vi.waitFor(() => expect(sh.listening('app:tray')).toBe(1));
    sh.emit('app:tray', { shown: false });
    await w.vm.$nextTick();
    expect(title()).toBe('Uygulamadan çık (tepsi simgesi yok: pencereyi kapatmak da uygulamadan çıkar)');
    sh.emit('app:tray', { shown: true });
    await w.vm.$nextTick();
    expect(title()).toBe('Uygulamadan çık (pencereyi kapatmak tepsiye küçültür)');
    w.unmount();
  });

  it('quits at once with only a database session open', async () => {
    const { sh, w } = mountBar([db]);
    await w.find('[data-test=quit]').trigger('click');
    expect(w.find('[data-test=confirm-dialog]').exists()).toBe(false);
    await vi.waitFor(() => expect(sh.of('app_quit')).toHaveLength(1));
    w.unmount();
  });
});
