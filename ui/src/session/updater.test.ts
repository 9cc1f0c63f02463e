import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { clearFaults, control, fault, requestLog, clearLog } from '../test/service';
import {
  _resetUpdater, _setUpdaterPlugins, booted, checkForUpdate, dismissUpdate, dismissedVersion, hardBlock,
  installUpdate, update, updError, updProgress, updState, updateDialogVisible, type UpdaterPlugins,
} from './updater';

type Step = { event: string; data?: any };

function fakePlugins(o: { found?: boolean; checkFails?: string; steps?: Step[]; installFails?: string } = {}) {
  const calls: string[] = [];
  const p: UpdaterPlugins = {
    version: async () => '0.1.2',
    platform: async () => 'linux-x86_64',
    check: async () => {
      calls.push('check');
      if (o.checkFails) throw new Error(o.checkFails);
      return o.found === false ? null : { rid: 7, version: '0.2.0', date: '2026-03-01', body: 'plug-in notes' };
    },
    downloadAndInstall: async (_rid, cb) => {
      calls.push('install');
      for (const s of o.steps ?? [{ event: 'Started', data: { contentLength: 100 } }, { event: 'Progress', data: { chunkLength: 40 } }, { event: 'Finished' }]) cb(s);
      if (o.installFails) throw new Error(o.installFails);
    },
    restart: async () => void calls.push('restart'),
  };
  return { p, calls };
}

const offer = (extra = {}) => control('POST', '/updates', { check: { updateAvailable: true, version: '0.2.0', pubDate: '2026-03-02', notes: '**yeni**', hard: false, minSupported: '0.1.0', ...extra } });
const none = () => control('POST', '/updates', { check: { updateAvailable: false } });

beforeEach(async () => {
  setActivePinia(createPinia());
  _resetUpdater();
  await clearFaults();
});
afterEach(() => _setUpdaterPlugins(null));

describe('checkForUpdate transitions', () => {
  it.each([
    ['no update, background', none, {}, false, { state: 'idle', dialog: false }],
    ['no update, manual', none, {}, true, { state: 'uptodate', dialog: false }],
    ['update with a package', () => offer(), {}, false, { state: 'available', dialog: true }],
    ['update, plug-in finds none', () => offer(), { found: false }, false, { state: 'error', error: 'Güncelleme paketi bulunamadı (latest.json)', dialog: true }],
    ['update, plug-in fails', () => offer(), { checkFails: 'imza doğrulanamadı' }, false, { state: 'error', error: 'imza doğrulanamadı', dialog: true }],
    ['service fails, background', () => fault({ path: '/api/app/updates/check', status: 500, body: { error: 'bozuk' } }), {}, false, { state: 'idle', error: 'bozuk', dialog: false }],
    ['service fails, manual', () => fault({ path: '/api/app/updates/check', status: 503, body: '' , contentType: 'text/plain' }), {}, true, { state: 'error', error: 'Service Unavailable', dialog: false }],
  ])('%s', async (_n, arrange, plug, manual, want) => {
    await arrange();
    _setUpdaterPlugins(fakePlugins(plug as never).p, () => true);
    await checkForUpdate(manual);
    expect(updState.value).toBe(want.state);
    if ('error' in want) expect(updError.value).toBe(want.error);
    expect(updateDialogVisible()).toBe(want.dialog);
    expect(booted.value).toBe(true);
  });

  it('sends the version and platform encoded and takes the service fields first', async () => {
    await clearLog();
    await offer({ hard: true });
    _setUpdaterPlugins(fakePlugins().p, () => true);
    await checkForUpdate();
    const q = (await requestLog()).find((r) => r.path === '/api/app/updates/check')!.query;
    expect(q).toEqual({ current: '0.1.2', platform: 'linux-x86_64' });
    expect(update.value).toEqual({ version: '0.2.0', currentVersion: '0.1.2', date: '2026-03-02', body: '**yeni**', hard: true, minSupported: '0.1.0' });
    expect(hardBlock.value).toBe(true);
  });

  it('a failed check keeps a mandatory update blocking; a later no-update clears it', async () => {
    await offer({ hard: true });
    _setUpdaterPlugins(fakePlugins().p, () => true);
    await checkForUpdate();
    await fault({ path: '/api/app/updates/check', status: 500 });
    await checkForUpdate();
    expect([updState.value, hardBlock.value]).toEqual(['idle', true]);
    await none();
    await checkForUpdate();
    expect([update.value, hardBlock.value]).toEqual([null, false]);
  });

  it('outside the shell a manual check is up to date without a request', async () => {
    await clearLog();
    _setUpdaterPlugins(fakePlugins().p, () => false);
    await checkForUpdate(true);
    expect(updState.value).toBe('uptodate');
    expect((await requestLog()).length).toBe(0);
  });
});

describe('installUpdate and the dialog', () => {
  it.each([
    ['progress then ready', {}, { state: 'ready', progress: 1 }],
    ['no size announced keeps 0 until Finished', { steps: [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 10 } }] }, { state: 'ready', progress: 0 }],
    ['install failure', { installFails: 'disk dolu' }, { state: 'error', progress: 1, error: 'disk dolu' }],
  ])('%s', async (_n, plug, want) => {
    await offer();
    const f = fakePlugins(plug as never);
    _setUpdaterPlugins(f.p, () => true);
    await checkForUpdate();
    await installUpdate();
    expect(updState.value).toBe(want.state);
    expect(updProgress.value).toBe(want.progress);
    if ('error' in want) expect(updError.value).toBe(want.error);
  });

  it('checks first when nothing is pending; ready is final', async () => {
    await offer();
    const f = fakePlugins();
    _setUpdaterPlugins(f.p, () => true);
    await installUpdate();
    expect(f.calls).toEqual(['check', 'install']);
    expect(updState.value).toBe('ready');
    await none();
    await checkForUpdate(true);
    expect(updState.value).toBe('ready');
  });

  it('"Sonra" puts a version off until another is offered, never a mandatory one', async () => {
    await offer();
    _setUpdaterPlugins(fakePlugins().p, () => true);
    await checkForUpdate();
    dismissUpdate();
    expect([updState.value, dismissedVersion.value, updateDialogVisible()]).toEqual(['idle', '0.2.0', false]);
    await checkForUpdate();
    expect(updateDialogVisible()).toBe(false);
    await offer({ version: '0.3.0' });
    await checkForUpdate();
    expect(updateDialogVisible()).toBe(true);
    await offer({ hard: true });
    await checkForUpdate();
    dismissUpdate();
    expect([updState.value, updateDialogVisible()]).toEqual(['available', true]);
  });
});
