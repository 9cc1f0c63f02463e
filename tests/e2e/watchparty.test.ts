// Watch-together in two Chromium contexts (a signed-in host, a guest) against
// the fake service: approval, the file from storage, synced playback, chat,
// control, removal, reload, hub loss and closing.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SERVICE, UI, control, until } from './lib/harness';
import { browserPage, noneBlocked, openGuarded, shot, type Guarded } from './lib/pages';

const AUTOPLAY = ['--autoplay-policy=no-user-gesture-required'];
let hostB: Guarded;
let guestB: Guarded;
let host: Page;
let guest: Page;
let code = '';

const media = (p: Page) =>
  p.$eval('[data-test=wp-video]', (v: HTMLMediaElement) => ({ t: v.currentTime, paused: v.paused, rate: v.playbackRate, src: v.currentSrc, ready: v.readyState }));
const flashOf = (p: Page) => p.textContent('[data-test=flash]').catch(() => '');
const view = (p: Page) => p.getAttribute('[data-test=wp-room]', 'data-view');
const roomState = async (c: string) =>
  ((await control('GET', '/watchparty/rooms')) as { shortCode: string; playbackPlaying: boolean; playbackTime: number }[]).find((r) => r.shortCode === c)!;
// The host's element events are held back while the page itself moves the
// element (suppression): the action is repeated until the service has it.
async function hostDo(p: Page, c: string, act: string, done: (r: { playbackPlaying: boolean; playbackTime: number }) => boolean) {
  await until(async () => {
    if (done(await roomState(c))) return true;
    await p.$eval('[data-test=wp-video]', (v: HTMLMediaElement, a: string) => new Function('v', a)(v), act);
    await new Promise((r) => setTimeout(r, 200));
    return done(await roomState(c));
  }, 'room took ' + act, 15_000);
}
const hubInvocations = () => control('GET', '/hub/watchparty/invocations') as Promise<{ target: string; arguments: unknown[] }[]>;

beforeAll(async () => {
  hostB = await openGuarded(AUTOPLAY);
  guestB = await openGuarded(AUTOPLAY);
});
afterAll(async () => {
  noneBlocked(hostB);
  noneBlocked(guestB);
  await hostB.close();
  await guestB.close();
});

