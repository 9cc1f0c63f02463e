// The voice page in Chromium against the fake service, with the fake shell bridge.
import { describe, expect, it } from 'vitest';
import { control, until } from './lib/harness';
import { cancelJob, type Guarded, jobLabels, navigate, pageSuite, shellPage, shot } from './lib/pages';

let b: Guarded;
const newBridge = pageSuite((x) => (b = x), {
  clearFaults: false,
  prepare: (x) => {
    for (const c of ['voice_connect', 'voice_set_muted', 'voice_set_deafened', 'voice_join', 'voice_leave', 'voice_disconnect', 'voice_set_volume', 'voice_set_devices']) x.answer(c, null);
    x.answer('voice_devices', { inputs: ['Mik A'], outputs: ['Hop B'], default_input: 'Mik A', default_output: null });
  },
});
const rooms = (list: unknown[]) => control('POST', '/voicechat/rooms', list);
const user = (userId: string, displayName: string, extra = {}) => ({ userId, displayName, avatarFileId: '', isSpeaking: false, isMuted: false, ...extra });

describe('voice page', () => {
  it('signed out shows the sign-in text', async () => {
    const page = await shellPage(b, newBridge(), '/community/voice', { user: null });
    await page.waitForSelector('[data-test=voice-signin]');
    expect(await page.textContent('[data-test=voice-signin]')).toBe('Sesli sohbet için giriş yap.');
    await page.close();
  });

  it('polls the list, pauses on another page, creates and joins, password and full rooms', async () => {
    await rooms([]);
    const bridge = newBridge();
    const page = await shellPage(b, bridge, '/community/voice');
    await page.waitForSelector('text=Şu an açık oda yok. İlk odayı sen kur.');
    await rooms([
      { roomId: 'kilitli', hasPassword: true, userCount: 1, maxUsers: 4, users: [user('9', 'zeynep')] },
      { roomId: 'dolu', hasPassword: false, userCount: 2, maxUsers: 2, users: [user('5', 'ali'), user('6', 'can')] },
    ]);
    await page.waitForSelector('[data-test=voice-room][data-room=kilitli]', { timeout: 7000 });
    expect(await page.isDisabled('[data-test=voice-room][data-room=dolu] [data-test=room-join]')).toBe(true);

    // another page: no polls
    await navigate(page, '/home');
    await page.waitForSelector('[data-test=home]');
    await control('DELETE', '/log');
    await new Promise((r) => setTimeout(r, 5600));
    expect((await control('GET', '/log')).filter((e: { path: string }) => e.path === '/api/voicechat/web/rooms')).toEqual([]);
    await navigate(page, '/community/voice');
    await page.waitForSelector('[data-test=voice-room]');

    await page.click('[data-test=voice-room][data-room=kilitli] [data-test=room-join]');
    await page.waitForSelector('[data-test=password-dialog]');
    expect(await page.isDisabled('[data-test=password-ok]')).toBe(true);
    bridge.fail('voice_join', 'Odaya katılınamadı (şifre yanlış olabilir)');
    await page.fill('[data-test=password-text]', 'yanlis');
    await page.press('[data-test=password-text]', 'Enter');
    await until(async () => (await page.textContent('[data-test=flash]').catch(() => '')) === 'Odaya katılınamadı (şifre yanlış olabilir)', 'refused');
    expect(await page.isVisible('[data-test=password-dialog]')).toBe(true);
    expect(await page.isVisible('[data-test=side-room]')).toBe(false);
    await page.click('[data-test=password-dialog]', { position: { x: 5, y: 400 } });
    bridge.answer('voice_join', null);

    await page.click('[data-test=voice-create]');
    await page.fill('[data-test=create-name]', '  Takım  Toplantısı ');
    await page.fill('[data-test=create-capacity]', '5');
    await page.click('[data-test=create-ok]');
    await until(() => bridge.callsOf('voice_join').length === 2, 'join after create');
    expect((await control('GET', '/voicechat/bodies')).at(-1)).toEqual({ name: 'Takım  Toplantısı', maxUsers: 5, password: null });
    expect(bridge.callsOf('voice_join')[1].args).toEqual({ roomId: 'takım-toplantısı', password: null, maxUsers: 8 });
    expect(bridge.callsOf('voice_connect')[0].args).toMatchObject({ host: '127.0.0.1', port: 7777, apiKey: 'test-key' });
    expect(bridge.callsOf('voice_connect').length).toBe(1);
    expect(await jobLabels(page)).toEqual(['Sesli sohbet: takım-toplantısı']);
    await page.close();
  });

  it('in a room: speaking, rtt, volumes, an engine that drops, and the side rail leave', async () => {
    const bridge = newBridge();
    const page = await shellPage(b, bridge, '/community/voice');
    await rooms([{ roomId: 'oda', hasPassword: false, userCount: 2, maxUsers: 8, users: [user('5', 'ali', { badge: 'gold' }), user('6', 'can', { isMuted: true })] }]);
    await page.click('[data-test=voice-refresh]');
    await page.click('[data-test=voice-room][data-room=oda] [data-test=room-join]');
    await page.waitForSelector('[data-test=side-room]');
    await bridge.emit('voice:state', { connected: true, in_room: true, room_id: 'oda', user_count: 2, max_users: 8 });
    await bridge.emit('voice:speaking', { user_id: '5', speaking: true });
    await page.waitForSelector('[data-test=side-user][data-user="5"].vv__user--on');
    expect(await page.locator('[data-test=user-chip][data-user="5"].vv__chip--on').count()).toBe(1);
    expect(await page.textContent('[data-test=side-user][data-user="5"] [data-test=badge]')).toBe('Altın');
    expect(await page.locator('[data-test=side-user][data-user="6"] [data-test=muted-mark]').count()).toBe(1);
    await bridge.emit('voice:rtt', { ms: 150.6 });
    await page.waitForSelector('[data-test=rtt].vv__rtt--bad');
    expect(await page.textContent('[data-test=rtt]')).toBe('151 ms');
    await shot(page, 'voice-room');
    await page.locator('[data-test=side-user][data-user="6"] [data-test=volume]').fill('1.5');
    await until(() => bridge.callsOf('voice_set_volume').length > 0, 'volume');
    expect(bridge.callsOf('voice_set_volume').at(-1)!.args).toEqual({ userId: '6', volume: 1.5 });
    const mutedBefore = bridge.callsOf('voice_set_muted').length;
    await page.click('[data-test=deafen]');
    // Deafening also mutes: two calls, the second can arrive a moment after the first.
    await until(() => bridge.callsOf('voice_set_deafened').length === 2 && bridge.callsOf('voice_set_muted').length > mutedBefore, 'deafen');
    expect(bridge.calls.filter((c) => c.cmd.startsWith('voice_set_')).slice(-2).map((c) => [c.cmd, c.args])).toEqual([
      ['voice_set_deafened', { deafened: true }], ['voice_set_muted', { muted: true }],
    ]);

    await cancelJob(page, 'Sesli sohbet: oda');
    await until(() => bridge.callsOf('voice_leave').length === 1, 'leave from the side rail');
    await page.waitForSelector('[data-test=voice-disconnect]');
    await bridge.emit('voice:state', { connected: false, in_room: false, room_id: null, user_count: 0, max_users: 0 });
    await page.waitForSelector('[data-test=voice-disconnect]', { state: 'detached' });
    expect(await page.textContent('[data-test=voice-side]')).toContain('Bir odaya katıl ya da yeni oda kur.');
    await page.close();
  });
});
