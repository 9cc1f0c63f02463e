import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn() }));
vi.mock('../session/api', () => ({ apiClient: api }));

import { useJobsStore } from '../shell/jobs';
import { badgeLabel, canJoin, meterWidth, roomIdOfName, rttBad, useVoiceStore, voiceActive } from './voice';

type H = (e: { payload: unknown }) => void;
let calls: [string, unknown][] = [];
let fail: Record<string, unknown> = {};
const handlers: Record<string, H[]> = {};
let listens = 0;
const emit = (event: string, payload: unknown) => (handlers[event] ?? []).forEach((h) => h({ payload }));

beforeEach(() => {
  setActivePinia(createPinia());
  calls = [];
  fail = {};
  listens = 0;
  for (const k of Object.keys(handlers)) delete handlers[k];
  (window as any).__QUORIN_INTERNALS__ = {
    invoke: async (cmd: string, args: unknown) => {
      calls.push([cmd, args]);
      if (cmd in fail) throw fail[cmd];
      return cmd === 'voice_devices' ? { inputs: ['mic'], outputs: ['spk'] } : null;
    },
    listen: async (event: string, h: H) => {
      listens++;
      (handlers[event] ??= []).push(h);
      return () => {};
    },
  };
  api.get.mockReset();
  api.post.mockReset();
  api.get.mockImplementation(async (p: string) =>
    p === '/voicechat/web/token'
      ? { ok: true, data: { apiKey: 'K', apiSecret: 'S', userId: 'u1', displayName: 'Ayşe' } }
      : { ok: true, data: [] },
  );
});
afterEach(() => {
  delete (window as any).__QUORIN_INTERNALS__;
  vi.useRealTimers();
});

describe('connect', () => {
  it('sends the host name, 7777 and the token fields, then the two flags; listeners once over two connects', async () => {
    const v = useVoiceStore();
    v.muted = true;
    expect(await v.connect()).toBeUndefined();
    expect(calls.map((c) => c[0])).toEqual(['voice_connect', 'voice_set_muted', 'voice_set_deafened']);
    expect(calls[0][1]).toEqual({ host: '127.0.0.1', port: 7777, apiKey: 'K', apiSecret: 'S', userId: 'u1', displayName: 'Ayşe' });
    expect(calls[1][1]).toEqual({ muted: true });
    expect(v.myUserId).toBe('u1');
    expect(await v.connect()).toBeUndefined();
    expect(calls.length).toBe(3);
    v.connected = false;
    await v.connect();
    expect(listens).toBe(5);
  });
  it.each<[unknown, unknown, string]>([
    [{ ok: false, error: 'Yetkisiz' }, null, 'Yetkisiz'],
    [{ ok: false, body: { message: 'Kota doldu' } }, null, 'Kota doldu'],
    [{ ok: false }, null, 'Ses token alınamadı'],
    [null, 'Ses sunucusuna ulaşılamadı (UDP portu kapalı olabilir)', 'Ses sunucusuna ulaşılamadı (UDP portu kapalı olabilir)'],
    [null, new Error('boom'), 'boom'],
    [null, { code: 3 }, 'Bağlanılamadı'],
  ])('failure %#', async (token, connectFail, text) => {
    if (token) api.get.mockResolvedValueOnce(token);
    if (connectFail) fail.voice_connect = connectFail;
    const v = useVoiceStore();
    expect(await v.connect()).toBe(text);
    expect(v.connecting).toBe(false);
  });
  it('outside the application window', async () => {
    delete (window as any).__QUORIN_INTERNALS__;
    expect(await useVoiceStore().connect()).toBe('Sesli sohbet yalnız masaüstü uygulamasında çalışır');
  });
});