describe('watch-together', () => {
  it('a host opens a room with approval; a guest joins by code in lower case and waits; approval lets it in', async () => {
    host = await browserPage(hostB, '/media/watch-party');
    await host.click('[data-test=wp-new]');
    expect(await host.isChecked('[data-test=wp-new-approval]')).toBe(true);
    await host.fill('[data-test=wp-new-name]', 'Cuma Akşamı');
    await host.click('[data-test=wp-new-ok]');
    await host.waitForSelector('[data-test=wp-room][data-view=room]');
    code = (await host.textContent('[data-test=wp-code-chip]'))!.trim();
    expect(await host.textContent('.wr__host')).toBe('HOST');

    guest = await browserPage(guestB, '/media/watch-party', { user: null });
    await guest.fill('[data-test=wp-code]', 'nope');
    await guest.press('[data-test=wp-code]', 'Enter');
    // said under the field, in the error colour, until the code changes
    const err = await guest.waitForSelector('[data-test=wp-code-error]');
    expect([await err.textContent(), await err.evaluate((e) => getComputedStyle(e).color)]).toEqual(['Oda bulunamadı', 'rgb(229, 99, 95)']);
    expect(await guest.getAttribute('[data-test=wp-code]', 'aria-invalid')).toBe('true');
    // the answer for a code retyped while it was on its way is not said
    await control('POST', '/fault', { method: 'GET', path: '/api/watchparty/rooms/by-code/NOPE', hold: 'kod' });
    const late = guest.waitForResponse((r) => r.url().endsWith('/by-code/NOPE'));
    await guest.click('[data-test=wp-join]');
    await until(async () => ((await control('GET', '/held')) as { hold: string }[]).some((h) => h.hold === 'kod'), 'held');
    await guest.type('[data-test=wp-code]', 'x');
    await guest.waitForSelector('[data-test=wp-code-error]', { state: 'detached' });
    await control('POST', '/release', { hold: 'kod' });
    await late;
    await guest.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    expect(await guest.$('[data-test=wp-code-error]')).toBeNull();
    await guest.fill('[data-test=wp-code]', code.toLowerCase() + ' ');
    await guest.click('[data-test=wp-join]');
    await until(() => new URL(guest.url()).pathname === '/media/watch-party/' + code, 'room path');
    await guest.waitForSelector('[data-test=wp-room][data-view=name]');
    await guest.click('[data-test=wp-guest-join]');
    await until(async () => (await flashOf(guest)) === 'İsim gerekli', 'name needed');
    await guest.fill('[data-test=wp-guest-name]', 'Misafir Ece');
    await guest.press('[data-test=wp-guest-name]', 'Enter');
    await guest.waitForSelector('[data-test=wp-room][data-view=pending]');
    expect(await guest.textContent('[data-test=wp-card] h3')).toBe('Onay Bekleniyor');

    await host.waitForSelector('[data-test=wp-pending][data-member="Misafir Ece"]');
    await host.click('[data-test=wp-pending][data-member="Misafir Ece"] [data-test=wp-approve]');
    await guest.waitForSelector('[data-test=wp-room][data-view=room]');
    await guest.waitForSelector('text=Host bir video seçecek…');
  });

  it('the host picks the WAV from storage (a text file is refused); both load it with their own token', async () => {
    await host.click('[data-test=wp-pick]');
    await host.waitForSelector('[data-test=wp-item][data-name="notlar.txt"]');
    await host.click('[data-test=wp-item][data-name="notlar.txt"]');
    await until(async () => (await flashOf(host)) === 'Sadece video/ses dosyaları seçilebilir', 'refused');
    await host.click('[data-test=wp-item][data-name=Filmler]');
    await host.waitForSelector('[data-test=wp-item][data-name="film.wav"]');
    expect(await host.$$eval('[data-test=wp-crumb]', (e) => e.map((x) => x.textContent))).toEqual(['Kök', 'Filmler']);
    await host.click('[data-test=wp-item][data-name="film.wav"]');
    for (const p of [host, guest]) await until(async () => (await p.$('[data-test=wp-video]')) && (await media(p)).ready >= 2, 'media loaded');
    const previews = (await control('GET', '/watchparty/previews')) as { kind: string; ok: boolean }[];
    expect(previews.filter((x) => x.ok).map((x) => x.kind)).toEqual(expect.arrayContaining(['token', 'wpToken']));
    expect(previews.every((x) => x.ok)).toBe(true);
    expect(await guest.getAttribute('[data-test=wp-video]', 'controlslist')).toBe('nodownload noremoteplayback noplaybackrate');
    expect(await host.getAttribute('[data-test=wp-video]', 'controlslist')).toBeNull();
  });

  it('play, pause, seek and 1.5x reach the guest; its local pause is undone by the drift check', async () => {
    await hostDo(host, code, 'v.pause(); return v.play()', (r) => r.playbackPlaying);
    await until(async () => !(await media(guest)).paused, 'guest plays');
    await until(async () => (await guest.textContent('[data-test=wp-last-action]').catch(() => ''))?.includes('oynattı'), 'last action');
    await hostDo(host, code, 'return v.play().then(() => v.pause())', (r) => !r.playbackPlaying);
    await until(async () => (await media(guest)).paused, 'guest paused');
    await hostDo(host, code, 'v.currentTime = 4', (r) => Math.abs(r.playbackTime - 4) < 0.1);
    await until(async () => Math.abs((await media(guest)).t - 4) < 0.5, 'guest seeked');
    await host.click('[data-test="wp-rate-1.5"]');
    await until(async () => (await media(guest)).rate === 1.5, 'guest rate');
    await hostDo(host, code, 'v.currentTime = 0; v.pause(); return v.play()', (r) => r.playbackPlaying);
    await until(async () => !(await media(guest)).paused, 'guest plays again');
    await guest.$eval('[data-test=wp-video]', (v: HTMLMediaElement) => v.pause());
    const t0 = (await media(guest)).t;
    // the room plays on: the drift check moves the paused element forward
    await until(async () => (await media(guest)).t > t0 + 1.5, 'drift check moved the guest', 8000);
    expect((await media(guest)).paused).toBe(true);
    await hostDo(host, code, 'return v.play().then(() => v.pause())', (r) => !r.playbackPlaying);
    await shot(host, 'watchparty-host');
  });

  it('chat both ways, control given and taken, reload keeps the membership, the hub reconnects and rejoins', async () => {
    await guest.fill('[data-test=wp-chat-input]', '   ');
    await guest.press('[data-test=wp-chat-input]', 'Enter');
    await guest.fill('[data-test=wp-chat-input]', ' merhaba ');
    await guest.press('[data-test=wp-chat-input]', 'Enter');
    await host.waitForSelector('[data-test=wp-msg]:has-text("merhaba")');
    await host.fill('[data-test=wp-chat-input]', 'selam');
    await host.click('[data-test=wp-chat-send]');
    await guest.waitForSelector('[data-test=wp-msg]:has-text("selam")');
    expect(await guest.$$eval('[data-test=wp-msg]', (e) => e.map((x) => x.textContent))).toEqual(['Misafir Ece:  merhaba ', expect.stringMatching(/★: selam$/)]);

    await host.click('[data-test=wp-member][data-member="Misafir Ece"] [data-test=wp-toggle-control]');
    await until(async () => (await flashOf(guest)) === 'Kontrol yetkisi verildi', 'granted');
    await guest.waitForSelector('[data-test=wp-controls]');
    await host.click('[data-test=wp-member][data-member="Misafir Ece"] [data-test=wp-toggle-control]');
    await until(async () => (await flashOf(guest)) === 'Kontrol yetkisi alındı', 'taken');

    await guest.reload();
    await guest.waitForSelector('[data-test=wp-room][data-view=room]');
    await guest.waitForSelector('[data-test=wp-msg]:has-text("selam")');

    await control('DELETE', '/hub/watchparty/invocations');
    await control('POST', '/hub/watchparty/refuse', { status: 503 });
    await control('POST', '/hub/watchparty/drop', {});
    await guest.waitForSelector('[data-test=wp-offline]');
    expect(await guest.textContent('[data-test=wp-offline]')).toBe('Bağlantı yok');
    await control('POST', '/hub/watchparty/refuse', { status: 0 });
    await guest.waitForSelector('[data-test=wp-offline]', { state: 'detached', timeout: 20_000 });
    await until(async () => (await hubInvocations()).filter((i) => i.target === 'JoinRoom').length >= 2, 'both rejoined', 20_000);

    // a third viewer asks to join (through the service alone): the host sees a pending member beside the chat
    const r = await fetch(`${SERVICE}/api/watchparty/rooms/by-code/${code}/join`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ guestName: 'Bekleyen Can' }),
    });
    expect(r.status).toBe(200);
    await host.waitForSelector('[data-test=wp-pending][data-member="Bekleyen Can"]');
    await shot(host, 'watchparty-host-pending');
  });

  it('removal shows "Erişim Yok"; closing the room shows the closed card', async () => {
    host.once('dialog', (d) => d.accept());
    await host.click('[data-test=wp-member][data-member="Misafir Ece"] [data-test=wp-kick]');
    await guest.waitForSelector('[data-test=wp-room][data-view=refused]');
    expect(await guest.textContent('[data-test=wp-refused]')).toBe('Odadan çıkartıldın. Tekrar talep gönderebilirsin.');
    await host.goto(UI + '/media/watch-party');
    await host.waitForSelector(`[data-test=wp-my-room][data-code="${code}"]`);
    await shot(host, 'watchparty-lobby');
    await host.click(`[data-test=wp-my-room][data-code="${code}"] [data-test=wp-close]`);
    await guest.waitForSelector('[data-test=wp-room][data-view=closed]');
    expect(await guest.textContent('[data-test=wp-card] h3')).toBe('Oda Kapatıldı');
    await host.fill('[data-test=wp-code]', code);
    await host.click('[data-test=wp-join]');
    expect(await (await host.waitForSelector('[data-test=wp-code-error]')).textContent()).toBe('Bu oda kapatılmış');
    await host.close();
    await guest.close();
  });

  it('when the browser refuses autoplay, joining a playing room asks to press play', async () => {
    const plain = await openGuarded();
    // Playwright runs its page calls as user gestures, so a poll of the page can
    // let Chromium start playback; the policy is played here instead: no play
    // before a real press or key.
    await plain.context.addInitScript(() => {
      let gesture = false;
      for (const t of ['pointerdown', 'keydown']) addEventListener(t, (e) => void (gesture ||= e.isTrusted), true);
      const play = HTMLMediaElement.prototype.play;
      HTMLMediaElement.prototype.play = function (this: HTMLMediaElement) {
        if (!gesture) return Promise.reject(new DOMException('play() needs a gesture', 'NotAllowedError'));
        return play.call(this);
      };
    });
    try {
      const owner = await browserPage(hostB, '/media/watch-party');
      await owner.click('[data-test=wp-new]');
      await owner.uncheck('[data-test=wp-new-approval]');
      await owner.click('[data-test=wp-new-ok]');
      await owner.waitForSelector('[data-test=wp-room][data-view=room]');
      const c = (await owner.textContent('[data-test=wp-code-chip]'))!.trim();
      await owner.click('[data-test=wp-pick]');
      await owner.click('[data-test=wp-item][data-name="klip.wav"]');
      await owner.waitForSelector('[data-test=wp-video]');
      await until(async () => (await media(owner)).ready >= 2, 'owner loaded');
      // the clip is 6 s long: looped, the room is still playing however slowly the viewer loads
      await hostDo(owner, c, 'v.loop = true; v.pause(); return v.play()', (r) => r.playbackPlaying);
      // a signed-in viewer joins without any gesture on the page, so the browser refuses to start playback
      const viewer = await browserPage(plain, '/media/watch-party/' + c);
      await until(async () => (await flashOf(viewer)) === 'Oynatmak için ▶ butonuna basın (autoplay engellendi)', 'autoplay refused', 15_000);
      await owner.close();
      await viewer.close();
    } finally {
      noneBlocked(plain);
      await plain.close();
    }
  });
});
