import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiClient, type ApiResult } from '../session/api';
import { platform } from '../shell/platform';
import { fakeShell, noShell } from '../test/shell';
import { choiceOf, jobSummary, kindText, lastSeenText, orderDevices, statusText, widens } from './access';
import { deviceAgentApi } from './agent';
import AgentAccessPanel from './AgentAccessPanel.vue';

const HERE = 10;
const devices = () => [
  { deviceId: 11, name: 'Çalışma', platform: 'windows', online: false, lastSeenAt: '2020-01-01T00:00:00Z', enabled: true, allowAll: false, connectionIds: [1] },
  { deviceId: HERE, name: 'Masaüstü', platform: 'linux', online: true, enabled: false, allowAll: false, connectionIds: [] },
  { deviceId: 12, name: 'Ana', platform: 'macos', online: false, lastSeenAt: null, enabled: false, allowAll: false, connectionIds: [] },
];
const CONNS: Record<string, unknown[]> = {
  ssh: [{ id: 1, name: 'web', connectionData: { host: 'h1' } }, { id: 2, name: '', connectionData: { host: 'h2' } }],
  database: [{ id: 3, connectionData: '{"host":"db.yerel"}' }],
  redis: [{ id: 4 }],
};

let sh: ReturnType<typeof fakeShell>;
let remote: ReturnType<typeof vi.fn>;

