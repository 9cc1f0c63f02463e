import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const api = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn() }));
vi.mock('../session/api', () => ({ apiClient: api }));

import { useJobsStore } from '../shell/jobs';
import { fakeShell, noShell } from '../test/shell';
import { badgeLabel, canJoin, meterWidth, roomIdOfName, rttBad, useVoiceStore, voiceActive } from './voice';

let sh: ReturnType<typeof fakeShell>;
// What the shell was asked, as [command, arguments]; `forget` starts afresh.
const asked = () => sh.calls.map((c) => [c.cmd, c.args]);
const forget = () => void sh.calls.splice(0);
const refuse = (cmd: 'voice_connect' | 'voice_join' | 'voice_leave' | 'voice_set_devices', e: unknown) =>
  sh.answer(cmd, () => {
    throw e;
  });
const emit = (event: string, payload: unknown) => sh.emit(event, payload);

beforeEach(() => {
  setActivePinia(createPinia());
  sh = fakeShell({
    voice_connect: 'oturum-1',
    voice_devices: { inputs: ['mic'], outputs: ['spk'], default_input: null, default_output: null },
    voice_set_muted: null,
    voice_set_deafened: null,
    voice_set_volume: null,
    voice_mute_player: null,
    voice_set_devices: null,
    voice_join: null,
    voice_leave: null,
    voice_disconnect: null,
  });
  api.get.mockReset();
  api.post.mockReset();
  api.get.mockImplementation(async (p: string) =>
    p === '/voicechat/web/token'
      ? { ok: true, data: { apiKey: 'K', apiSecret: 'S', userId: 'u1', displayName: 'Ayşe' } }
      : { ok: true, data: [] },
  );
});
afterEach(() => {
  noShell();
  vi.useRealTimers();
});

describe('connect', () => {
  it('sends the host name, 7777 and the token fields, then the two flags; listeners once over two connects', async () => {
    const v = useVoiceStore();
    v.muted = true;
    expect(await v.connect()).toBeUndefined();
    expect(asked().map((c) => c[0])).toEqual(['voice_connect', 'voice_set_muted', 'voice_set_deafened']);
    expect(asked()[0][1]).toEqual({ host: '127.0.0.1', port: 7777, apiKey: 'K', apiSecret: 'S', userId: 'u1', displayName: 'Ayşe' });
    expect(asked()[1][1]).toEqual({ muted: true });
    expect(v.myUserId).toBe('u1');
    expect(await v.connect()).toBeUndefined();
    expect(asked().length).toBe(3);
    v.connected = false;
    await v.connect();
    expect(sh.listened.length).toBe(5);
  });
  it.each<[unknown, unknown, string]>([
    [{ ok: false, error: 'Yetkisiz' }, null, 'Yetkisiz'],
    [{ ok: false, body: { message: 'Kota doldu' } }, null, 'Kota doldu'],
    [{ ok: false }, null, 'Ses token alınamadı'],
    [null, 'Ses sunucusuna ulaşılamadı (UDP portu kapalı olabilir)', 'Ses sunucusuna ulaşılamadı (UDP portu kapalı olabilir)'],
    [null, new Error('boom'), 'boom'],
    // a failure without a text
    [null, '', 'Bağlanılamadı'],
  ])('failure %#', async (token, connectFail, text) => {
    if (token) api.get.mockResolvedValueOnce(token);
    if (connectFail !== null) refuse('voice_connect', connectFail);
    const v = useVoiceStore();
    expect(await v.connect()).toBe(text);
    expect(v.connecting).toBe(false);
  });
  it('outside the application window', async () => {
    noShell();
    expect(await useVoiceStore().connect()).toBe('Sesli sohbet yalnız masaüstü uygulamasında çalışır');
  });
});

describe('rooms, flags and events', () => {
  it('join sends null and 16 by default, starts and finishes the activity', async () => {
    const v = useVoiceStore();
    expect(await v.join('oda', '')).toBeUndefined();
    expect(sh.of('voice_join')[0].args).toEqual({ roomId: 'oda', password: null, maxUsers: 16 });
    const jobs = useJobsStore();
    expect(jobs.running.map((j) => [j.id, j.label, j.path, j.icon])).toEqual([['voice-room', 'Sesli sohbet: oda', '/community/voice', 'pi pi-microphone']]);
    refuse('voice_leave', 'Bağlı değil');
    await v.leave();
    expect(v.roomId).toBeNull();
    expect(jobs.running).toEqual([]);
    refuse('voice_join', '');
    expect(await v.join('b', 'p', 4)).toBe('Odaya katılınamadı');
    refuse('voice_join', 'Odaya katılınamadı (şifre yanlış olabilir)');
    expect(await v.join('b', 'p', 4)).toBe('Odaya katılınamadı (şifre yanlış olabilir)');
    expect(v.roomId).toBeNull();
  });
  it('deafening mutes, undeafening keeps muted; volumes while disconnected are not sent', async () => {
    const v = useVoiceStore();
    await v.setVolume('x', 0.5);
    expect(asked()).toEqual([]);
    await v.connect();
    forget();
    await v.setDeafened(true);
    expect(asked()).toEqual([['voice_set_deafened', { deafened: true }], ['voice_set_muted', { muted: true }]]);
    forget();
    await v.setDeafened(false);
    expect(v.muted).toBe(true);
    expect(asked()).toEqual([['voice_set_deafened', { deafened: false }], ['voice_set_muted', { muted: true }]]);
    expect(v.volumes).toEqual({ x: 0.5 });
    expect(asked().some((c) => c[0] === 'voice_set_volume')).toBe(false);
  });
  it('applyDevices failure texts; setError keeps a newer text', async () => {
    vi.useFakeTimers();
    const v = useVoiceStore();
    refuse('voice_set_devices', '');
    await v.applyDevices('mic', null);
    expect(v.error).toBe('Cihaz değiştirilemedi');
    expect([v.selIn, v.selOut]).toEqual(['mic', null]);
    refuse('voice_set_devices', 'Cihaz yok');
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
