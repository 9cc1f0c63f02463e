import { HubConnectionState } from '@microsoft/signalr';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useConnectivityStore } from '../shell/connectivity';
import { useModulesStore } from '../shell/modules';
import { platform } from '../shell/platform';
import { clearLog, control, requestLog, until } from '../test/service';
import { fakeShell, noShell } from '../test/shell';
import { clipSkippedMessage, connectNotificationsHub, hubState, hubUrl, redact, stopNotificationsHub } from './hub';
import { useNotificationsStore } from '../session/notifications';

const hub = (path: string, body?: unknown) => control(body === undefined ? 'GET' : 'POST', '/hub/notifications' + path, body);
const push = (user: string | null, target: string, ...args: unknown[]) => hub('/push', { user, target, args });

async function signedIn(name: string): Promise<string> {
  await control('POST', '/account', { username: name });
  const res = await fetch(process.env.QUORIN_FAKE_SERVICE + '/api/auth/login', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username: name, password: 'secret123' }),
  });
  return (await res.json()).token;
}

beforeEach(async () => {
  setActivePinia(createPinia());
  localStorage.clear();
  await hub('/refuse', { status: 0 });
  await hub('/invocations', undefined).then(() => control('DELETE', '/hub/notifications/invocations'));
});
afterEach(async () => {
  vi.useRealTimers();
  await stopNotificationsHub();
  noShell();
  platform.value = 'web';
});

describe('connection', () => {
  it('signed out: no query, no fetch of the notifications, no agent announcement', async () => {
    expect(hubUrl(null)).toBe(process.env.QUORIN_FAKE_SERVICE + '/hubs/notifications');
    expect(hubUrl('a b/c')).toBe(process.env.QUORIN_FAKE_SERVICE + '/hubs/notifications?access_token=a%20b%2Fc');
    await clearLog();
    await connectNotificationsHub(null);
    expect(useConnectivityStore().hubOk).toBe(true);
    expect(((await hub('/connections')) as { user: string | null }[]).some((c) => c.user === null)).toBe(true);
    expect((await requestLog()).filter((r) => r.path === '/api/notifications')).toEqual([]);
    expect(await hub('/invocations')).toEqual([]);
  });

  it('signed in: the token names the user and the notifications are fetched', async () => {
    const token = await signedIn('hub-a');
    localStorage.setItem('authToken', token);
    await clearLog();
    await connectNotificationsHub(token);
    expect(((await hub('/connections')) as { user: string | null }[]).some((c) => c.user === 'hub-a')).toBe(true);
    await until(async () => (await requestLog()).some((r) => r.path === '/api/notifications'), 'notifications fetch');
  });

  it('a refused start leaves hubOk false with the message, without the token in it or in the console', async () => {
    const token = 'secret-token-123';
    const logged: string[] = [];
    const spy = [vi.spyOn(console, 'warn'), vi.spyOn(console, 'error'), vi.spyOn(console, 'log')].map((s) =>
      s.mockImplementation((...a: unknown[]) => void logged.push(a.map(String).join(' '))),
    );
    await hub('/refuse', { status: 503 });
    await connectNotificationsHub(token);
    const c = useConnectivityStore();
    expect(c.hubOk).toBe(false);
    expect(c.hubError).not.toBe('');
    expect([c.hubError, ...logged].some((t) => t.includes(token))).toBe(false);
    spy.forEach((s) => s.mockRestore());
    expect(redact('ws://h/hubs/notifications?access_token=abc&x=1')).toBe('ws://h/hubs/notifications?access_token=***&x=1');
  });
});