beforeEach(() => {
  setActivePinia(createPinia());
  sh = fakeShell({ agent_identity: { deviceId: HERE, deviceKey: 'gizli' }, agent_device_put: { ok: true } });
  platform.value = 'desktop';
  vi.spyOn(deviceAgentApi, 'devices').mockImplementation(async () => ({ ok: true, status: 200, data: devices() }));
  vi.spyOn(deviceAgentApi, 'jobs').mockResolvedValue({ ok: true, status: 200, data: { items: [] } });
  remote = vi.fn(async (): Promise<ApiResult> => ({ ok: true, status: 200 }));
  vi.spyOn(deviceAgentApi, 'saveRemote').mockImplementation(remote as any);
  vi.spyOn(apiClient, 'get').mockImplementation(async (path: string) => {
    const t = path.split('/').pop()!;
    return t === 'redis' ? { ok: false, status: 500, error: 'x' } : { ok: true, status: 200, data: CONNS[t] };
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  noShell();
  platform.value = 'web';
});

async function panel() {
  const w = mount(AgentAccessPanel);
  await vi.waitFor(async () => {
    await flushPromises();
    expect(w.findAll('[data-test=agent-device]')).toHaveLength(3);
  });
  return w;
}
const section = (w: ReturnType<typeof mount>, id: number) => w.get(`[data-test=agent-device][data-id="${id}"]`);
const flashes = (w: ReturnType<typeof mount>) => (w.emitted('flash') ?? []).map((e) => e[0]);

describe('agent access panel', () => {
  it('this device first, then by name in Turkish order; the switch only where it may be used', async () => {
    const w = await panel();
    expect(w.findAll('[data-test=agent-device]').map((s) => s.attributes('data-id'))).toEqual(['10', '12', '11']);
    expect(section(w, HERE).text()).toContain('bu cihaz');
    expect(section(w, HERE).find('[data-test=agent-switch]').exists()).toBe(true);
    expect(section(w, 12).find('[data-test=agent-switch]').exists()).toBe(false);
    expect(section(w, 12).get('[data-test=agent-there]').text()).toBe('Bu ayarı o cihazdan açın');
    expect(section(w, 11).find('[data-test=agent-switch]').exists()).toBe(true);
    expect(section(w, 11).text()).toContain('Buradan yalnız kapatabilir ya da daraltabilirsin; yeni izin o cihazdan verilir.');
    // the device key is never shown
    expect(w.html()).not.toContain('gizli');
    // the history starts on this device
    expect(deviceAgentApi.jobs).toHaveBeenCalledWith(HERE, 50);
  });

  it('this device saves through agent_device_put with the keys in order', async () => {
    const w = await panel();
    await section(w, HERE).get('[data-test=agent-switch]').trigger('click');
    await vi.waitFor(() => expect(flashes(w)).toEqual(['Asistan erişimi kaydedildi']));
    const put = sh.of('agent_device_put')[0];
    expect(put.args.deviceId).toBe(HERE);
    expect(JSON.stringify(put.args.body)).toBe('{"enabled":true,"allowAllConnections":false,"connectionIds":[]}');
    expect(remote).not.toHaveBeenCalled();

    sh.answer('agent_device_put', () => {
      throw 'device_required';
    });
    await section(w, HERE).get('[data-test=agent-switch]').trigger('click');
    await vi.waitFor(() => expect(flashes(w).at(-1)).toBe('Bu ayarı o cihazdan açın'));
  });

  it.each([
    ['switching on', { enabled: true, allowAll: false, ids: [] }, true],
    ['allowing all', { enabled: true, allowAll: true, ids: [1] }, true],
    ['adding an id', { enabled: true, allowAll: false, ids: [1, 2] }, true],
    ['dropping an id', { enabled: true, allowAll: false, ids: [] }, false],
    ['switching off', { enabled: false, allowAll: false, ids: [1] }, false],
  ])('%s widens: %j -> %s', (_n, edit, want) => {
    const rec = { deviceId: 11, enabled: _n === 'switching on' ? false : true, allowAll: false, connectionIds: [1] };
    expect(widens(rec, edit)).toBe(want);
  });

  it.each([
    ['allowing all', (s: any) => s.get('[data-test=agent-all]')],
    ['adding a connection', (s: any) => s.get('[data-test=agent-conn][data-id="2"] input')],
  ])('another device: %s sends nothing and is put back', async (_n, control) => {
    const w = await panel();
    const el = control(section(w, 11));
    (el.element as HTMLInputElement).checked = true;
    await el.trigger('change');
    await flushPromises();
    expect(flashes(w)).toEqual(['Açmak ya da izni genişletmek için bu ayarı o cihazdan açın']);
    expect(remote).not.toHaveBeenCalled();
    const again = section(w, 11);
    expect((again.get('[data-test=agent-some]').element as HTMLInputElement).checked).toBe(true);
    expect((again.get('[data-test=agent-all]').element as HTMLInputElement).checked).toBe(false);
    expect((again.get('[data-test=agent-conn][data-id="2"] input').element as HTMLInputElement).checked).toBe(false);
  });

  it('narrowing goes through the plain PUT; a 403 says so and puts the switch back', async () => {
    const w = await panel();
    const box = section(w, 11).get('[data-test=agent-conn][data-id="1"] input');
    (box.element as HTMLInputElement).checked = false;
    await box.trigger('change');
    await vi.waitFor(() => expect(flashes(w)).toEqual(['Asistan erişimi kaydedildi']));
    expect(remote).toHaveBeenCalledWith(11, { enabled: true, allowAllConnections: false, connectionIds: [] });
    // the reload shows the service's record again (this fake keeps the old one)
    await vi.waitFor(async () => {
      await flushPromises();
      expect((section(w, 11).get('[data-test=agent-conn][data-id="1"] input').element as HTMLInputElement).checked).toBe(true);
    });

    remote.mockResolvedValueOnce({ ok: false, status: 403, error: 'Forbidden' });
    await section(w, 11).get('[data-test=agent-switch]').trigger('click');
    await vi.waitFor(() => expect(flashes(w).at(-1)).toBe('Bu ayarı o cihazdan açın'));
    expect(remote).toHaveBeenLastCalledWith(11, { enabled: false, allowAllConnections: false, connectionIds: [1] });
    expect(section(w, 11).get('[data-test=agent-switch]').classes()).toContain('sw--on');

    remote.mockResolvedValueOnce({ ok: false, status: 500, error: '' });
    await section(w, 11).get('[data-test=agent-switch]').trigger('click');
    await vi.waitFor(() => expect(flashes(w).at(-1)).toBe('Kaydedilemedi'));
  });

  it('connection choices of the three types in order, named by name, host or id; a failed type adds none', async () => {
    const w = await panel();
    expect(section(w, 11).findAll('[data-test=agent-conn-name]').map((e) => e.text())).toEqual(['web', 'h2', 'db.yerel']);
    expect((apiClient.get as any).mock.calls.map((c: any[]) => c[0])).toEqual(['/connections/type/ssh', '/connections/type/database', '/connections/type/redis']);
    expect(choiceOf({ id: 9 }, 'redis')).toEqual({ id: 9, name: '#9', type: 'redis' });
  });

  it('the history reads an items reply and reloads on agent:jobs-changed', async () => {
    const w = await panel();
    (deviceAgentApi.jobs as any).mockResolvedValue({
      ok: true,
      status: 200,
      data: [{ jobId: 'a', kind: 'sftp_rename', connectionName: null, args: { path: '/a', newPath: '/b' }, status: 'timeout', error: 'süre doldu', createdAt: '2025-03-07T06:05:09Z' }],
    });
    window.dispatchEvent(new CustomEvent('agent:jobs-changed'));
    await vi.waitFor(async () => {
      await flushPromises();
      expect(w.findAll('[data-test=history-row]')).toHaveLength(1);
    });
    const cells = w.get('[data-test=history-row]').findAll('td').map((t) => t.text());
    expect(cells.slice(0, 4)).toEqual(['SFTP ad değiştir', '—', '/a → /b', 'zaman aşımı']);
    expect(cells[4]).toMatch(/^07.03 09:05:09$/);
    expect(w.get('[data-test=history-row] .pill').attributes('title')).toBe('süre doldu');
    w.unmount();
  });
});

describe('texts of the panel', () => {
  it.each([
    [{ command: 'ls -la', query: 'x' }, 'ls -la'],
    [{ query: 'SELECT 1' }, 'SELECT 1'],
    [{ path: '/a', newPath: '/b' }, '/a → /b'],
    [{ path: '/etc/hosts' }, '/etc/hosts'],
    [{ key: 'k1', pattern: 'p' }, 'k1'],
    [{ pattern: 'user:*' }, 'user:*'],
    [{ table: 'orders' }, 'orders'],
    [{}, ''],
    [null, ''],
  ])('summary of %j', (args, want) => expect(jobSummary(args)).toBe(want));

  it('last seen', () => {
    const now = Date.parse('2025-03-07T12:00:00Z');
    const ago = (min: number) => new Date(now - min * 60000).toISOString();
    expect(lastSeenText(ago(0.5), now)).toBe('şimdi');
    expect(lastSeenText(ago(59.6), now)).toBe('60 dk önce');
    expect(lastSeenText(ago(90), now)).toBe('2 sa önce');
    expect(lastSeenText(ago(2 * 1440), now)).toMatch(/^05.03 15:00:00$/);
    expect(lastSeenText(null, now)).toBe('—');
  });

  it('kinds and statuses', () => {
    expect(['ssh_exec', 'sftp_fetch', 'db_columns', 'redis_command', 'other'].map(kindText)).toEqual(['Komut', 'SFTP al', 'DB sütunlar', 'Redis komut', 'other']);
    expect(['done', 'error', 'running', 'pending', 'queued', 'timeout', 'x'].map(statusText)).toEqual(['tamam', 'hata', 'çalışıyor', 'bekliyor', 'kuyrukta', 'zaman aşımı', 'x']);
    expect(orderDevices([{ deviceId: 1, name: 'Zeki' }, { deviceId: 2, name: 'Çınar' }, { deviceId: 3, name: 'Can' }], null).map((d) => d.name)).toEqual(['Can', 'Çınar', 'Zeki']);
  });
});
