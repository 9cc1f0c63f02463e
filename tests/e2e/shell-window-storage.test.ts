// Storage, sync set-up and desktop notifications in the real desktop window
// (see lib/desktop.ts). The test stands in for two desktop services on the
// private session bus: the notification server and the file chooser portal
// (the window's native file chooser asks it when GTK_USE_PORTAL=1), so the
// page picks a real file on disk the way a user does.
import { createHash, randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { BusPeer, portalRequestPath, type Call } from './lib/dbus';
import { App, Desktop, STALL, START, ended, missing, signIn } from './lib/desktop';
import { SERVICE, control, untilMoving } from './lib/harness';

const sha = (b: Buffer) => createHash('sha256').update(b).digest('hex');
const USER = 'depocu';

describe.skipIf(missing.length > 0)('storage, sync set-up and notifications in the desktop window', () => {
  let d: Desktop;
  let app: App;
  let bus: BusPeer;
  let picked: string[] = [];
  const chooserCalls: Call[] = [];
  const notes: { title: string; body: string }[] = [];
  let downloads = '';
  const dataFile = (name: string) => path.join(d.home, '.local/share/com.quorin.talvex', name);
  const json = (file: string) => {
    try {
      return JSON.parse(readFileSync(file, 'utf8'));
    } catch {
      return {};
    }
  };
  const said = () => app.lines.filter((l) => !l.startsWith('[quorin-eval]')).slice(-8).join(' | ');
  const at = async (p: string) => {
    await app.until(`return location.pathname === ${JSON.stringify(p)}`, 'path ' + p).catch(async (e) => {
      const seen = await app.path();
      throw new Error(`${e.message} (at ${seen}: ${said()})`);
    });
  };
  const invoke = <T,>(cmd: string, args: Record<string, unknown> = {}) =>
    app.run<T>(`return await window.__QUORIN_INTERNALS__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`);
  const launch = async () => {
    app = d.launch([], { GTK_USE_PORTAL: '1' });
    await app.until(`return !!document.querySelector('#app')?.__vue_app__ && !!document.querySelector('[data-test=top-bar]')`, 'the window loaded', START).catch((e) => {
      throw new Error(`${e.message}; the application said:\n${app.lines.slice(-40).join('\n')}`);
    });
  };
  // A context menu item of a storage tile, as a right click opens it.
  const menuOn = async (name: string, item: string) => {
    const tile = `document.querySelector(${JSON.stringify(`[data-test=tile][data-name="${name}"]`)})`;
    const button = `[...document.querySelectorAll('[data-test=context-menu] button')].find((x) => x.textContent.trim() === ${JSON.stringify(item)})`;
    await app.until(`return !!${tile}`, 'the tile ' + name);
    await app.run(
      `const e = ${tile}; const r = e.getBoundingClientRect();
       e.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.x + 5, clientY: r.y + 5 }));`,
    );
    await app.until(`return !!${button}`, 'the menu item ' + item);
    await app.run(`${button}.click()`);
  };
  const rowStatus = (name: string) =>
    app.poll<string | null>(`return document.querySelector('[data-test=storage-side] [data-test=dl-row][data-name=${JSON.stringify(name)}]')?.getAttribute('data-status') ?? null`);

  beforeAll(async () => {
    d = new Desktop();
    await d.start();
    // The Downloads folder under another name than the fallback, so the
    // application must read it from user-dirs.dirs.
    downloads = path.join(d.home, 'İndirilenler');
    mkdirSync(downloads, { recursive: true });
    mkdirSync(path.join(d.home, '.config'), { recursive: true });
    writeFileSync(path.join(d.home, '.config/user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/İndirilenler"\n');

    bus = new BusPeer();
    await bus.connect(d.env.DBUS_SESSION_BUS_ADDRESS);
    let id = 0;
    await bus.own('org.freedesktop.Notifications', {
      GetCapabilities: () => ['as', [['body']]],
      GetServerInformation: () => ['ssss', ['stub', 'test', '1', '1.2']],
      Notify: (c) => {
        notes.push({ title: c.args[3] as string, body: c.args[4] as string });
        return ['u', [++id]];
      },
    });
    // GLib follows the same switch: the web view's sockets ask the portal for proxies.
    await bus.own('org.freedesktop.portal.Desktop', {
      Lookup: () => ['as', [['direct://']]],
      OpenFile: (c) => {
        chooserCalls.push(c);
        const options = c.args[2] as Record<string, unknown>;
        const handle = portalRequestPath(c.sender, String(options.handle_token));
        const uris = picked.map((p) => 'file://' + p.split('/').map(encodeURIComponent).join('/'));
        setImmediate(() => bus.signal(c.sender, handle, 'org.freedesktop.portal.Request', 'Response', 'ua{sv}', [0, [['uris', ['as', uris]]]]));
        return ['o', [handle]];
      },
    });

    await control('POST', '/account', { username: USER });
    await control('POST', '/storage/reset', { user: USER });
    await launch();
    await signIn(app, USER);
    await at('/home');
  }, START + 60_000);
  afterAll(async () => {
    bus?.close();
    await d?.stop();
  });

  it('the sync set-up dialog names the device "Linux PC" and mirror paths use "/"', async () => {
    // Another device of the same user: its mirror path under this machine's root.
    const token = json(dataFile('auth.json')).authToken as string;
    const r = await fetch(SERVICE + '/api/sync/devices', {
      method: 'POST',
      headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
      body: JSON.stringify({ name: 'Ofis', fingerprint: 'f'.repeat(64), platform: 'windows' }),
    });
    expect(r.status).toBe(200);
    const other = ((await r.json()) as { device: { id: number; slug: string } }).device;
    await app.push('/storage/sync');
    await app.click('[data-test=sync-register]');
    await app.until(`return !!document.querySelector('[data-test=setup-name]') && !document.querySelector('[data-test=setup-checking]')`, 'naming form');
    expect(await app.run(`return document.querySelector('[data-test=setup-name]').value`)).toBe('Linux PC');
    await app.click('[data-test=setup-save]');
    await app.until(`return !document.querySelector('[data-test=setup-dialog]')`, 'registered');
    const devices = ((await control('GET', '/sync/state')) as { devices: { name: string; platform: string }[] }).devices;
    expect(devices.find((x) => x.name === 'Linux PC')?.platform).toBe('linux');

    await app.push('/storage/sync?tab=files');
    await app.click(`[data-test=device-${other.id}]`);
    const text = await app.until<string>(`return document.querySelector('[data-test=mirror-path] code')?.textContent?.trim()`, 'mirror path');
    const root = await invoke<string>('sync_default_mirror_root');
    expect(root.startsWith(d.home + '/')).toBe(true);
    expect(text).toBe(root + '/' + other.slug);
  });

  it('a hub notification in view is a toast only; with the window hidden it reaches the desktop', async () => {
    await untilMoving(async () => ((await control('GET', '/hub/notifications/connections')) as { user: string | null }[]).some((c) => c.user === USER), app.progress, 'hub connected', STALL).catch(async (e) => {
      throw new Error(`${e.message}: ${JSON.stringify(await control('GET', '/hub/notifications/connections'))}; ${said()}`);
    });
    await invoke('plugin:window|set_focus', { label: 'main' });
    await untilMoving(() => invoke<boolean>('plugin:window|is_focused', { label: 'main' }), app.progress, 'window focused', STALL);
    await app.push('/home');
    await control('POST', '/notifications', { user: USER, type: 'reminder', title: '', message: 'Görünürken', push: true });
    await app.until(`return [...document.querySelectorAll('[data-test=toast]')].some((e) => e.textContent.includes('Görünürken'))`, 'toast in view');

    await invoke('plugin:window|hide', { label: 'main' });
    expect(await invoke('plugin:window|is_visible', { label: 'main' })).toBe(false);
    await control('POST', '/notifications', { user: USER, type: 'reminder', title: '', message: 'Gizliyken', push: true });
    await untilMoving(() => notes.length > 0, app.progress, 'a desktop notification', STALL);
    // The one in view made its choice long before: only the hidden one came.
    expect(notes).toEqual([{ title: 'Hatırlatıcı', body: 'Gizliyken' }]);
    await invoke('plugin:window|show', { label: 'main' });
    expect(await invoke('plugin:window|is_visible', { label: 'main' })).toBe(true);
  });

  // Both transfers are waited on while the page reports them moving; the
  // test's own bound only catches one that never ends.
  it('uploads a 9 MiB file picked in the native chooser and downloads it back under "talvex"', async () => {
    const local = path.join(d.dir, 'büyük rapor.bin');
    const bytes = randomBytes(9 * 1024 * 1024);
    writeFileSync(local, bytes);
    picked = [local];
    await control('DELETE', '/log');
    await app.push('/storage/files');
    await app.click('[data-test=upload]');
    // The file crosses the bridge, then goes up with the page's upload progress:
    // waited on for as long as either moves.
    const stored = async () => ((await control('GET', '/storage/tree?user=' + USER)) as { files: unknown[] }).files.length;
    await untilMoving(async () => (await stored()) === 1, app.progress, 'uploaded', STALL).catch((e) => {
      throw new Error(`${e.message} (chooser asked ${chooserCalls.length} times; ${said()})`);
    });
    const tree = (await control('GET', '/storage/tree?user=' + USER)) as { files: { name: string; sha256: string; fileId: string }[] };
    expect(tree.files.map((f) => [f.name, f.sha256])).toEqual([['büyük rapor.bin', sha(bytes)]]);
    const uploads = ((await control('GET', '/log')) as { method: string; path: string; headers: Record<string, string> }[]).filter((r) => r.path === '/api/storage/upload');
    expect(uploads.length).toBe(1);
    expect(uploads[0].headers['content-type']).toMatch(/^multipart\/form-data; boundary=/);

    await menuOn('büyük rapor.bin', 'İndir');
    await untilMoving(async () => (await rowStatus('büyük rapor.bin')) === 'done', app.progress, 'downloaded', STALL);
    const saved = path.join(downloads, 'talvex', 'büyük rapor.bin');
    expect(sha(readFileSync(saved))).toBe(sha(bytes));
    await untilMoving(() => (json(dataFile('downloads.json')).tasks ?? []).some((t: { status: string }) => t.status === 'done'), app.progress, 'task stored', STALL);
    expect(json(dataFile('downloads.json')).tasks.map((t: any) => [t.name, t.status, t.path, t.srcPath])).toEqual([
      ['büyük rapor.bin', 'done', saved, '/storage/download/' + tree.files[0].fileId],
    ]);
  }, 9 * 60_000);

  it('after a restart the task is listed as done; a folder download writes under a new root', async () => {
    // Listed by the restarted window's first visit to the page.
    await control('POST', '/storage/seed', { user: USER, folders: ['Belgeler/Eski'], files: [{ path: 'Belgeler/a.txt', content: 'A' }, { path: 'Belgeler/Eski/b.txt', content: 'B' }] });
    await app.push('/home');
    await app.click('[data-test=quit]');
    expect(await ended(app.child)).toBe(0);
    await launch();
    await app.push('/storage/files');
    await untilMoving(async () => (await rowStatus('büyük rapor.bin')) === 'done', app.progress, 'the task listed as done', STALL);

    // The user's own folder of that name stays untouched.
    const mine = path.join(downloads, 'talvex', 'Belgeler');
    mkdirSync(mine, { recursive: true });
    writeFileSync(path.join(mine, 'a.txt'), 'benim');
    await menuOn('Belgeler', 'Klasörü İndir');
    await untilMoving(async () => (await rowStatus('Belgeler (2 dosya)')) === 'done', app.progress, 'folder downloaded', STALL);
    const root = path.join(downloads, 'talvex', 'Belgeler (1)');
    expect(readdirSync(root, { recursive: true }).map(String).sort()).toEqual(['Eski', 'Eski/b.txt', 'a.txt']);
    expect(readFileSync(path.join(root, 'Eski/b.txt'), 'utf8')).toBe('B');
    expect(readFileSync(path.join(mine, 'a.txt'), 'utf8')).toBe('benim');
  });
});