describe('server-to-client methods over the real socket', () => {
  it('turns pushes into notifications, store changes and window events', async () => {
    const token = await signedIn('hub-b');
    localStorage.setItem('authToken', token);
    await connectNotificationsHub(token);
    const notes = useNotificationsStore();
    const events: [string, unknown][] = [];
    for (const name of ['clip:event', 'sync:refresh', 'mail:received', 'dropbox:received']) {
      window.addEventListener(name, (e) => events.push([name, (e as CustomEvent).detail]));
    }
    await push('hub-b', 'SyncDeviceAdded', { name: 'Laptop' });
    await push('hub-b', 'receivetoast', { type: 'error', message: 'Kota doldu', timestamp: '2026-01-02T03:04:05Z' });
    await push('hub-b', 'ReceiveNotification', { id: 41, type: 'dropbox_received', title: '', message: 'rapor.pdf', timestamp: '2026-01-02T03:04:05Z' });
    await push('hub-b', 'ReceiveNotification', { type: 'warning', message: 'yerel' });
    await push('hub-b', 'ReceiveServiceReminder', { message: 'Yenile' });
    await push('hub-b', 'ReceiveSharedFolderUpdate', { actionByUsername: 'ece', action: 'add', fileName: 'a.txt' });
    await push('hub-b', 'UserUpdated', { badge: 'gold' });
    await push('hub-b', 'UserUpdated', {});
    await push('hub-b', 'ClipboardRemoved', { id: 'c1' });
    await push('hub-b', 'SyncMirrorsChanged', { deviceId: 3, mirrors: [] });
    await push('hub-b', 'MailReceived', { spam: true, from: 'x@y', subject: 'spam' });
    await push('hub-b', 'ModulesChanged', ['server']);
    await push('hub-b', 'NoSuchMethod', {});
    await until(() => useModulesStore().disabled.includes('server'), 'modules push');
    await until(() => notes.items.length >= 7, 'notifications');
    const got = notes.items.map((i) => [i.kind, i.title, i.message, i.source, i.path ?? null]).sort();
    expect(got).toEqual([
      ['error', 'Bildirim', 'Kota doldu', 'system', null],
      ['info', 'Paylaşılan klasör', 'ece bir dosya ekledi: a.txt', 'share', '/storage/shared'],
      ['info', 'Yeni cihaz', "Laptop senkrona eklendi. Aynalamak için Senkronizasyon'a bak.", 'sync', '/storage/sync'],
      ['success', 'Profil', 'Rozetiniz güncellendi: gold', 'system', null],
      ['success', 'Yükleme kutusuna dosya geldi', 'rapor.pdf', 'dropbox', '/sharing/files?tab=dropbox'],
      ['warning', 'Bildirim', 'yerel', 'system', null],
      ['warning', 'Servis hatırlatıcı (servis)', 'Yenile', 'reminder', null],
    ]);
    expect(notes.items.find((i) => i.title === 'Bildirim' && i.kind === 'error')!.at).toBe(Date.parse('2026-01-02T03:04:05Z'));
    expect(notes.serverUnread).toBe(1);
    expect(events).toEqual([
      ['dropbox:received', { id: 41, type: 'dropbox_received', title: '', message: 'rapor.pdf', timestamp: '2026-01-02T03:04:05Z' }],
      ['clip:event', { type: 'removed', payload: { id: 'c1' } }],
      ['sync:refresh', null],
    ]);
  });

  it('on the desktop the agent device is announced; an unknown device is silent', async () => {
    const token = await signedIn('hub-c');
    await control('POST', '/agent-device', { deviceId: 12, deviceKey: 'k-12' });
    const warnings: unknown[][] = [];
    const spy = vi.spyOn(console, 'warn').mockImplementation((...a) => void warnings.push(a));
    for (const identity of [{ deviceId: 12, deviceKey: 'k-12' }, { deviceId: 13, deviceKey: 'nope' }]) {
      fakeShell({
        agent_identity: identity,
        // the notification list read on connecting, through the HTTP plug-in, is not what this test checks
        'plugin:store|load': 1,
        'plugin:store|get': null,
        'plugin:http|fetch': () => Promise.reject('bağlantı yok'),
      });
      platform.value = 'desktop';
      await control('DELETE', '/hub/notifications/invocations');
      await connectNotificationsHub(token);
      await until(async () => ((await hub('/invocations')) as unknown[]).length > 0, 'RegisterAgentDevice');
      expect(await hub('/invocations')).toMatchObject([{ user: 'hub-c', target: 'RegisterAgentDevice', arguments: [identity.deviceId, identity.deviceKey] }]);
    }
    expect(warnings.filter((w) => w[0] === 'RegisterAgentDevice')).toEqual([]);
    spy.mockRestore();
  });
});

