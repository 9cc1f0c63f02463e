// The local service of `make run` on its own (demo seed, kept state, control
// API closed) and the start script around it, with a stand-in for the
// application; the real window is shell-window-run.test.ts.
import { spawn, type ChildProcess } from 'node:child_process';
import { createHash } from 'node:crypto';
import dgram from 'node:dgram';
import { chmodSync, existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, describe, expect, it } from 'vitest';
import { spawnService } from './lib/fakeService';
import { openBrowser, until } from './lib/harness';
import { ROOT, Run, SEED, api, buildFor, freePort, login, rootNames, runEnv, stateDir, upload } from './lib/runScript';

const demo = JSON.parse(readFileSync(SEED, 'utf8')).account as { username: string; password: string };
const dirs: string[] = [];
const tmp = (prefix: string) => {
  const d = mkdtempSync(path.join(os.tmpdir(), prefix));
  dirs.push(d);
  return d;
};
afterAll(() => {
  for (const d of dirs) rmSync(d, { recursive: true, force: true });
});

// The service as the script starts it, without --test.
async function service(state: string): Promise<{ child: ChildProcess; origin: string; stderr: string[] }> {
  const { child, info, stderr } = await spawnService(['--port', '0', '--seed', SEED, '--state', state], { stdin: 'ignore', echo: false });
  return { child, origin: `http://127.0.0.1:${info.port}`, stderr };
}
const stopped = (c: ChildProcess, signal: NodeJS.Signals = 'SIGTERM') =>
  new Promise<void>((r) => (c.exitCode !== null || c.signalCode !== null ? r() : (c.once('exit', () => r()), c.kill(signal))));

type Dev = Record<string, string>;
async function device(origin: string, token: string): Promise<Dev> {
  const reg = await api<{ device: { id: number }; deviceKey: string }>(origin, token, 'POST', '/api/sync/devices', { name: 'Dizüstü', fingerprint: 'fp-laptop', platform: 'linux' });
  return { 'X-Sync-Device': String(reg.body.device.id), 'X-Sync-Key': reg.body.deviceKey };
}
// One block the service keeps in memory, one it writes to a file behind its
// answer, and the commit that names them.
async function commitBlocks(origin: string, token: string, dev: Dev) {
  const blocks = [Buffer.alloc(1024, 3), Buffer.alloc(4 << 20, 7)].map((bytes) => ({ bytes, hash: createHash('sha256').update(bytes).digest('hex') }));
  for (const b of blocks) {
    const put = await fetch(`${origin}/api/sync/blocks/${b.hash}`, { method: 'PUT', headers: { Authorization: 'Bearer ' + token, ...dev }, body: b.bytes });
    expect(put.status).toBe(200);
  }
  const changes = blocks.map((b, i) => ({ path: `Masaüstü/${i}.bin`, kind: 'file', hash: b.hash, blocks: [b.hash], size: b.bytes.length }));
  const commit = await api<{ results: { status: string }[] }>(origin, token, 'POST', '/api/sync/commit', { changes }, dev);
  expect(commit.body.results.map((r) => r.status)).toEqual(['ok', 'ok']);
  return blocks;
}
async function expectBlocks(origin: string, token: string, dev: Dev, blocks: { bytes: Buffer; hash: string }[]) {
  for (const b of blocks) {
    const back = await fetch(`${origin}/api/sync/blocks/${b.hash}`, { headers: { Authorization: 'Bearer ' + token, ...dev } });
    expect(Buffer.from(await back.arrayBuffer()).equals(b.bytes), `block of ${b.bytes.length} bytes`).toBe(true);
  }
}
// One request with exactly these headers (Host and Origin included, which
// fetch sets itself), to the service on 127.0.0.1; an upgrade answers 101.
function raw(origin: string, method: string, p: string, headers: Record<string, string>, body?: string) {
  return new Promise<{ status: number; headers: http.IncomingHttpHeaders; body: string }>((resolve, reject) => {
    const req = http.request(origin + p, { method, headers, timeout: 30_000 });
    req.on('response', (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (c) => (text += c));
      res.on('end', () => resolve({ status: res.statusCode ?? 0, headers: res.headers, body: text }));
    });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve({ status: res.statusCode ?? 0, headers: res.headers, body: '' });
    });
    req.on('timeout', () => req.destroy(new Error(`${method} ${p}: no answer`)));
    req.on('error', reject);
    req.end(body);
  });
}

