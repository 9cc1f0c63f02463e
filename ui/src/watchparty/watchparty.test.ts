import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { control, requestLog, clearLog, until } from '../test/service';
import { useAuthStore } from '../session/auth';
import { normalCode, useWatchPartyStore, type WpRoom } from './store';
import { RoomSync, clockOffset, expectedPosition, rateMarked, videoSrc, type MediaLike } from './sync';

const SERVICE = process.env.QUORIN_FAKE_SERVICE as string;
const room = (r: Partial<WpRoom> = {}): WpRoom => ({
  id: 1, shortCode: 'ABCD23', name: 'Film', isActive: true, playbackPlaying: false, playbackTime: 0, playbackRate: 1, playbackUpdatedAtMs: 0, ...r,
});
async function tokenFor(name: string) {
  await control('POST', '/account', { username: name });
  const r = await fetch(SERVICE + '/api/auth/login', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username: name, password: 'secret123' }) });
  return (await r.json()).token as string;
}

beforeEach(() => {
  setActivePinia(createPinia());
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe('watchParty store rules', () => {
  it('keeps the last 200 messages, ignores a duplicate member, keeps rate and server time when absent', () => {
    const wp = useWatchPartyStore();
    for (let i = 1; i <= 201; i++) wp.handlers.chatMessage({ id: i, memberName: 'a', message: String(i), isHost: false });
    expect([wp.messages.length, wp.messages[0].id, wp.messages[199].id]).toEqual([200, 2, 201]);
    const m = { id: 5, name: 'x', isGuest: true, status: 'pending', role: 'viewer', canControl: false };
    wp.handlers.memberJoined(m);
    wp.handlers.memberJoined({ ...m, name: 'again' });
    expect(wp.members.map((x) => x.name)).toEqual(['x']);
    wp.currentRoom = room({ playbackRate: 1.5, playbackUpdatedAtMs: 1234 });
    wp.handlers.playbackChanged({ playing: true, time: 12 });
    expect([wp.currentRoom!.playbackRate, wp.currentRoom!.playbackUpdatedAtMs, wp.currentRoom!.playbackPlaying, wp.currentRoom!.playbackTime]).toEqual([1.5, 1234, true, 12]);
    wp.handlers.playbackChanged({ playing: false, time: 3, rate: 2, serverTime: 99 });
    expect([wp.currentRoom!.playbackRate, wp.currentRoom!.playbackUpdatedAtMs]).toEqual([2, 99]);
  });
  it('the last action: never the own actor; a second action 3 s later stays its full 5 s', () => {
    vi.useFakeTimers();
    const wp = useWatchPartyStore();
    wp.myMemberId = 7;
    wp.handlers.playbackChanged({ playing: true, time: 0, actorName: 'Ben', action: 'oynattı', actorId: 7 });
    expect(wp.lastAction).toBeNull();
    wp.handlers.playbackChanged({ playing: true, time: 0, actorName: 'Ali', action: 'oynattı', actorId: 8 });
    vi.advanceTimersByTime(3000);
    wp.handlers.playbackChanged({ playing: false, time: 3, actorName: 'Can', action: 'durdurdu', actorId: 9 });
    vi.advanceTimersByTime(4999);
    expect(wp.lastAction?.actorName).toBe('Can');
    vi.advanceTimersByTime(1);
    expect(wp.lastAction).toBeNull();
  });
  it('resetRoomState keeps myRooms, flash and hubConnected', () => {
    const wp = useWatchPartyStore();
    wp.myRooms = [room()];
    wp.flash = { text: 'x', at: 1 };
    wp.hubConnected = true;
    Object.assign(wp, { currentRoom: room(), sessionToken: 't', myStatus: 'approved', myRole: 'host', myCanControl: true, myMemberId: 3 });
    wp.resetRoomState();
    expect([wp.myRooms.length, wp.flash?.text, wp.hubConnected]).toEqual([1, 'x', true]);
    expect([wp.currentRoom, wp.sessionToken, wp.myStatus, wp.myRole, wp.myCanControl, wp.myMemberId]).toEqual([null, null, 'pending', 'viewer', false, null]);
    expect(normalCode('abcd23 ')).toBe('ABCD23');
  });
});

describe('watchParty against the fake service', () => {
  it('a guest without a name flashes nothing; the member header goes out once a token is held; the hub rejoins', async () => {
    const hostToken = await tokenFor('wphost');
    localStorage.setItem('authToken', hostToken);
    const auth = useAuthStore();
    auth.token = hostToken;
    const host = useWatchPartyStore();
    const r = (await host.createRoom('Cuma', true))!;
    expect(host.flash?.text).toBe('Oda oluşturuldu: ' + r.shortCode);

    // a guest in a second store
    localStorage.removeItem('authToken');
    auth.token = null;
    setActivePinia(createPinia());
    const guest = useWatchPartyStore();
    guest.flash = null;
    await clearLog();
    expect(await guest.joinRoom(r.shortCode)).toBeUndefined();
    expect(guest.flash).toBeNull();
    const j = (await guest.joinRoom(r.shortCode, 'Misafir'))!;
    expect(j.status).toBe('pending');
    expect(localStorage.getItem('wp_token_' + r.shortCode)).toBe(j.sessionToken);
    const log = await requestLog();
    const joins = log.filter((e) => e.path.endsWith('/join'));
    expect(joins.map((e) => e.headers['x-wp-token'] ?? null)).toEqual([null, null]);
    const me = log.filter((e) => e.path.endsWith('/me')).at(-1)!;
    expect(me.headers['x-wp-token']).toBe(j.sessionToken);

    await control('DELETE', '/hub/watchparty/invocations');
    await guest.connectHub(r.id);
    expect(guest.hubConnected).toBe(true);
    const inv = () => control('GET', '/hub/watchparty/invocations') as Promise<{ user: string | null; target: string; arguments: unknown[] }[]>;
    await until(async () => (await inv()).length === 1, 'JoinRoom after start');
    expect((await inv())[0]).toMatchObject({ user: null, target: 'JoinRoom', arguments: [r.id, j.sessionToken] });
    await control('POST', '/hub/watchparty/drop', {});
    await until(async () => (await inv()).length === 2, 'JoinRoom after the reconnection', 15_000);
    expect(guest.hubConnected).toBe(true);

    // the host approves: the guest joins the group again and reads me, members and messages
    localStorage.setItem('authToken', hostToken);
    await fetch(`${SERVICE}/api/watchparty/rooms/${r.id}/members/${j.memberId}/status?status=approved`, {
      method: 'POST',
      headers: { Authorization: 'Bearer ' + hostToken, 'X-WP-Token': (await hostMembership(r.shortCode, hostToken)) },
    });
    await until(() => guest.myStatus === 'approved' && guest.messages !== null, 'approved');
    await until(async () => (await inv()).length === 3, 'JoinRoom after approval');
    await until(() => guest.members.length === 2, 'members fetched');
    await guest.disconnectHub();
    expect(guest.hubConnected).toBe(false);
  });
});
async function hostMembership(code: string, token: string) {
  const r = await fetch(`${SERVICE}/api/watchparty/rooms/by-code/${code}/join`, { method: 'POST', headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' }, body: '{}' });
  return (await r.json()).sessionToken as string;
}

class FakeMedia implements MediaLike {
  currentTime = 0;
  paused = true;
  playbackRate = 1;
  refuse = false;
  seeks: number[] = [];
  play() {
    if (this.refuse) return Promise.reject(new Error('NotAllowedError'));
    this.paused = false;
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
}
function rig(r: WpRoom, control = false) {
  const el = new FakeMedia();
  const sent: [boolean, number, number][] = [];
  const flashes: string[] = [];
  let now = 10_000;
  const s = new RoomSync({
    el: () => el, room: () => r, canControl: () => control, send: (...a) => sent.push(a), now: () => now, offset: () => 0, flash: (t) => flashes.push(t),
  });
  return { el, sent, flashes, s, tick: (ms: number) => { now += ms; vi.advanceTimersByTime(ms); } };
}

describe('room sync', () => {
  it.each<[Partial<WpRoom>, number, number, number]>([
    [{ playbackPlaying: true, playbackTime: 10, playbackRate: 0, playbackUpdatedAtMs: 1000 }, 3000, 0, 12],
    [{ playbackPlaying: true, playbackTime: 10, playbackRate: 2, playbackUpdatedAtMs: 1000 }, 3000, 0, 14],
    [{ playbackPlaying: false, playbackTime: 10, playbackRate: 2, playbackUpdatedAtMs: 1000 }, 9000, 0, 10],
    [{ playbackPlaying: true, playbackTime: 0, playbackRate: 1, playbackUpdatedAtMs: 1000 }, 6000, clockOffset(6000, 2000), 1],
    [{ playbackPlaying: true, playbackTime: 0, playbackRate: 1, playbackUpdatedAtMs: 1000 }, 3000, clockOffset(3000, undefined), 2],
    [{ playbackPlaying: true, playbackTime: 5, playbackRate: 1, playbackUpdatedAtMs: 9000 }, 3000, 0, 5],
  ])('expected position %#', (r, now, off, want) => expect(expectedPosition(room(r), now, off)).toBe(want));

  it('receives: 0.4 s off does not seek, 0.6 s seeks; a received pause sends nothing, an own pause one update', () => {
    vi.useFakeTimers();
    const { el, sent, s, tick } = rig(room({ playbackPlaying: true }), true);
    el.currentTime = 10;
    s.receive({ playing: true, time: 10.4 });
    expect(el.currentTime).toBe(10);
    s.receive({ playing: true, time: 10.6, rate: 1.5 });
    expect([el.currentTime, el.paused, el.playbackRate]).toEqual([10.6, false, 1.5]);
    s.receive({ playing: false, time: 10.6 });
    s.elementEvent('pause');
    expect(sent).toEqual([]);
    tick(400);
    el.currentTime = 11;
    s.elementEvent('pause');
    expect(sent).toEqual([[false, 11, 1.5]]);
  });
  it('drift: 1.4 s behind is left alone, 1.6 s is moved at most once per 3 s; controllers and paused rooms are skipped', () => {
    vi.useFakeTimers();
    const r = room({ playbackPlaying: true, playbackTime: 0, playbackRate: 1, playbackUpdatedAtMs: 0 });
    const v = rig(r);
    v.s.startDrift();
    v.tick(2000); // now 12 s: expected 12
    v.el.currentTime = 12 - 1.4 + 1; // will be 1.4 behind at the tick
    v.tick(1000);
    expect(v.el.currentTime).toBeCloseTo(11.6);
    v.el.currentTime = 13 - 1.6 + 3;
    v.tick(3000);
    expect(v.el.currentTime).toBe(16);
    v.el.currentTime = 0;
    v.tick(2999);
    expect(v.el.currentTime).toBe(0);
    v.tick(1);
    expect(v.el.currentTime).toBe(19);
    v.s.stop();
    const c = rig(r, true);
    c.s.startDrift();
    c.tick(3000);
    expect(c.el.currentTime).toBe(0);
    c.s.stop();
    const p = rig({ ...r, playbackPlaying: false });
    p.s.startDrift();
    p.tick(3000);
    expect(p.el.currentTime).toBe(0);
    p.s.stop();
  });
  it('initial alignment flashes when autoplay is refused', async () => {
    vi.useFakeTimers();
    const v = rig(room({ playbackPlaying: true, playbackTime: 5, playbackUpdatedAtMs: 10_000, currentFileStreamId: 's' }));
    v.el.refuse = true;
    await v.s.align();
    expect([v.el.currentTime, v.flashes]).toEqual([5, ['Oynatmak için ▶ butonuna basın (autoplay engellendi)']]);
  });
  it('video source and rate marks', () => {
    const base = process.env.VITE_SERVICE_ORIGIN + '/api/storage/preview/a%20b%2Fc';
    const r = room({ currentFileStreamId: 'a b/c' });
    expect(videoSrc(r, { isHost: true, authToken: 'T', sessionToken: 'W' })).toBe(base + '?token=T');
    expect(videoSrc(r, { isHost: false, authToken: 'T', sessionToken: 'W' })).toBe(base + '?wpToken=W');
    expect(videoSrc(r, { isHost: false, authToken: null, sessionToken: null })).toBe(base);
    expect(videoSrc(room(), { isHost: true, authToken: 'T', sessionToken: 'W' })).toBe('');
    expect([rateMarked(1.5, 1.505), rateMarked(1.5, 1.52), rateMarked(1, 0), rateMarked(1, undefined)]).toEqual([true, false, true, true]);
  });
});
