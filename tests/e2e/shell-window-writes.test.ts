// The page flows that write, once each, in the real desktop window (see
// lib/desktop.ts): every argument a page hands the bridge is reactive state or
// holds some, which WebKit's postMessage alone never delivers. First the
// bridge itself with the cases the Chromium stand-in runs too
// (bridge-args.test.ts), then a row edit on PostgreSQL, the clipboard
// settings, a sync root picked in the folder chooser (a GTK dialog in the
// window, used with the mouse through the X server), a note, an SSH connection
// form and a Redis value.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, Desktop, STALL, START, missing, signIn } from './lib/desktop';
import { SERVICE, control, untilMoving } from './lib/harness';
import { CARRIED, FAILED, REFUSED, storeRoundTrip } from './lib/plainData';

const E = process.env;
const input = ['/usr/bin/xdotool', '/usr/bin/import'].filter((f) => !existsSync(f));
if (input.length) console.warn('desktop writes suite: the sync root case skipped, missing: ' + input.join(', '));
const pg = !!E.QUORIN_TEST_PG_PORT;
const redis = !!E.QUORIN_TEST_REDIS_PORT;
const ssh = !!E.QUORIN_TEST_SSH_PORT;
if (!pg || !redis || !ssh) console.warn('desktop writes suite: a QUORIN_TEST_PG/REDIS/SSH_PORT is unset; its case is skipped');

const USER = 'yazici';
const psql = (sql: string) =>
  execFileSync('psql', ['-h', '127.0.0.1', '-p', E.QUORIN_TEST_PG_PORT!, '-U', E.QUORIN_TEST_PG_USER!, '-d', E.QUORIN_TEST_PG_DATABASE!, '-X', '-q', '-t', '-A', '-v', 'ON_ERROR_STOP=1', '-c', sql], {
    encoding: 'utf8', env: { ...E, PGPASSWORD: E.QUORIN_TEST_PG_PASSWORD },
  }).trim();
const DB = '13'; // assistant-real uses 11, shell-window-tools 12; files run side by side
// Pixels (RGB) that differ between two captures of the same window.
function changed(a: Buffer, b: Buffer): number {
  let n = 0;
  for (let i = 0; i + 2 < a.length && i + 2 < b.length; i += 3) if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) n++;
  return n;
}
const cli = (...args: string[]) => execFileSync('redis-cli', ['-h', '127.0.0.1', '-p', E.QUORIN_TEST_REDIS_PORT!, '-n', DB, '--raw', ...args], { encoding: 'utf8' }).trim();