describe('the local service', () => {
  it('keeps accounts, sessions, files, sync devices and notes across a restart, with the control API closed', async () => {
    const state = tmp('quorin-local-state-');
    let s = await service(state);
    for (const [method, p] of [['POST', '/__test/users'], ['GET', '/__test/log'], ['POST', '/__test/account']]) {
      const r = await fetch(s.origin + p, { method, headers: { 'Content-Type': 'application/json' }, body: method === 'POST' ? '{"name":"x"}' : undefined });
      expect(r.status, `${method} ${p}`).toBe(404);
    }
    const token = await login(s.origin, demo.username, demo.password);
    const dev = await device(s.origin, token);
    await upload(s.origin, token, 'yeni-dosya.txt', 'ilk çalıştırmada yüklendi');
    await api(s.origin, token, 'POST', '/api/notes', { title: 'Kalıcı not', content: 'yeniden başlatınca da burada' });
    // Stopped right after the commit, while a block's file may still be on its way.
    const blocks = await commitBlocks(s.origin, token, dev);
    await stopped(s.child);

    s = await service(state);
    expect(s.stderr.join('\n')).not.toContain('cannot be read');
    expect((await api(s.origin, token, 'GET', '/api/auth/me')).status).toBe(200);
    expect((await api(s.origin, token, 'POST', '/api/sync/heartbeat', undefined, dev)).status).toBe(200);
    expect(await rootNames(s.origin, token)).toEqual(expect.arrayContaining(['yeni-dosya.txt', 'Belgeler', 'alisveris.txt']));
    const notes = await api<{ title: string }[]>(s.origin, token, 'GET', '/api/notes');
    expect(notes.body.map((n) => n.title)).toEqual(expect.arrayContaining(['Kalıcı not', 'Hoş geldin']));
    await expectBlocks(s.origin, token, dev, blocks);
    expect(readFileSync(path.join(state, 'state.json'), 'utf8')).not.toContain(blocks[0].bytes.toString('base64').slice(0, 64));
    // The seed ran once: the demo account's notes are not there twice.
    expect(notes.body.filter((n) => n.title === 'Hoş geldin')).toHaveLength(1);
    await stopped(s.child);
  });

  it('keeps a commit it answered when it is killed right after', async () => {
    const state = tmp('quorin-local-state-');
    let s = await service(state);
    const token = await login(s.origin, demo.username, demo.password);
    const dev = await device(s.origin, token);
    const blocks = await commitBlocks(s.origin, token, dev);
    await stopped(s.child, 'SIGKILL');

    s = await service(state);
    const feed = await api<{ changes: { path: string; hash: string }[] }>(s.origin, token, 'GET', '/api/sync/changes?since=0&limit=500', undefined, dev);
    expect(feed.status).toBe(200);
    const got = feed.body.changes.filter((c) => c.path.startsWith('Masaüstü/')).map((c) => [c.path, c.hash]);
    expect(got).toEqual(blocks.map((b, i) => [`Masaüstü/${i}.bin`, b.hash]));
    await expectBlocks(s.origin, token, dev, blocks);
    await stopped(s.child);
  });

  it('answers only the application: other pages and other host names get nothing to read or act on', async () => {
    const s = await service(tmp('quorin-local-state-'));
    const port = new URL(s.origin).port;
    const token = await login(s.origin, demo.username, demo.password);
    const loginBody = JSON.stringify({ username: demo.username, password: demo.password, deviceName: 'x', platform: 'web' });
    const note = (title: string) => JSON.stringify({ title, content: 'x' });
    const auth = { Authorization: 'Bearer ' + token };
    const hub = { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==' };
    type Case = [string, string, string, Record<string, string>, string | undefined, number];
    const evil = { Origin: 'https://evil.example' };
    const rebound = { Host: `rebind.evil.example:${port}` };
    const cases: Case[] = [
      // [what, method, path, headers, body, status]
      ['a preflight from another page', 'OPTIONS', '/api/auth/login', { ...evil, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'content-type' }, undefined, 403],
      ['a sign-in posted as plain text by another page', 'POST', '/api/auth/login', { ...evil, 'Content-Type': 'text/plain' }, loginBody, 403],
      ['a note posted by another page', 'POST', '/api/notes', { ...evil, ...auth, 'Content-Type': 'text/plain' }, note('kötü sayfa'), 403],
      ['the devices read by an opaque origin', 'GET', '/api/sync/devices', { Origin: 'null', ...auth }, undefined, 403],
      ['the saved connections read through a rebound name', 'GET', '/api/connections/type/ssh', { ...rebound, ...auth }, undefined, 403],
      ['a note posted through a rebound name', 'POST', '/api/notes', { ...rebound, ...auth, 'Content-Type': 'application/json' }, note('yeniden bağlanan ad'), 403],
      ['the hub opened by another page', 'GET', '/hubs/notifications?access_token=' + token, { ...evil, ...hub }, undefined, 403],
      ['the hub opened through a rebound name', 'GET', '/hubs/notifications?access_token=' + token, { ...rebound, ...hub }, undefined, 403],
      ['the window preflights', 'OPTIONS', '/api/notes', { Origin: 'talvex://localhost', 'Access-Control-Request-Method': 'POST' }, undefined, 204],
      ['the window reads the notes', 'GET', '/api/notes', { Origin: 'talvex://localhost', ...auth }, undefined, 200],
      ['the window opens the hub', 'GET', '/hubs/notifications?access_token=' + token, { Origin: 'talvex://localhost', ...hub }, undefined, 101],
      ['the dev server reads the notes', 'GET', '/api/notes', { Origin: 'http://localhost:5173', ...auth }, undefined, 200],
      ['localhost as the host name', 'GET', '/api/notes', { Host: `localhost:${port}`, ...auth }, undefined, 200],
      ['an upload box posted to by another page', 'POST', '/u/1', { ...evil, 'Content-Type': 'multipart/form-data; boundary=x' }, '--x--', 403],
      ['a share link posted to by another page', 'POST', '/share/x', { ...evil, 'Content-Type': 'application/x-www-form-urlencoded' }, 'password=a', 403],
      ["the service's own page posts back", 'POST', '/share/x', { Origin: s.origin, 'Content-Type': 'application/x-www-form-urlencoded' }, 'password=a', 404],
    ];
    for (const [what, method, p, headers, body, status] of cases) {
      const r = await raw(s.origin, method, p, headers, body);
      expect(r.status, what).toBe(status);
      const allowed = r.headers['access-control-allow-origin'];
      if (status === 403) {
        expect(allowed, what).toBeUndefined();
        expect(r.body, what).not.toContain(token.slice(0, 8));
        expect(r.body, what).not.toMatch(/"token"/);
      } else if (headers.Origin && status !== 101) {
        expect(allowed, what).toBe(headers.Origin);
      }
    }
    const notes = await api<{ title: string }[]>(s.origin, token, 'GET', '/api/notes');
    expect(notes.body.map((n) => n.title)).not.toEqual(expect.arrayContaining(['kötü sayfa']));
    expect(notes.body.map((n) => n.title)).not.toEqual(expect.arrayContaining(['yeniden bağlanan ad']));
    await stopped(s.child);
  });

  it('serves the pages behind the links it hands out: a share link with its password, a quick share and its delete link, an upload box', async () => {
    const s = await service(tmp('quorin-local-state-'));
    const b = await openBrowser();
    try {
      const token = await login(s.origin, demo.username, demo.password);
      const page = await b.page();
      const errOf = async () => page.$eval('.err', (e) => [e.textContent, getComputedStyle(e).color]);
      // A form of the page posts and a new page comes back.
      const submit = () => Promise.all([page.waitForNavigation(), page.click('button[type=submit]')]);
      const downloaded = async (click: () => Promise<unknown>) => {
        const [dl] = await Promise.all([page.waitForEvent('download'), click()]);
        return readFileSync((await dl.path())!, 'utf8');
      };

      // A storage share link with a password, for a file whose name is markup.
      const odd = '<img src=x onerror=alert(1)>.txt';
      const item = (await upload(s.origin, token, odd, 'gizli rapor')) as unknown as { id: number };
      const made = await api<{ share: { url: string } }>(s.origin, token, 'POST', `/api/storage/files/${item.id}/share`, { password: 'kasa-7' });
      expect(made.body.share.url.startsWith(s.origin + '/share/')).toBe(true);
      let r = await page.goto(made.body.share.url);
      expect(r!.status()).toBe(200);
      expect(await page.textContent('h1')).toBe(odd);
      expect(await page.$$('img')).toHaveLength(0);
      expect(await page.textContent('main')).toContain('Bu paylaşım şifreli.');
      await page.fill('input[name=password]', 'yanlış');
      await submit();
      expect(await errOf()).toEqual(['Şifre yanlış', 'rgb(229, 99, 95)']);
      await page.fill('input[name=password]', 'kasa-7');
      await submit();
      expect(await downloaded(() => page.click('text=İndir'))).toBe('gizli rapor');
      r = await page.goto(s.origin + '/share/yok-boyle-bir-kod');
      expect([r!.status(), await page.textContent('h1')]).toEqual([404, 'Bağlantı açılamadı']);

      // A quick share: its download link, then its delete link, which asks first.
      const start = await api<{ uploadId: string }>(s.origin, token, 'POST', '/api/files/upload/start', { fileName: 'not.txt', fileSize: 5 });
      const fd = new FormData();
      fd.append('file', new Blob(['hızlı'], { type: 'text/plain' }), 'not.txt');
      const quick = await api<{ downloadUrl: string; deleteUrl: string }>(s.origin, token, 'POST', `/api/files/upload?uploadId=${start.body.uploadId}`, fd);
      await page.goto(quick.body.downloadUrl);
      expect(await page.textContent('h1')).toBe('not.txt');
      expect(await downloaded(() => page.click('text=İndir'))).toBe('hızlı');
      r = await page.goto(quick.body.deleteUrl.replace(/token=[^&]+/, 'token=baska'));
      expect(r!.status()).toBe(403);
      await page.goto(quick.body.deleteUrl);
      expect(await page.textContent('main')).toContain('Bu dosya silinsin mi?');
      expect((await fetch(quick.body.downloadUrl)).status).toBe(200);
      await submit();
      expect(await page.textContent('h1')).toBe('Dosya silindi');
      r = await page.goto(quick.body.downloadUrl);
      expect(r!.status()).toBe(404);

      // An upload box with a password and room for two files.
      const box = await api<{ id: number; url: string }>(s.origin, token, 'POST', '/api/dropbox', { name: 'Fatura gönder', message: 'Faturanı buraya bırak', maxFiles: 2, password: 'kutu' });
      await page.goto(box.body.url);
      expect(await page.textContent('h1')).toBe('Fatura gönder');
      expect(await page.textContent('main')).toContain('Faturanı buraya bırak');
      const send = async (password: string) => {
        await page.setInputFiles('input[type=file]', { name: 'fatura.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4 fatura') });
        await page.fill('input[name=senderName]', 'Ayşe');
        await page.fill('textarea[name=senderMessage]', 'Kasım faturası');
        await page.fill('input[name=password]', password);
        await submit();
      };
      await send('yanlış');
      expect(await errOf()).toEqual(['Şifre yanlış', 'rgb(229, 99, 95)']);
      await send('kutu');
      expect(await page.textContent('[role=status]')).toBe('Dosyan gönderildi. Teşekkürler!');
      const got = await api<{ fileName: string; senderName: string; senderMessage: string }[]>(s.origin, token, 'GET', `/api/dropbox/${box.body.id}/uploads`);
      expect(got.body.map((u) => [u.fileName, u.senderName, u.senderMessage])).toEqual([['fatura.pdf', 'Ayşe', 'Kasım faturası']]);
      const folders = await api<{ id: number; name: string; parentId: number | null }[]>(s.origin, token, 'GET', '/api/storage/folders/all');
      const inbox = folders.body.find((f) => f.name === 'Fatura gönder' && folders.body.find((p) => p.id === f.parentId)?.name === 'Gelen Kutusu')!;
      const inside = await api<{ items: { name: string }[] }>(s.origin, token, 'GET', `/api/storage/items?folderId=${inbox.id}`);
      expect(inside.body.items.map((i) => i.name)).toEqual(['fatura.pdf']);
      const told = await api<{ items: { type: string; message: string }[] }>(s.origin, token, 'GET', '/api/notifications');
      expect(told.body.items).toContainEqual(expect.objectContaining({ type: 'dropbox_received', message: 'Fatura gönder: fatura.pdf' }));
      // Switched off by its owner, the link no longer takes files.
      await api(s.origin, token, 'POST', `/api/dropbox/${box.body.id}/toggle`, {});
      r = await page.goto(box.body.url);
      expect([r!.status(), await page.textContent('h1'), await page.$$('form')]).toEqual([410, 'Kutu kapalı', []]);
    } finally {
      await b.close();
      await stopped(s.child);
    }
  });

  it('moves a state file it cannot read aside, says so and starts from the seed', async () => {
    // A real state file first, to cut in half.
    const first = tmp('quorin-local-state-');
    const s0 = await service(first);
    await upload(s0.origin, await login(s0.origin, demo.username, demo.password), 'kaybolacak.txt', 'x');
    await stopped(s0.child);
    const whole = readFileSync(path.join(first, 'state.json'));
    const cases: [string, Buffer][] = [
      ['cut in half', whole.subarray(0, Math.floor(whole.length / 2))],
      ['not JSON', Buffer.from('\u0000\u0001 bozuk')],
      ['another format', Buffer.from('{"format":99,"data":{}}')],
      ['no saved state inside', Buffer.from('{"format":1,"data":{"$a":0,"v":[]}}')],
    ];
    for (const [name, bytes] of cases) {
      const state = tmp('quorin-local-state-');
      writeFileSync(path.join(state, 'state.json'), bytes);
      const s = await service(state);
      const aside = readdirSync(state).filter((f) => f.startsWith('state.json.broken-'));
      expect(aside, name).toHaveLength(1);
      expect(readFileSync(path.join(state, aside[0])).equals(bytes), name).toBe(true);
      expect(s.stderr.join('\n'), name).toMatch(new RegExp(`state file .*state\\.json cannot be read .*moved aside to .*${aside[0]}`));
      const names = await rootNames(s.origin, await login(s.origin, demo.username, demo.password));
      expect(names, name).toContain('Belgeler');
      expect(names, name).not.toContain('kaybolacak.txt');
      expect(JSON.parse(readFileSync(path.join(state, 'state.json'), 'utf8')).format, name).toBe(1);
      await stopped(s.child);
    }
  });

  it('tells one story: the shared file of its notification, an assistant that answers the question, network tools on the machine', async () => {
    const s = await service(tmp('quorin-local-state-'));
    try {
      const token = await login(s.origin, demo.username, demo.password);
      type Note = { type: string; message: string };
      const notes = await api<{ items: Note[] }>(s.origin, token, 'GET', '/api/notifications');
      const shared = notes.body.items.find((n) => n.type === 'file_share')!;
      const file = /"([^"]+)"/.exec(shared.message)![1];
      const mine = await api<{ shares: { itemName: string; ownerUsername: string }[] }>(s.origin, token, 'GET', '/api/friend-shares/shared-with-me');
      expect(mine.body.shares.map((x) => [x.ownerUsername, x.itemName])).toContainEqual(['elif', file]);

      const ask = async (message: string) => (await api<{ status: string; message: string }>(s.origin, token, 'POST', '/api/ai/agent', { message })).body;
      const answers = await Promise.all(['Merhaba', 'Senkronizasyon nasıl çalışır?', 'Bir dosyayı nasıl paylaşırım?', 'Yarın hava nasıl?'].map(ask));
      expect(answers.every((a) => a.status === 'done')).toBe(true);
      expect(answers[1].message).toMatch(/Senkronizasyon/);
      expect(answers[2].message).toMatch(/paylaş/);
      expect(new Set(answers.map((a) => a.message)).size).toBe(4);
      // The suggestions of the chat are answered from the demo account's own data.
      const [mail, sync, notesList] = await Promise.all(['Son maillerime bak, önemli bir şey var mı?', 'Senkron cihazlarımı ve son değişiklikleri göster', 'Notlarımı listele'].map(ask));
      expect(mail.message).toMatch(/^Gelen kutunda \d+ mail var/);
      expect(mail.message).toContain('Elif');
      expect(sync.message).toMatch(/Ofis bilgisayarı[\s\S]*Son değişiklikler/);
      expect(notesList.message).toContain('Hoş geldin');
      expect(notesList.message).toMatch(/Wi-Fi şifresi 🔒/);

      const ip = (await (await fetch(s.origin + '/nettools/ip/json/')).json()) as { ip: string };
      expect(ip.ip).toBe('192.0.2.10');
      const dns = (await (await fetch(s.origin + '/nettools/doh/dns-query?name=ornek.test&type=A')).json()) as { Answer: { data: string }[] };
      expect(dns.Answer[0].data).toMatch(/^192\.0\.2\.\d+$/);
    } finally {
      await stopped(s.child);
    }
  });
});

