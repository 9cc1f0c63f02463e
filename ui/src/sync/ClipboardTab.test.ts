import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { nativeFailure } from '../test/shell';
import ClipboardTab from './ClipboardTab.vue';
import { clipboardApi } from './clipboard';
import { useSyncStore } from './store';
import { fakeRest, fakeShell, noShell, ok } from './testing';

const row = (deviceId: number, deviceName: string, count = 0, last: any = null) => ({ deviceId, deviceName, platform: 'linux', status: null, count, last });
const item = (id: number, deviceId: number, over = {}) => ({ id, deviceId, deviceName: 'D' + deviceId, kind: 'text', text: 't' + id, createdAt: null, ...over });
const SETTINGS = { autoSend: false, autoReceiveFrom: [], maxMb: 20, sendText: true, sendImage: true, sendFile: true };

async function show(opts: { shell?: boolean; rows?: any[]; settings?: any; pages?: (q: URLSearchParams) => any[]; setFails?: unknown; readFails?: unknown } = {}) {
  const shell = opts.shell === false ? null : fakeShell({
    clip_settings: () => {
      if (opts.readFails !== undefined) throw opts.readFails;
      return { ...SETTINGS, ...opts.settings };
    },
    clip_set_settings: (a: any) => {
      if (opts.setFails !== undefined) throw opts.setFails;
      return a;
    },
  });
  if (opts.shell === false) noShell();
  const rest = fakeRest((r) => {
    if (r.path === '/sync/clipboard/summary') return ok(opts.rows ?? []);
    if (r.method === 'GET' && r.path.startsWith('/sync/clipboard?')) return ok(opts.pages?.(new URLSearchParams(r.path.split('?')[1])) ?? []);
    if (r.method === 'DELETE') return ok({ ok: true });
    return undefined;
  });
  const pinia = createPinia();
  setActivePinia(pinia);
  const store = useSyncStore();
  store.devices = [{ id: '1', name: 'Bu', isThis: true } as any, { id: '2', name: 'Laptop', isThis: false } as any];
  const w = mount(ClipboardTab, { global: { plugins: [pinia] } });
  await flushPromises();
  return { w, shell, rest, flashes: () => (w.emitted('flash') ?? []).map((e) => e[0]) };
}

afterEach(() => {
  noShell();
  vi.restoreAllMocks();
});