describe.skipIf(missing.length > 0)('page flows that write, in the desktop window', () => {
  let d: Desktop;
  let app: App;
  const WAIT = 60_000; // a real server round trip through the window on a loaded machine
  const dataFile = (name: string) => path.join(d.home, '.local/share/com.quorin.talvex', name);
  const json = (file: string) => {
    try {
      return JSON.parse(readFileSync(file, 'utf8'));
    } catch {
      return {};
    }
  };
  const syncConfig = () => json(dataFile('sync/config.json'));
  const token = () => json(dataFile('auth.json')).authToken as string;
  const gone = (sel: string) => untilMoving(() => app.poll<boolean>(`return !document.querySelector(${JSON.stringify(sel)})`), app.progress, sel + ' gone', STALL);
  const shows = (sel: string) => untilMoving(() => app.poll<boolean>(`return !!document.querySelector(${JSON.stringify(sel)})`), app.progress, sel, STALL);
  // Every text a flash line showed since the page was loaded: a flash clears
  // itself and a newer one replaces it, so a look at the line can miss it.
  const flashed = (want: string) =>
    untilMoving(async () => ((await app.poll<string[]>('return window.__flashes ?? []')) ?? []).includes(want), app.progress, 'flash ' + want, STALL).catch(async (e) => {
      throw new Error(`${(e as Error).message}; shown: ${JSON.stringify(await app.poll('return window.__flashes'))}`);
    });
  const watchFlashes = () =>
    app.run(`if (window.__flashes) return;
      const shown = (window.__flashes = []);
      new MutationObserver(() => {
        for (const e of document.querySelectorAll('[data-test=flash], [data-test=sync-flash], [data-test=status]')) {
          const t = e.textContent.trim();
          if (t && shown[shown.length - 1] !== t) shown.push(t);
        }
      }).observe(document.body, { childList: true, characterData: true, subtree: true });`);

  // The dialog plug-in's folder chooser as a user works it: "Home" in its side
  // bar, the folder's name typed (the list selects it), then its accept
  // button; each step waited for on the screen.
  async function chooseFolder(title: string, name: string) {
    let win = '';
    await untilMoving(() => {
      try {
        win = d.xdo('search', '--onlyvisible', '--name', title).split('\n')[0];
      } catch {
        win = '';
      }
      return !!win;
    }, app.progress, 'the folder chooser', STALL);
    d.xdo('windowfocus', win);
    const geo = Object.fromEntries(d.xdo('getwindowgeometry', '--shell', win).split('\n').map((l) => l.split('=')));
    // A step has shown once the window changed by more than a blinking
    // cursor does and then stood still.
    const step = async (act: () => void, least: number) => {
      const before = d.pixels(win);
      act();
      let last = before;
      await untilMoving(() => {
        const now = d.pixels(win);
        const done = changed(before, now) > least && changed(last, now) < 200;
        last = now;
        return done;
      }, app.progress, 'the chooser after a step', STALL);
    };
    await step(() => d.xdo('mousemove', '--window', win, '60', '59', 'click', '1'), 5_000); // the folder listed
    await step(() => d.xdo('type', '--delay', '20', name), 300); // its row selected
    d.xdo('mousemove', '--window', win, String(Number(geo.WIDTH) - 45), String(Number(geo.HEIGHT) - 23), 'click', '1');
  }

  beforeAll(async () => {
    d = new Desktop();
    await d.start();
    app = d.launch([]);
    await untilMoving(() => app.poll<boolean>(`return !!document.querySelector('#app')?.__vue_app__ && !!document.querySelector('[data-test=top-bar]')`), app.progress, 'the window loaded', START).catch((e) => {
      throw new Error(`${e.message}; the application said:\n${app.lines.slice(-40).join('\n')}`);
    });
    await control('POST', '/account', { username: USER });
    await signIn(app, USER);
    await watchFlashes();
  }, START + 2 * 60_000);
  afterAll(async () => {
    await d?.stop();
    if (pg) psql('SET client_min_messages TO warning; DROP TABLE IF EXISTS win_edit');
    if (redis) cli('FLUSHDB');
  });

  it('the bridge carries reactive state, whole and nested, and answers what it cannot read', async () => {
    for (const c of CARRIED) expect(await app.run(storeRoundTrip(c.args)), c.name).toEqual({ got: c.want });
    for (const c of REFUSED) expect(await app.run(storeRoundTrip(c.args)), c.name).toEqual({ refused: c.error });
    // saved by the native side as that JSON
    expect(json(dataFile('plain.json')).v).toEqual(CARRIED.at(-1)!.want);
    // A message past the page's own conversion that the native side cannot
    // read is answered all the same, with the reason.
    const raw = (v: string) => app.run<string>(`return await window.webkit.messageHandlers.quorin.postMessage(${v})`).then((t) => JSON.parse(t));
    expect(await raw('1n')).toEqual({ ok: false, error: 'invocation cannot be read: its value has no JSON form', code: 'invalid_argument' });
    expect(await raw(`'\\ud800'`)).toEqual({ ok: false, error: 'invocation cannot be read: its JSON text is not valid', code: 'invalid_argument' });
    // A failed command rejects with an Error of its text and code.
    expect(await app.run(FAILED.script)).toEqual(FAILED.want);
    // A raw text crosses as its UTF-8 bytes beside the message; its headers
    // are refused where fetch refuses them.
    const text = (body: string, headers: string) =>
      app.run<{ got?: unknown; refused?: string }>(`try { return { got: await window.__QUORIN_INTERNALS__.invoke('db_result_csv', ${JSON.stringify(body)}, ${headers}) }; } catch (e) { return { refused: String(e) }; }`);
    expect(await text('["a","ü"]\n[{"a":"é,x","ü":"😀"}]', '{}')).toEqual({ got: 'a,ü\n"é,x",😀' });
    expect((await text('["a"]\n[]', "{ 'a b': 'c' }")).refused).toBeTruthy();
    // A long text answer comes in parts, cut between characters of one to
    // four bytes, and is joined whole; a part is given only for the token.
    expect(await app.run(`const rows = Array.from({ length: 6000 }, (_, i) => ({ a: i + 'ab€😀ğ'.repeat(40) }));
      const got = await window.__QUORIN_INTERNALS__.invoke('db_result_csv', '["a"]\\n' + JSON.stringify(rows), {});
      const want = 'a\\n' + rows.map((r) => r.a).join('\\n');
      return { same: got === want, mib: Math.floor(new TextEncoder().encode(got).length / 1048576) };`)).toEqual({ same: true, mib: 2 });
    expect(await raw('{ part: 1 }')).toEqual({ ok: false, error: '(part) not allowed: invocations are accepted only from the main window\'s own page', code: 'denied' });
  });

  it.skipIf(!pg)('a row edited in the database page reaches PostgreSQL', async () => {
    psql(`SET client_min_messages TO warning; DROP TABLE IF EXISTS win_edit; CREATE TABLE win_edit (id int PRIMARY KEY, name text);
      INSERT INTO win_edit VALUES (1, 'bir'), (2, 'iki');`);
    await app.push('/server/database');
    await app.fill('[data-test=f-host]', E.QUORIN_TEST_PG_HOST!);
    await app.fill('[data-test=f-db]', E.QUORIN_TEST_PG_DATABASE!);
    await app.fill('[data-test=f-port]', E.QUORIN_TEST_PG_PORT!);
    await app.fill('[data-test=f-user]', E.QUORIN_TEST_PG_USER!);
    await app.fill('[data-test=f-pass]', E.QUORIN_TEST_PG_PASSWORD!);
    await app.click('[data-test=f-connect]');
    await app.click('[data-test=db-table][data-table=win_edit]');
    const row = `[...document.querySelectorAll('[data-test=grid-row]')].find((r) => r.querySelector('[data-col=name]')?.textContent.trim() === 'iki')`;
    await untilMoving(() => app.poll<boolean>(`return !!${row}`), app.progress, 'the row', STALL);
    await app.run(`${row}.querySelector('[data-test=row-edit]').click()`);
    await app.fill('[data-test=row-field][data-col=name]', 'iki düzeltildi');
    await app.click('[data-test=row-save]');
    await flashed('Satır güncellendi');
    await gone('[data-test=row-dialog]');
    expect(psql('SELECT name FROM win_edit ORDER BY id')).toBe('bir\niki düzeltildi');
  }, 3 * 60_000);

  it('the clipboard settings and a sync root picked in the chooser reach config.json', async () => {
    const r = await fetch(SERVICE + '/api/sync/devices', {
      method: 'POST',
      headers: { Authorization: 'Bearer ' + token(), 'Content-Type': 'application/json' },
      body: JSON.stringify({ name: 'Dizüstü', fingerprint: 'd'.repeat(64), platform: 'windows' }),
    });
    const other = ((await r.json()) as { device: { id: number } }).device.id;
    await app.push('/storage/sync');
    await app.click('[data-test=sync-register]');
    await untilMoving(() => app.poll<boolean>(`return !!document.querySelector('[data-test=setup-name]') && !document.querySelector('[data-test=setup-checking]')`), app.progress, 'naming form', STALL);
    await app.click('[data-test=setup-save]');
    await gone('[data-test=setup-dialog]');

    // a folder picked in the chooser becomes a root
    const folder = path.join(d.home, 'Belgeler');
    mkdirSync(folder, { recursive: true });
    if (!input.length) {
      await app.push('/storage/sync?tab=files');
      await app.click('[data-test=add-root]');
      await app.click('[data-test=add-root-pick]');
      await chooseFolder('Senkronlanacak klasörü seç', 'Belgeler');
      await untilMoving(async () => (await app.text('[data-test=add-root-path]')) === folder, app.progress, 'the picked folder', STALL);
      await app.click('[data-test=add-root-ok]');
      await flashed('Klasör senkrona eklendi');
      expect(syncConfig().roots).toMatchObject([{ localPath: folder, relPath: folder.slice(1), kind: 'dir', mode: 'rw', enabled: true }]);
    }

    await app.push('/storage/clipboard');
    await shows(`[data-test=clip-row-${other}] [data-test=clip-receive]`);
    expect(syncConfig().clipSendText).toBe(false);
    await app.click('[data-test=clip-cog]');
    await app.click('[data-test=clip-text]');
    await flashed('Pano ayarı kaydedildi');
    await untilMoving(() => syncConfig().clipSendText === true, app.progress, 'clipSendText in config.json', STALL);
    await app.click('[data-test=clip-autosend]');
    await untilMoving(() => syncConfig().clipAutoSend === true, app.progress, 'clipAutoSend in config.json', STALL);
    // the list of devices is a reactive array of the page
    await app.click(`[data-test=clip-row-${other}] [data-test=clip-receive]`);
    await flashed('Dizüstü cihazından oto al açık');
    await untilMoving(() => JSON.stringify(syncConfig().clipAutoReceiveFrom) === JSON.stringify([other]), app.progress, 'clipAutoReceiveFrom in config.json', STALL);
  }, 3 * 60_000);

  it('a note is saved to the service', async () => {
    await app.push('/storage/notes');
    await app.click('[data-test=note-new]');
    await app.fill('[data-test=ed-title]', 'Pencere notu');
    await app.fill('[data-test=ed-content]', 'içerik ✓');
    await app.click('[data-test=ed-save]');
    const notes = async () => ((await control('GET', '/notes/' + USER)) as { notes: { title: string; content: string }[] }).notes;
    await untilMoving(async () => (await notes()).some((n) => n.title === 'Pencere notu'), app.progress, 'the note on the service', STALL);
    const note = (await notes()).find((n) => n.title === 'Pencere notu');
    expect(note?.content).toBe('içerik ✓');
  });

  it.skipIf(!ssh)('an SSH connection form is saved and connects', async () => {
    await control('DELETE', '/connections');
    await app.push('/server/ssh');
    await app.fill('[data-test=f-host]', E.QUORIN_TEST_SSH_HOST!);
    await app.fill('[data-test=f-port]', E.QUORIN_TEST_SSH_PORT!);
    await app.fill('[data-test=f-user]', E.QUORIN_TEST_SSH_USER!);
    await app.fill('[data-test=f-pass]', E.QUORIN_TEST_SSH_PASSWORD!);
    await app.click('[data-test=f-save]');
    await untilMoving(async () => ((await control('GET', '/connections/bodies')) as unknown[]).length === 1, app.progress, 'the saved connection', STALL);
    expect((await control('GET', '/connections/bodies')) as unknown[]).toMatchObject([
      { type: 'ssh', name: `${E.QUORIN_TEST_SSH_USER}@${E.QUORIN_TEST_SSH_HOST}`, connectionData: { host: E.QUORIN_TEST_SSH_HOST, port: Number(E.QUORIN_TEST_SSH_PORT), username: E.QUORIN_TEST_SSH_USER } },
    ]);
    await flashed('Bağlantı kaydedildi');
    await app.click('[data-test=f-connect]');
    await shows('[data-test=ssh-pane][data-status=connected]');
    await app.click('[data-test=pane-close]');
    await gone('[data-test=ssh-pane][data-status=connected]');
  }, 3 * 60_000);

  it.skipIf(!redis)('a Redis value edited in the key view reaches redis-server', async () => {
    cli('FLUSHDB');
    cli('SET', 'yaz:k', 'eski');
    await app.push('/server/redis');
    await app.fill('[data-test=f-host]', '127.0.0.1');
    await app.fill('[data-test=f-port]', E.QUORIN_TEST_REDIS_PORT!);
    await app.fill('[data-test=f-db]', DB);
    await app.click('[data-test=f-connect]');
    await app.click('[data-test=tree-folder][data-name=yaz]');
    await app.click('[data-test=tree-leaf][data-key="yaz:k"]');
    await untilMoving(async () => (await app.poll<string>(`return document.querySelector('[data-test=string-text]')?.value ?? ''`)) === 'eski', app.progress, 'the value', STALL);
    await app.fill('[data-test=string-text]', 'yeni değer');
    await app.click('[data-test=string-save]');
    await flashed('Kaydedildi');
    expect(cli('GET', 'yaz:k')).toBe('yeni değer');
  }, 3 * 60_000);
});