describe('rooms, flags and events', () => {
  it('join sends null and 16 by default, starts and finishes the activity', async () => {
    const v = useVoiceStore();
    expect(await v.join('oda', '')).toBeUndefined();
    expect(calls.find((c) => c[0] === 'voice_join')![1]).toEqual({ roomId: 'oda', password: null, maxUsers: 16 });
    const jobs = useJobsStore();
    expect(jobs.running.map((j) => [j.id, j.label, j.path, j.icon])).toEqual([['voice-room', 'Sesli sohbet: oda', '/community/voice', 'pi pi-microphone']]);
    fail.voice_leave = 'Bağlı değil';
    await v.leave();
    expect(v.roomId).toBeNull();
    expect(jobs.running).toEqual([]);
    fail.voice_join = { x: 1 };
    expect(await v.join('b', 'p', 4)).toBe('Odaya katılınamadı');
    fail.voice_join = 'Odaya katılınamadı (şifre yanlış olabilir)';
    expect(await v.join('b', 'p', 4)).toBe('Odaya katılınamadı (şifre yanlış olabilir)');
    expect(v.roomId).toBeNull();
  });
  it('deafening mutes, undeafening keeps muted; volumes while disconnected are not sent', async () => {
    const v = useVoiceStore();
    await v.setVolume('x', 0.5);
    expect(calls).toEqual([]);
    await v.connect();
    calls = [];
    await v.setDeafened(true);
    expect(calls).toEqual([['voice_set_deafened', { deafened: true }], ['voice_set_muted', { muted: true }]]);
    calls = [];
    await v.setDeafened(false);
    expect(v.muted).toBe(true);
    expect(calls).toEqual([['voice_set_deafened', { deafened: false }], ['voice_set_muted', { muted: true }]]);
    expect(v.volumes).toEqual({ x: 0.5 });
    expect(calls.some((c) => c[0] === 'voice_set_volume')).toBe(false);
  });
  it('applyDevices failure texts; setError keeps a newer text', async () => {
    vi.useFakeTimers();
    const v = useVoiceStore();
    fail.voice_set_devices = 7;
    await v.applyDevices('mic', null);
    expect(v.error).toBe('Cihaz değiştirilemedi');
    expect([v.selIn, v.selOut]).toEqual(['mic', null]);
    fail.voice_set_devices = 'Cihaz yok';
    vi.advanceTimersByTime(3000);
    await v.applyDevices(null, 'spk');
    expect(v.error).toBe('Cihaz yok');
    vi.advanceTimersByTime(2500);
    expect(v.error).toBe('Cihaz yok');
    vi.advanceTimersByTime(2500);
    expect(v.error).toBe('');
  });
  it('events: state, speaking, level, rounded rtt; not connected clears speaking and rtt', async () => {
    const v = useVoiceStore();
    await v.connect();
    emit('voice:state', { connected: true, in_room: true, room_id: 'r', user_count: 2, max_users: 8 });
    emit('voice:speaking', { user_id: 'u2', speaking: true });
    emit('voice:level', { mic: 0.05 });
    emit('voice:rtt', { ms: 150.6 });
    expect([v.inRoom, v.roomId, v.userCount, v.speaking, v.micLevel, v.rtt]).toEqual([true, 'r', 2, { u2: true }, 0.05, 151]);
    emit('voice:state', { connected: false, in_room: false, room_id: null, user_count: 0, max_users: 0 });
    expect([v.connected, v.roomId, v.speaking, v.rtt]).toEqual([false, null, {}, null]);
  });
});

describe('page formulas', () => {
  it.each([[0.2, 100], [0.05, 30], [0, 0]])('meter of %f is %d %', (m, w) => expect(meterWidth(m)).toBe(w));
  it('voice activity, rtt, room ids, full rooms and badges', () => {
    expect([voiceActive(0.009, false), voiceActive(0.008, false), voiceActive(0.5, true)]).toEqual([true, false, false]);
    expect([rttBad(150), rttBad(151)]).toEqual([false, true]);
    expect(roomIdOfName('  Takım  Toplantısı ')).toBe('takım-toplantısı');
    expect([canJoin({ roomId: 'a', hasPassword: false, userCount: 8, maxUsers: 8, users: [] }), canJoin({ roomId: 'a', hasPassword: false, userCount: 7, maxUsers: 8, users: [] })]).toEqual([false, true]);
    expect([badgeLabel(undefined), badgeLabel('none'), badgeLabel('gold'), badgeLabel('platinum'), badgeLabel('weird')]).toEqual(['Üye', 'Üye', 'Altın', 'Platin', '']);
  });
});
