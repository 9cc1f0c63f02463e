// The fake service's clipboard pool as the pages and the hub glue meet it: the
// page endpoints (summary, device pages, whole item, content download, deletions)
// and the pool's own announcements over the real notifications socket, which
// the glue turns into `clip:event` and `clip_received`.
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { platform } from '../shell/platform';
import { control, until } from '../test/service';
import { fakeShell, noShell } from '../test/shell';
import { connectNotificationsHub, stopNotificationsHub } from './hub';
import { useNotificationsStore } from '../session/notifications';

const SERVICE = process.env.QUORIN_FAKE_SERVICE as string;
const KEYS = ['id', 'deviceId', 'deviceName', 'kind', 'mime', 'fileName', 'size', 'hash', 'createdAt', 'text', 'textTruncated', 'blocks'];

async function signedIn(name: string): Promise<string> {
  await control('POST', '/account', { username: name });
  const res = await fetch(SERVICE + '/api/auth/login', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username: name, password: 'secret123' }),
  });
  return (await res.json()).token;
}

async function api(token: string, method: string, path: string, body?: unknown, device?: { id: number; key: string }) {
  const headers: Record<string, string> = { Authorization: 'Bearer ' + token };
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  if (device) Object.assign(headers, { 'X-Sync-Device': String(device.id), 'X-Sync-Key': device.key });
  const res = await fetch(SERVICE + '/api' + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const type = res.headers.get('content-type') || '';
  return { status: res.status, headers: res.headers, data: type.includes('json') ? await res.json() : Buffer.from(await res.arrayBuffer()) };
}

async function register(token: string, name: string) {
  const r = await api(token, 'POST', '/sync/devices', { name, platform: 'linux', replaceDeviceId: null, fingerprint: 'fp-' + name });
  return { id: r.data.device.id as number, key: r.data.deviceKey as string };
}

// The desktop glue with a native side that records `clip_received` and copies text
// only, in a window the user looks at (so no desktop notification) on a device
// with no assistant identity.
let received: unknown[] = [];
let events: { type: string; payload: any }[] = [];
const onClip = (e: Event) => events.push((e as CustomEvent).detail);

beforeEach(() => {
  setActivePinia(createPinia());
  received = [];
  events = [];
  window.addEventListener('clip:event', onClip);
  fakeShell({
    clip_received: ({ item }) => {
      received.push(item);
      return (item as { kind: string }).kind === 'text';
    },
    agent_identity: null,
    'plugin:store|load': 1,
    'plugin:store|get': null,
    // the notification list the hub reads on connecting is not what this suite checks
    'plugin:http|fetch': () => Promise.reject('bağlantı yok'),
    'plugin:window|is_visible': true,
    'plugin:window|is_focused': true,
    'plugin:window|is_minimized': false,
  });
  platform.value = 'desktop';
});
afterEach(async () => {
  window.removeEventListener('clip:event', onClip);
  await stopNotificationsHub();
  noShell();
  platform.value = 'web';
});

describe('clipboard pool', () => {
  it('announces stored items to the glue, which copies them and tells the user', async () => {
    const token = await signedIn('pool-a');
    const laptop = await register(token, 'Laptop');
    await connectNotificationsHub(token);

    const posted = await api(token, 'POST', '/sync/clipboard', { kind: 'text', text: 'merhaba' }, laptop);
    expect(posted.status).toBe(200);
    expect(Object.keys(posted.data)).toEqual(KEYS);
    expect(posted.data).toMatchObject({ deviceId: laptop.id, deviceName: 'Laptop', kind: 'text', size: 7, text: 'merhaba', textTruncated: false, blocks: null });

    // Another device's long text: the push and the lists carry its beginning only.
    const long = 'ç'.repeat(1500);
    await control('POST', '/clipboard/put', { token, deviceId: 900099, deviceName: 'Telefon', kind: 'text', text: long });
    await until(() => received.length === 2, 'both items received');
    expect(events.map((e) => [e.type, e.payload.deviceName, e.payload.textTruncated])).toEqual([
      ['added', 'Laptop', false],
      ['added', 'Telefon', true],
    ]);
    expect(events[1].payload.text).toBe('ç'.repeat(1000));
    expect(received).toEqual(events.map((e) => e.payload));
    expect(useNotificationsStore().items.map((i) => i.message)).toEqual(
      expect.arrayContaining(['Laptop: merhaba panona alındı', 'Telefon: ' + 'ç'.repeat(80) + ' panona alındı']),
    );
    const whole = await api(token, 'GET', '/sync/clipboard/' + events[1].payload.id);
    expect(whole.data).toMatchObject({ text: long, textTruncated: false });

    // A device without its key stores nothing.
    const refused = await api(token, 'POST', '/sync/clipboard', { kind: 'text', text: 'x' }, { id: laptop.id, key: 'wrong' });
    expect(refused.status).toBe(401);
  });

  it('serves the summary, device pages, the content and the deletions, each announced', async () => {
    const token = await signedIn('pool-b');
    const other = await signedIn('pool-c');
    const laptop = await register(token, 'Laptop');
    await register(token, 'Masaüstü'); // registered, nothing copied yet
    const png = Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), Buffer.alloc(5000, 7)]);
    const ids: number[] = [];
    for (const t of ['bir', 'iki', 'üç']) ids.push((await api(token, 'POST', '/sync/clipboard', { kind: 'text', text: t }, laptop)).data.id);
    const image = await control('POST', '/clipboard/put', { token, deviceId: 900077, deviceName: 'Telefon', kind: 'image', mime: 'image/png', fileName: 'pano.png', contentB64: png.toString('base64') });
    const file = await control('POST', '/clipboard/put', { token, deviceId: 900077, deviceName: 'Telefon', kind: 'file', mime: 'application/pdf', fileName: 'rapor özet.pdf', contentB64: Buffer.from('%PDF-1').toString('base64') });
    expect(image.blocks).toHaveLength(1);

    const summary = await api(token, 'GET', '/sync/clipboard/summary');
    expect(summary.data.map((r: any) => [r.deviceName, r.status, r.count, r.last?.id ?? null])).toEqual([
      ['Telefon', 'revoked', 2, file.id], // not a device of the user any more
      ['Laptop', 'active', 3, ids[2]],
      ['Masaüstü', 'active', 0, null],
    ]);
    expect(Object.keys(summary.data[0])).toEqual(['deviceId', 'deviceName', 'platform', 'status', 'count', 'last']);
    expect((await api(other, 'GET', '/sync/clipboard/summary')).data).toEqual([]);

    // Pages of a device, newest first, continued with `before`.
    const page1 = await api(token, 'GET', `/sync/clipboard?deviceId=${laptop.id}&limit=2`);
    expect(page1.data.map((i: any) => i.text)).toEqual(['üç', 'iki']);
    const page2 = await api(token, 'GET', `/sync/clipboard?deviceId=${laptop.id}&before=${page1.data[1].id}&limit=2`);
    expect(page2.data.map((i: any) => i.text)).toEqual(['bir']);

    // The content: inline for the preview, an attachment with its name for downloads.
    const inline = await api(token, 'GET', `/sync/clipboard/${image.id}/download?inline=true`);
    expect([inline.status, inline.headers.get('content-type'), inline.headers.get('content-disposition')]).toEqual([200, 'image/png', 'inline']);
    expect(Buffer.compare(inline.data, png)).toBe(0);
    const attached = await api(token, 'GET', `/sync/clipboard/${file.id}/download`);
    expect(attached.headers.get('content-disposition')).toBe("attachment; filename*=UTF-8''rapor%20%C3%B6zet.pdf");
    expect((await api(token, 'GET', `/sync/clipboard/${ids[0]}/download`)).status).toBe(404); // text has no content
    expect((await api(other, 'GET', `/sync/clipboard/${image.id}/download?inline=true`)).status).toBe(404);
    expect((await api(other, 'DELETE', `/sync/clipboard/${image.id}`)).status).toBe(404);

    // Deletions: one item, one device, then everything; each announced.
    await connectNotificationsHub(token);
    expect((await api(token, 'DELETE', `/sync/clipboard/${ids[0]}`)).data).toEqual({ ok: true });
    expect((await api(token, 'DELETE', `/sync/clipboard?deviceId=900077`)).data).toEqual({ ok: true, count: 2 });
    expect((await api(token, 'DELETE', '/sync/clipboard')).data).toEqual({ ok: true, count: 2 });
    await until(() => events.length === 3, 'three removals');
    expect(events).toEqual([
      { type: 'removed', payload: { id: ids[0], deviceId: laptop.id } },
      { type: 'removed', payload: { deviceId: 900077, count: 2 } },
      { type: 'removed', payload: { count: 2 } },
    ]);
    expect(received).toEqual([]);
    expect((await api(token, 'GET', '/sync/clipboard/summary')).data.map((r: any) => r.count)).toEqual([0, 0]);
  });
});
