// `make run` as a new user meets it: the start script starts the local
// service and the real window (the test build, so the page can be driven;
// see lib/desktop.ts), the printed demo account signs in through the form,
// the seeded storage and sync device are there, and what was done is still
// there after the script is stopped and started again, until RESET=1.
import { readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, Desktop, STALL, START, exe, missing, signIn } from './lib/desktop';
import { retarget } from './lib/globalSetup';
import { SERVICE, untilMoving } from './lib/harness';
import { Run, SEED, api, buildFor, freePort, login, rootNames, upload } from './lib/runScript';

const SEEDED = ['Belgeler', 'Fotoğraflar', 'Proje', 'alisveris.txt'];
const UPLOADED = 'ilk-calistirma.txt';
const seedPassword = (username: string): string =>
  JSON.parse(readFileSync(SEED, 'utf8')).steps.find((s: { body?: { username?: string } }) => s.body?.username === username).body.password;

describe.skipIf(missing.length > 0)('make run in the desktop window', () => {
  let d: Desktop;
  let origin = '';
  let build = '';
  let dist = '';
  let env: Record<string, string> = {};
  let run: Run | null = null;
  let app: App;

  beforeAll(async () => {
    d = new Desktop();
    await d.start();
    origin = `http://127.0.0.1:${await freePort()}`;
    build = buildFor(origin);
    // this worker's built interface, its service origin swapped for the script's
    dist = retarget(process.env.QUORIN_UI_DIR as string, SERVICE, origin);
    env = {
      ...d.env,
      XDG_STATE_HOME: path.join(d.home, '.local/state'),
      QUORIN_RUN_APP: exe,
      QUORIN_TEST_SERVICE_ORIGIN: origin,
      QUORIN_TEST_DIST: dist,
      QUORIN_VOICE_PORT: '0',
    };
  }, START + 120_000);

  afterAll(async () => {
    await run?.stop();
    await d?.stop();
    for (const dir of [build, dist]) if (dir) rmSync(dir, { recursive: true, force: true });
  });

  // One run of the script: its two lines, then the window with the page loaded.
  async function start(extra: Record<string, string> = {}): Promise<{ username: string; password: string }> {
    run = new Run(build, { ...env, ...extra });
    await run.lines((o) => o.length >= 2, 'the two lines');
    expect(run.out[0]).toBe(`local service: ${origin}`);
    const m = /^demo account: (\S+) (\S+)$/.exec(run.out[1]);
    expect(m, run.out[1]).not.toBeNull();
    app = new App(run.child);
    const r = run;
    await untilMoving(() => app.poll<boolean>(`return !!document.querySelector('#app')?.__vue_app__ && !!document.querySelector('[data-test=top-bar]')`), app.progress, 'the window loaded', START).catch((e) => {
      throw new Error(`${e.message}; it said:\n${r.said()}`);
    });
    return { username: m![1], password: m![2] };
  }
  async function stop() {
    expect(await run!.stop()).not.toBeNull();
    run = null;
  }
  const tiles = () => app.poll<string[]>(`return [...document.querySelectorAll('[data-test=tile]')].map((e) => e.getAttribute('data-name'))`);
  const storageShows = async (names: string[], absent: string[] = []) => {
    await app.push('/storage/files');
    let seen: string[] | null = null;
    await untilMoving(async () => {
      seen = await tiles();
      return !!seen && names.every((n) => seen!.includes(n)) && absent.every((n) => !seen!.includes(n));
    }, app.progress, 'storage tiles', STALL).catch((e) => {
      throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
    });
  };
  const deviceNames = () => app.poll<string[]>(`return [...document.querySelectorAll('.sy-devbtn__name')].map((e) => e.textContent.trim())`);

  it('signs the printed account in, shows the seed, keeps an upload and a registered device across runs, and RESET=1 brings back the seed', async () => {
    // First run: a new user with the printed account.
    const demo = await start();
    await signIn(app, demo.username, STALL, demo.password);
    await storageShows(SEEDED);
    // The window's hub (a WebSocket of its own page's origin) passed the
    // service's origin check: a friend sees the account online.
    const friend = await login(origin, 'elif', seedPassword('elif'));
    await untilMoving(async () => {
      const r = await api<{ friends: { username: string; isOnline: boolean }[] }>(origin, friend, 'GET', '/api/friends');
      return r.body.friends.some((f) => f.username === demo.username && f.isOnline);
    }, app.progress, 'the window on the notifications hub', STALL);

    await app.push('/storage/sync');
    await app.fill('[data-test=setup-name]', 'Bu bilgisayar');
    await app.click('[data-test=setup-save]');
    await untilMoving(async () => ((await deviceNames()) ?? []).includes('Ofis bilgisayarı'), app.progress, 'the seeded second device', STALL);
    expect(await deviceNames()).toContain('Bu bilgisayar');
    await upload(origin, await login(origin, demo.username, demo.password), UPLOADED, 'birinci çalıştırmadan');
    await stop();

    // Second run: still signed in, the upload listed, this device still registered.
    await start();
    await untilMoving(async () => ((await app.text('[data-test=user-button]')) ?? '').includes(demo.username), app.progress, 'still signed in', STALL);
    await storageShows([...SEEDED, UPLOADED]);
    await app.push('/storage/sync');
    await untilMoving(async () => {
      const names = (await deviceNames()) ?? [];
      return names.includes('Ofis bilgisayarı') && names.includes('Bu bilgisayar');
    }, app.progress, 'both devices, set up', STALL);
    expect(await app.poll(`return !!document.querySelector('[data-test=sync-welcome], [data-test=setup-dialog]')`)).toBe(false);
    await stop();

    // RESET=1: the seed only; the old session is gone with the rest.
    await start({ RESET: '1' });
    const names = await rootNames(origin, await login(origin, demo.username, demo.password));
    expect(names).toEqual(expect.arrayContaining(SEEDED));
    expect(names).not.toContain(UPLOADED);
    await signIn(app, demo.username, STALL, demo.password);
    await storageShows(SEEDED, [UPLOADED]);
    await stop();
  }, 3 * START + 240_000);
});