describe('reconnection', () => {
  // With the clock faked, waiting means running due timers and letting real
  // I/O through (setImmediate and performance stay real).
  async function pump(cond: () => boolean | Promise<boolean>, what: string) {
    const end = performance.now() + 15_000;
    while (!(await cond())) {
      if (performance.now() > end) throw new Error('timed out waiting for ' + what);
      await vi.advanceTimersByTimeAsync(0);
      await new Promise((r) => setImmediate(r));
    }
  }

  it('waits 0, 2, 5, 10 and 30 s between attempts, then closes', async () => {
    // the pauses' jitter at its middle
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    await connectNotificationsHub(null);
    const conn = hubState().connection!;
    await hub('/refuse', { status: 503 });
    const before = ((await hub('/stats')) as { upgrades: number }).upgrades;
    const attempts = async () => ((await hub('/stats')) as { upgrades: number }).upgrades - before;
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    await hub('/drop', { user: null });
    await pump(() => conn.state === HubConnectionState.Reconnecting, 'reconnecting');
    expect(useConnectivityStore().hubOk).toBe(false);
    await pump(async () => (await attempts()) === 1, 'first attempt at once');
    let n = 1;
    for (const wait of [2000, 5000, 10000, 30000]) {
      await vi.advanceTimersByTimeAsync(wait - 1);
      expect(await attempts()).toBe(n);
      await vi.advanceTimersByTimeAsync(1);
      n++;
      await pump(async () => (await attempts()) === n, `attempt ${n}`);
    }
    await pump(() => conn.state === HubConnectionState.Disconnected, 'closed after the fifth attempt');
    await vi.advanceTimersByTimeAsync(120_000);
    expect(await attempts()).toBe(5);
  }, 30_000);
});

describe('clip:skipped message', () => {
  it.each([
    [{ kind: 'text', size: 300000, limitMb: 20 }, 'Metin havuza gönderilmedi (256 KB sınırını aşıyor). Senkron → Pano → ayarlar'],
    [{ kind: 'image', size: 0, limitMb: 0 }, 'Görsel havuza gönderilmedi (bu tür için oto gönder kapalı). Senkron → Pano → ayarlar'],
    [{ kind: 'file', size: 31457280, limitMb: 20, name: 'a.zip' }, 'a.zip havuza gönderilmedi (30.0 MB, sınır 20 MB). Senkron → Pano → ayarlar'],
    [{ kind: 'file', size: 1572864, limitMb: 1 }, 'Dosya havuza gönderilmedi (1.5 MB, sınır 1 MB). Senkron → Pano → ayarlar'],
  ])('%j', (p, want) => expect(clipSkippedMessage(p)).toBe(want));
});

describe('session watcher', () => {
  it('follows the token, and the 60 s check restarts a failed start', async () => {
    const { startSessionWatcher } = await import('./hub');
    const { useAuthStore } = await import('../session/auth');
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const auth = useAuthStore();
    startSessionWatcher();
    expect(hubState().connection).toBe(null);
    auth.ready = true;
    await until(() => hubState().connection && useConnectivityStore().hubOk, 'anonymous connection');
    const anonymous = hubState().connection;

    const token = await signedIn('hub-w');
    await hub('/refuse', { status: 503 });
    auth.token = token;
    await until(() => hubState().token === token && !hubState().pending && useConnectivityStore().hubError, 'failed start');
    expect(hubState().connection).not.toBe(anonymous);
    expect(useConnectivityStore().hubOk).toBe(false);

    await hub('/refuse', { status: 0 });
    await vi.advanceTimersByTimeAsync(60_000);
    await until(() => useConnectivityStore().hubOk, 'restarted by the check');
    expect(((await hub('/connections')) as { user: string | null }[]).some((c) => c.user === 'hub-w')).toBe(true);
    const live = hubState().connection;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(hubState().connection).toBe(live);
  });
});
