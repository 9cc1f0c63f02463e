// The interface in the real desktop window (see lib/desktop.ts): desktop-only
// entries, deep links, sign-in through the HTTP plug-in, hub notifications,
// the locked page and quit.
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, Desktop, STALL, START, ended, missing } from './lib/desktop';
import { control, untilMoving } from './lib/harness';

describe.skipIf(missing.length > 0)('the interface in the desktop window', () => {
  let d: Desktop;
  let app: App;
  const at = async (p: string) => {
    let seen: string | null = null;
    await untilMoving(async () => (seen = await app.path()) === p, app.progress, 'path ' + p, STALL).catch((e) => {
      throw new Error(`${e.message} (at ${seen}: ${app.lines.filter((l) => !l.startsWith('[quorin-eval]')).slice(-5).join(' | ')})`);
    });
  };
  const authFile = () => {
    try {
      return JSON.parse(readFileSync(path.join(d.home, '.local/share/com.quorin.talvex/auth.json'), 'utf8'));
    } catch {
      return {};
    }
  };

  beforeAll(async () => {
    d = new Desktop();
    await d.start();
    // Started by a link: the start-up link routes once the frame is up, here
    // to a page that only the desktop has.
    app = d.launch(['quorin://app/server/ssh']);
    let seen: string | null = null;
    try {
      await untilMoving(async () => (seen = await app.path()) === '/server/ssh', app.progress, 'the start-up link routed', START);
    } catch (e) {
      throw new Error(`${(e as Error).message} (at ${seen}); the application said:\n${app.lines.slice(-40).join('\n')}`);
    }
  }, START + 30_000);
  afterAll(() => d?.stop());

  it('shows the desktop-only entries and the quit button, not the download offer', async () => {
    await app.click('[data-section=home]');
    await at('/home');
    const sections = await app.run<string[]>(`return [...document.querySelectorAll('[data-test=top-bar] [data-section]')].map((e) => e.getAttribute('data-section'))`);
    expect(sections).toEqual(['home', 'sharing', 'storage', 'server', 'media', 'tools', 'community', 'gamemanager']);
    const tiles = await app.run<string[]>(`return [...document.querySelectorAll('[data-test=home] .tile')].map((e) => e.textContent.trim())`);
    for (const shown of ['Senkronizasyon', 'Pano', 'SSH', 'Database', 'Redis', 'Network', 'Archive', 'Sesli Sohbet']) expect(tiles).toContain(shown);
    expect(await app.run(`return !!document.querySelector('[data-test=quit]')`)).toBe(true);
    expect(await app.run(`return !!document.querySelector('[data-test=download-app]')`)).toBe(false);
    expect(await app.run(`return '__QUORIN_INTERNALS__' in window`)).toBe(true);
  });

  it('a link from a later launch routes in the running window, which ends that launch with 0', async () => {
    const second = d.launch(['quorin://share/AB12']);
    expect(await ended(second.child)).toBe(0);
    await at('/share/AB12');
  });

  it('signs in through the HTTP plug-in, keeps the token in the owner-only store and gets hub notifications as toasts', async () => {
    await control('POST', '/account', { username: 'pencere' });
    await app.push('/home');
    await app.push('/login');
    await untilMoving(() => app.text('[data-test=submit]'), app.progress, 'sign-in form', STALL);
    await app.fill('[data-test=username]', 'pencere');
    await app.fill('[data-test=password]', 'secret123');
    await app.click('[data-test=submit]');
    await at('/home');
    await untilMoving(async () => ((await app.text('[data-test=user-button]')) ?? '').includes('pencere'), app.progress, 'user shown', STALL);
    expect(typeof authFile().authToken).toBe('string');
    expect(await app.run(`return localStorage.getItem('authToken')`)).toBeNull();
    await untilMoving(async () => ((await control('GET', '/hub/notifications/connections')) as { user: string | null }[]).some((c) => c.user === 'pencere'), app.progress, 'hub connected', STALL);

    await control('POST', '/notifications', { user: 'pencere', type: 'reminder', title: '', message: 'Toplantı', push: true });
    await untilMoving(() => app.text('[data-test=toast] .toast__title'), app.progress, 'toast', STALL);
    expect(await app.text('[data-test=toast] .toast__title')).toBe('Hatırlatıcı');
    // the badge may draw after the toast, and a busy page answers a look with null
    await untilMoving(async () => (await app.text('[data-test=bell-badge]')) === '1', app.progress, 'the bell badge at 1', STALL);
    await app.click('[data-test=bell]');
    await untilMoving(() => app.text('[data-test=notifications-panel]'), app.progress, 'panel', STALL);
    expect(await app.run(`return [...document.querySelectorAll('[data-test=notification] .np__ititle')].map((e) => e.textContent)`)).toEqual(['Hatırlatıcı']);
    await app.click('[data-test=pop-layer]');
  });

  it('a frozen session is locked and recovers; a refused token signs out to the sign-in page', async () => {
    await control('POST', '/account/freeze', { username: 'pencere', reason: 'session_frozen' });
    void app.run('location.reload()').catch(() => {}); // the page goes away before it could answer
    await at('/locked');
    expect(await app.text('.auth__title')).toBe('Bu cihaz donduruldu');
    await control('POST', '/account/freeze', { username: 'pencere', reason: null });
    await app.click('[data-test=retry]');
    // Unlocked where the reloaded page went (its start-up link: the last one handed over).
    await untilMoving(async () => (await app.path()) !== '/locked' && ((await app.text('[data-test=user-button]')) ?? '').includes('pencere'), app.progress, 'unlocked', STALL);
    await app.push('/home');

    await control('POST', '/fault', { prefix: '/api/storage/search', status: 401, body: { error: 'Oturum geçersiz' } });
    await app.fill('[data-test=page-search]', 'rapor');
    await at('/login');
    await control('DELETE', '/fault');
    expect(authFile().authToken).toBeUndefined();
  });

  it.skipIf(!existsSync('/usr/bin/xdotool'))('a file input opens the Turkish file chooser, which the page waits for', async () => {
    await app.run(`const i = document.createElement('input');
      i.type = 'file'; i.id = 'pick-test';
      i.style.cssText = 'position:fixed;left:300px;top:300px;width:200px;height:60px;z-index:99999';
      i.onchange = () => { window.__picked = [...i.files].map((f) => f.name + ':' + f.size); };
      document.body.append(i);`);
    await app.settled();
    const win = d.focus(app);
    // A file input opens only on the user's own click, clicked again while
    // no chooser shows (a click the page was too busy to take).
    let clicked = 0;
    const chooser = (await untilMoving(() => {
      const shown = d.shown('^Dosya seç$');
      if (!shown && Date.now() - clicked > 5_000) {
        clicked = Date.now();
        d.xdo('mousemove', '--window', win, '400', '330');
        d.xdo('click', '1');
      }
      return shown;
    }, app.progress, 'the file chooser titled "Dosya seç"', STALL)) as string;
    // Cancelled: the chooser goes and the page gets no file. (A file picked
    // through the chooser reaches the page in shell-window-storage.)
    d.xdo('windowfocus', '--sync', chooser);
    d.xdo('key', '--window', chooser, 'Escape');
    await untilMoving(() => !d.shown('^Dosya seç$'), app.progress, 'the chooser closed', STALL);
    expect(await app.run('return window.__picked ?? null')).toBeNull();
    await app.run(`document.getElementById('pick-test').remove()`);
  });

  it.skipIf(!existsSync('/usr/bin/xdotool'))('a title shows as the page\'s tooltip, which goes with its element; the web view draws none', async () => {
    await app.run(`const b = document.createElement('button');
      b.id = 'tip-test'; b.title = 'Bağlantıyı kes'; b.textContent = 'x';
      b.style.cssText = 'position:fixed;left:300px;top:300px;width:60px;height:40px;z-index:99999';
      document.body.append(b);`);
    const win = d.focus(app);
    const visible = () => d.xdo('search', '--onlyvisible', '--pid', String(app.child.pid)).split('\n').length;
    const windows = visible();
    d.xdo('mousemove', '--window', win, '330', '320');
    await untilMoving(async () => (await app.text('[data-test=title-tip]')) === 'Bağlantıyı kes', app.progress, 'the tooltip', STALL);
    expect(visible()).toBe(windows); // no tooltip window of the toolkit beside the page's
    // The button goes while the pointer rests on it (a click that disconnects).
    await app.run(`document.getElementById('tip-test').remove()`);
    await untilMoving(async () => (await app.poll<boolean>(`return !document.querySelector('[data-test=title-tip]')`)) === true, app.progress, 'the tooltip gone', STALL);
    expect(visible()).toBe(windows);
    d.xdo('mousemove', '--window', win, '10', '700');
  });

  it('loaded nothing from outside the machine, and the quit button ends the process with 0', async () => {
    const hosts = await app.run<string[]>(`return performance.getEntriesByType('resource').map((e) => new URL(e.name)).filter((u) => u.protocol !== 'talvex:').map((u) => u.hostname)`);
    for (const h of hosts) expect(['127.0.0.1', 'localhost']).toContain(h);
    await app.push('/home');
    await untilMoving(() => app.run(`return !!document.querySelector('[data-test=quit]')`), app.progress, 'quit button', STALL);
    await app.click('[data-test=quit]');
    expect(await ended(app.child)).toBe(0);
  });
});