describe('ClipboardTab', () => {
  it('shows this device first and the others by name', async () => {
    const { w } = await show({ rows: [row(3, 'Zeki', 1), row(2, 'Çınar', 2), row(1, 'Bu', 0)] });
    expect(w.findAll('[data-test^=clip-row-]').map((e) => e.attributes('data-test'))).toEqual(['clip-row-1', 'clip-row-2', 'clip-row-3']);
    expect(w.find('[data-test=clip-row-1]').text()).toContain('bu');
  });

  it('outside the shell the native controls are disabled and no settings are read', async () => {
    const { w } = await show({ shell: false, rows: [row(1, 'Bu'), row(2, 'Laptop')] });
    for (const t of ['clip-autosend', 'clip-cog', 'clip-send-now', 'clip-receive-all', 'clip-receive']) {
      expect(w.find(`[data-test=${t}]`).attributes('disabled'), t).toBeDefined();
    }
  });
  it('inside the shell the settings are read once', async () => {
    const { shell, flashes } = await show({ rows: [] });
    expect(shell!.of('clip_settings')).toHaveLength(1);
    expect(flashes()).toEqual([]);
  });
  it.each([
    ['its text', 'Ayarlar okunamadı: bozuk dosya', 'Ayarlar okunamadı: bozuk dosya'],
    ['the page text when it has none', '', 'Pano ayarları okunamadı'],
  ])('a failed settings read flashes %s and the defaults stay', async (_n, failure, text) => {
    const { w, flashes } = await show({ rows: [row(1, 'Bu')], readFails: failure });
    expect(flashes()).toEqual([text]);
    expect((w.find('[data-test=clip-autosend]').element as HTMLInputElement).checked).toBe(false);
  });

  it.each([
    ['0', 1], ['75', 50], ['2.6', 3], ['', 1],
  ])('size field %j saves %d', async (typed, mb) => {
    const { w, shell, flashes } = await show({ rows: [row(1, 'Bu')] });
    await w.find('[data-test=clip-cog]').trigger('click');
    const f = w.find('[data-test=clip-size]');
    await f.setValue(typed);
    await f.trigger('change');
    await flushPromises();
    expect(shell!.of('clip_set_settings').map((c) => c.args.maxMb)).toEqual([mb]);
    expect(flashes()).toEqual([`En fazla ${mb} MB`]);
  });
  it('a save still out: the next one builds on it and a size being typed stays', async () => {
    const { w, shell, flashes } = await show({ rows: [row(1, 'Bu')] });
    let release = () => {};
    shell!.answer('clip_set_settings', (a: any) => new Promise((r) => (release = () => r(a))));
    await w.find('[data-test=clip-cog]').trigger('click');
    await w.find('[data-test=clip-image]').trigger('change');
    await w.find('[data-test=clip-text]').trigger('change');
    // typed, not yet entered
    const size = w.find('[data-test=clip-size]');
    (size.element as HTMLInputElement).value = '30';
    await size.trigger('input');
    await flushPromises();
    expect(shell!.of('clip_set_settings')).toHaveLength(1);
    shell!.answer('clip_set_settings', (a: any) => a);
    release();
    await flushPromises();
    const sent = shell!.of('clip_set_settings').map((c) => c.args);
    expect(sent.map((a) => [a.sendImage, a.sendText])).toEqual([[false, true], [false, false]]);
    expect((size.element as HTMLInputElement).value).toBe('30');
    await size.trigger('keydown', { key: 'Enter' });
    await size.trigger('change');
    await flushPromises();
    expect(shell!.of('clip_set_settings')).toHaveLength(3);
    expect(shell!.of('clip_set_settings').at(-1)!.args).toMatchObject({ sendImage: false, sendText: false, maxMb: 30 });
    expect(flashes()).toEqual(['Pano ayarı kaydedildi', 'Pano ayarı kaydedildi', 'En fazla 30 MB']);
  });
  it('an unchanged size saves nothing', async () => {
    const { w, shell } = await show({ rows: [row(1, 'Bu')] });
    await w.find('[data-test=clip-cog]').trigger('click');
    await w.find('[data-test=clip-size]').trigger('change');
    expect(shell!.of('clip_set_settings')).toEqual([]);
  });
  it.each<[string, { setFails?: unknown; pageFails?: Error }, string]>([
    ['a refused save', { setFails: 'kayıt reddedildi' }, 'Kaydedilemedi'],
    ['a refusal with its kind', { setFails: nativeFailure('izin yok', 'denied') }, 'Kaydedilemedi'],
    // the page's own error, before anything reaches the native side
    ['an error object', { pageFails: new Error('invoke yok') }, 'invoke yok'],
  ])('%s flashes and the settings stay', async (_n, failure, text) => {
    const { w, flashes } = await show({ rows: [row(1, 'Bu')], setFails: failure.setFails });
    if (failure.pageFails) vi.spyOn(clipboardApi, 'setSettings').mockRejectedValue(failure.pageFails);
    await w.find('[data-test=clip-autosend]').trigger('change');
    await flushPromises();
    expect(flashes()).toEqual([text]);
    expect((w.find('[data-test=clip-autosend]').element as HTMLInputElement).checked).toBe(false);
  });

  it('the all switch: mixed, then on for the rows only, then off; per-device keeps unknown ids', async () => {
    const rows = [row(1, 'Bu'), row(2, 'A'), row(3, 'B'), row(4, 'C')];
    const { w, shell } = await show({ rows, settings: { autoReceiveFrom: [3, 9] } });
    expect(w.find('[data-test=clip-mixed]').text()).toBe('(bazıları)');
    await w.find('[data-test=clip-receive-all]').trigger('change');
    await flushPromises();
    expect(shell!.of('clip_set_settings')[0].args.autoReceiveFrom).toEqual([2, 3, 4]);
    await w.find('[data-test=clip-receive-all]').trigger('change');
    await flushPromises();
    expect(shell!.of('clip_set_settings')[1].args.autoReceiveFrom).toEqual([]);
    await w.find('[data-test=clip-row-2] [data-test=clip-receive]').trigger('change');
    await flushPromises();
    expect(shell!.of('clip_set_settings')[2].args.autoReceiveFrom).toEqual([2]);
  });
  it('with no other device the all switch is off and disabled', async () => {
    const { w } = await show({ rows: [row(1, 'Bu', 2)] });
    const sw = w.find('[data-test=clip-receive-all]');
    expect([sw.attributes('disabled') !== undefined, (sw.element as HTMLInputElement).checked]).toEqual([true, false]);
  });

  it('pages of 50 offer "Daha eski" with the oldest id as before', async () => {
    const pages = (q: URLSearchParams) => {
      const before = Number(q.get('before') ?? 1000);
      const start = Math.min(before - 1, 120);
      return Array.from({ length: Math.max(0, Math.min(50, start - 70)) }, (_, i) => item(start - i, 2));
    };
    const { w, rest } = await show({ rows: [row(1, 'Bu'), row(2, 'Laptop', 60)], pages });
    await w.find('[data-test=clip-row-2] [data-test=clip-toggle]').trigger('click');
    await flushPromises();
    expect(w.find('[data-test=clip-more]').exists()).toBe(true);
    await w.find('[data-test=clip-more]').trigger('click');
    await flushPromises();
    const asked = rest.of('GET', '/sync/clipboard?').map((r) => r.path);
    expect(asked).toEqual(['/sync/clipboard?deviceId=2&limit=50', '/sync/clipboard?deviceId=2&before=71&limit=50']);
    expect(w.find('[data-test=clip-more]').exists()).toBe(false);
  });

  it('onAdded counts an item once and names a new row', async () => {
    const { w } = await show({ rows: [row(1, 'Bu', 1, item(5, 1))] });
    const tab = w.vm as any;
    tab.onAdded(item(6, 1));
    tab.onAdded(item(6, 1));
    tab.onAdded(item(7, 2, { deviceName: null }));
    tab.onAdded(item(8, 9, { deviceName: null }));
    await flushPromises();
    expect(w.findAll('[data-test=clip-count]').map((e) => e.text())).toEqual(['2 öğe', '1 öğe', '1 öğe']);
    expect(w.text()).toContain('Laptop');
    expect(w.text()).toContain('#9');
  });
  it('onRemoved by item, by device and without a device', async () => {
    const { w, rest } = await show({ rows: [row(1, 'Bu', 3, item(5, 1)), row(2, 'Laptop', 4)] });
    const tab = w.vm as any;
    tab.onRemoved({ id: 5, deviceId: 1 });
    tab.onRemoved({ deviceId: 2, count: 0 });
    await flushPromises();
    expect(w.findAll('[data-test=clip-count]').map((e) => e.text())).toEqual(['2 öğe', '0 öğe']);
    expect(rest.of('GET', '/sync/clipboard?')).toEqual([]);
    tab.onRemoved({ count: 3 });
    await flushPromises();
    expect(rest.of('GET', '/sync/clipboard/summary')).toHaveLength(2);
  });
  it('long texts show 400 characters and an ellipsis', async () => {
    const { w } = await show({ rows: [row(1, 'Bu', 1)], pages: () => [item(1, 1, { text: 'a'.repeat(500) }), item(2, 1, { text: 'b'.repeat(100), textTruncated: true })] });
    await w.find('[data-test=clip-toggle]').trigger('click');
    await flushPromises();
    expect(w.findAll('[data-test=clip-text-body]').map((e) => e.text())).toEqual(['a'.repeat(400) + '…', 'b'.repeat(100) + '…']);
  });
});