describe('the start script', () => {
  // A stand-in for the application: says it started, then waits.
  const stub = (dir: string) => {
    const f = path.join(dir, 'app.sh');
    writeFileSync(f, '#!/bin/sh\necho "app started $$"\nexec sleep 600\n');
    chmodSync(f, 0o755);
    return f;
  };

  it('refuses a port taken by another program, naming it and how to pick another, and starts no application', async () => {
    const other = http.createServer((_q, r) => r.end('başka bir program'));
    await new Promise<void>((r) => other.listen(0, '127.0.0.1', () => r()));
    const port = (other.address() as { port: number }).port;
    const dir = tmp('quorin-run-');
    const run = new Run(buildFor(`http://127.0.0.1:${port}`), runEnv(path.join(dir, 'home'), { QUORIN_RUN_APP: stub(dir) }));
    const code = await run.ended();
    other.close();
    expect(code).not.toBe(0);
    expect(run.err.join('\n')).toContain(`port ${port}`);
    expect(run.err.join('\n')).toContain('make run LOCAL_PORT=');
    expect(run.out.join('\n')).not.toContain('app started');
    expect(existsSync(stateDir(path.join(dir, 'home')))).toBe(false);
  });

  it('stops at once on a voice port another program holds, naming the port, and starts no application', async () => {
    const other = dgram.createSocket('udp4');
    await new Promise<void>((r) => other.bind(0, '127.0.0.1', () => r()));
    const taken = other.address().port;
    try {
      // the service alone, as the tests start it
      await expect(spawnService(['--test', '--port', '0', '--udp-port', String(taken)], { echo: false })).rejects.toThrow(`127.0.0.1:${taken}`);
      // and through the start script
      const dir = tmp('quorin-run-');
      const run = new Run(buildFor(`http://127.0.0.1:${await freePort()}`), runEnv(path.join(dir, 'home'), { QUORIN_RUN_APP: stub(dir), QUORIN_VOICE_PORT: String(taken) }));
      expect(await run.ended()).not.toBe(0);
      expect(run.err.join('\n')).toContain(`127.0.0.1:${taken}`);
      expect(run.out.join('\n')).not.toContain('app started');
    } finally {
      other.close();
    }
  });

  it.skipIf(!existsSync('/usr/bin/dbus-daemon') || !existsSync('/usr/bin/gdbus'))(
    'with a window already open, says so and keeps the service it started while that window lives',
    async () => {
      const dir = tmp('quorin-run-');
      // A session bus of its own, and on it the open window: a process that
      // holds the application's single-instance name.
      const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
      const address = await new Promise<string>((r) => createInterface({ input: bus.stdout! }).once('line', r));
      const owner = `from gi.repository import Gio, GLib
loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, 'com.quorin.talvex', Gio.BusNameOwnerFlags.NONE, None, lambda *a: print('owned', flush=True), lambda *a: loop.quit())
loop.run()`;
      const window = spawn('/usr/bin/python3', ['-c', owner], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, stdio: ['ignore', 'pipe', 'inherit'] });
      try {
        await new Promise<string>((r) => createInterface({ input: window.stdout! }).once('line', r));
        // The new start hands over to it and ends at once.
        const handsOver = path.join(dir, 'app.sh');
        writeFileSync(handsOver, '#!/bin/sh\necho "app started $$"\n');
        chmodSync(handsOver, 0o755);
        const origin = `http://127.0.0.1:${await freePort()}`;
        const run = new Run(buildFor(origin), runEnv(path.join(dir, 'home'), { QUORIN_RUN_APP: handsOver, DBUS_SESSION_BUS_ADDRESS: address }));
        await run.lines((o) => o.some((l) => l.startsWith('app started')), 'the start that hands over');
        await until(() => run.err.some((l) => l.includes('stays up until that window is closed')), 'the script saying it waits');
        expect(run.err.join('\n')).toContain(`a Quorin Talvex window is already open (pid ${window.pid})`);
        expect((await fetch(origin + '/__service', { signal: AbortSignal.timeout(30_000) })).status).toBe(200);
        // The window closes: the script stops its service and ends.
        window.kill('SIGTERM');
        expect(await run.ended()).toBe(0);
        await expect(fetch(origin + '/__service', { signal: AbortSignal.timeout(30_000) })).rejects.toThrow('fetch failed');
      } finally {
        window.kill('SIGKILL');
        bus.kill('SIGKILL');
      }
    },
  );

  it('prints the service and the demo account, reuses a running service, and stops its own service and application on SIGTERM', async () => {
    const port = await freePort();
    const origin = `http://127.0.0.1:${port}`;
    const dir = tmp('quorin-run-');
    const env = runEnv(path.join(dir, 'home'), { QUORIN_RUN_APP: stub(dir) });
    const build = buildFor(origin);
    const first = new Run(build, env);
    await first.lines((o) => o.some((l) => l.startsWith('app started')), 'first application');
    expect(first.out.slice(0, 2)).toEqual([`local service: ${origin}`, `demo account: ${demo.username} ${demo.password}`]);
    const appPid = Number(first.out.find((l) => l.startsWith('app started'))!.split(' ')[2]);
    const token = await login(origin, demo.username, demo.password);
    await upload(origin, token, 'birinci-çalıştırma.txt', 'kalsın');

    const second = new Run(build, env);
    await second.lines((o) => o.some((l) => l.startsWith('app started')), 'second application');
    expect(second.out.slice(0, 2)).toEqual(first.out.slice(0, 2));
    await second.stop();
    expect((await fetch(origin + '/__service', { signal: AbortSignal.timeout(30_000) })).status).toBe(200);

    // RESET=1 is refused while another run uses the service.
    const reset = new Run(build, { ...env, RESET: '1' });
    expect(await reset.ended()).not.toBe(0);
    expect(reset.out.join('\n')).not.toContain('app started');

    await first.stop();
    const alive = (pid: number) => {
      try {
        process.kill(pid, 0);
        return true;
      } catch {
        return false;
      }
    };
    expect(alive(appPid)).toBe(false);
    await expect(fetch(origin + '/__service', { signal: AbortSignal.timeout(30_000) })).rejects.toThrow('fetch failed');
    expect(existsSync(path.join(stateDir(env.HOME), 'state.json'))).toBe(true);

    // Started again, the upload is there; with RESET=1 only the seed is.
    for (const [extra, kept] of [[{}, true], [{ RESET: '1' }, false]] as const) {
      const again = new Run(build, { ...env, ...extra });
      await again.lines((o) => o.some((l) => l.startsWith('app started')), 'application again');
      const names = await rootNames(origin, await login(origin, demo.username, demo.password));
      expect(names.includes('birinci-çalıştırma.txt'), JSON.stringify(extra)).toBe(kept);
      expect(names).toEqual(expect.arrayContaining(['Belgeler', 'Fotoğraflar', 'Proje', 'alisveris.txt']));
      await again.stop();
    }
  });
});
