// Page benchmarks in headless Chromium, on the interface's own modules served by
// Vite's dev server (so single functions and components can be mounted alone):
//   1. the SQL page's INSERT export builder over 100,000 rows x 10 columns;
//      optionally a whole-table CSV export from PostgreSQL through db_table_csv
//      (quorin-cmd), against psql \copy, as a ratio;
//   2. the Redis page's key tree for 3,500 keys, and its render;
//   3. the SSH page's terminal ingest: ssh://output events of 16 KiB against the
//      terminal widget's own write in 1 MiB pieces;
//   4. the sync page's folder listing (children) of 5,000 nodes: mapping and
//      sorting with the shared Turkish collator, against a per-comparison
//      localeCompare, and the render of those rows in SyncTree;
//   5. long lists drawn by window (lists): the archive page's listing of a
//      ZIP of 65,535 entries, the SFTP panel's folder of 10,000 and the
//      storage page's folder of 10,000 files, from the answer until the
//      first entry is painted (the archive's count too), and a click answered
//      (painted) once they are.
// Run through bench/ui/run.sh [export|postgres|keytree|terminal|children|lists ...]. Not part of make test.
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { mkdtempSync, rmSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { fileURLToPath, pathToFileURL } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const UI = path.join(ROOT, 'ui');
const fromUi = createRequire(path.join(UI, 'package.json'));
const fromE2e = createRequire(path.join(ROOT, 'tests/e2e/package.json'));
const { createServer } = await import(pathToFileURL(fromUi.resolve('vite')).href);
const { chromium } = fromE2e('playwright-core');

const ONLY = process.argv.slice(2);
const ENTRY = '/bench-entry.ts';
// One module the page imports: bare specifiers resolve from the interface's root.
const entryPlugin = {
  name: 'bench-entry',
  resolveId: (id) => (id === ENTRY ? ENTRY : null),
  load: (id) =>
    id === ENTRY
      ? `export { createApp, h, nextTick } from 'vue';
         export { createPinia } from 'pinia';
         export { sqlOf } from '/src/database/db.ts';
         export { buildKeyTree } from '/src/redis/redis.ts';
         export { default as RedisKeyTree } from '/src/redis/RedisKeyTree.vue';
         export { default as SshPane } from '/src/ssh/SshPane.vue';
         export { apiClient } from '/src/session/api.ts';
         export { mapNode, sortNodes, syncApi } from '/src/sync/facade.ts';
         export { default as SyncTree } from '/src/sync/SyncTree.vue';
         export { default as ArchiveView } from '/src/tools/ArchiveView.vue';
         export { default as SftpPanel } from '/src/ssh/SftpPanel.vue';
         export { default as StorageView } from '/src/storage/StorageView.vue';
         export { useAuthStore } from '/src/session/auth.ts';
         export { createMemoryHistory, createRouter } from 'vue-router';`
      : null,
};

// The pending command answer that /__answer serves (set by a benchmark).
let answer = null;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(1)} ms`;

async function main() {
  const vite = await createServer({
    root: UI,
    configFile: path.join(UI, 'vite.config.ts'),
    logLevel: 'warn',
    appType: 'custom',
    plugins: [entryPlugin],
    server: { middlewareMode: true, hmr: false },
  });
  const server = http.createServer((req, res) => {
    if (req.url === '/') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end('<!doctype html><html><body><div id="app" style="width:1000px;height:700px"></div></body></html>');
      return;
    }
    if (req.url === '/__answer' && answer) {
      // a command's answer as the shell's bridge returns it: the response body
      answer().then((text) => {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(text);
      });
      return;
    }
    vite.middlewares(req, res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}`;
  const profile = mkdtempSync(path.join(os.tmpdir(), 'quorin-bench-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--js-flags=--expose-gc', '--enable-precise-memory-info'],
    viewport: { width: 1280, height: 800 },
  });
  // Loopback only.
  await context.route((u) => !['127.0.0.1', 'localhost'].includes(u.hostname) && u.protocol.startsWith('http'), (r) => r.abort());
  // The shell's bridge, reduced to what the SSH pane calls: invoke answers, and
  // events arrive as JSON texts parsed here, as the shell delivers them.
  await context.addInitScript(() => {
    const handlers = new Map();
    const calls = [];
    window.__bench = { handlers, calls };
    window.__QUORIN_INTERNALS__ = {
      invoke: async (cmd, args) => {
        calls.push({ cmd, args });
        // a benchmark may answer commands of its own
        return window.__bench.answer ? window.__bench.answer(cmd, args) : null;
      },
      listen: async (event, handler) => {
        if (!handlers.has(event)) handlers.set(event, new Set());
        handlers.get(event).add(handler);
        return () => handlers.get(event).delete(handler);
      },
    };
  });
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('page error:', e.message));
  await page.goto(base + '/');
  await page.evaluate(async (entry) => {
    window.__m = await import(entry);
  }, ENTRY);

  try {
    const want = (name) => !ONLY.length || ONLY.includes(name);
    if (want('export')) await exportBench(page);
    if (want('postgres')) await pgExport(page);
    if (want('keytree')) await keyTreeBench(page);
    if (want('terminal')) await terminalBench(page);
    if (want('children')) await childrenBench(page);
    if (want('lists')) await listsBench(page);
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
    server.close();
    await vite.close();
  }
}

async function exportBench(page) {
  const r = await page.evaluate(() => {
    const { sqlOf } = window.__m;
    const columns = ['id', 'name', 'note', 'price', 'qty', 'flag', 'created', 'meta', 'empty', 'tags'];
    const rows = [];
    for (let i = 0; i < 100_000; i++) {
      rows.push({
        id: i,
        name: `name "${i}", quoted`,
        note: i % 3 ? `line one\nline two ${i}` : 'plain',
        price: i * 1.25,
        qty: i % 1000,
        flag: i % 2 === 0,
        created: '2026-12-15 10:00:00+03',
        meta: { k: i, tags: ['a', 'b'], s: 'it\'s "x"' },
        empty: null,
        tags: [i, i + 1],
      });
    }
    const heap = () => performance.memory.usedJSHeapSize;
    const run = (f) => {
      gc();
      const h0 = heap();
      const t0 = performance.now();
      const out = f();
      const ms = performance.now() - t0;
      const grew = heap() - h0;
      return { ms, grew, len: out.length };
    };
    const times = (f) => {
      const all = [];
      for (let i = 0; i < 5; i++) all.push(run(f));
      all.sort((a, b) => a.ms - b.ms);
      return all[2];
    };
    return {
      pg: times(() => sqlOf('pg', 'public', 'bench', columns, rows)),
      mysql: times(() => sqlOf('mysql', 'app', 'bench', columns, rows)),
    };
  });
  const mb = (b) => `${(b / 1048576).toFixed(1)} MiB`;
  console.log('export builders, 100,000 rows x 10 columns (median of 5; target < 500 ms each):');
  for (const [k, v] of Object.entries(r))
    console.log(`  ${k.padEnd(5)} ${fmt(v.ms).padStart(10)}  output ${mb(v.len)}  heap growth with the output held ${mb(v.grew)}  ${v.ms < 500 ? 'ok' : 'MISSED'}`);
}

// Whole-table CSV through a stand-in for the bridge: db_table_csv in quorin-cmd,
// its answer relayed by Node and fetched by the page as a response body, and the
// CSV text parsed out of it. The relay is not the product's: Chromium's fetch of a
// 13 MiB body over loopback alone takes about twice psql's whole export, so
// make bench measures the export in the real window instead (window.ts).
async function pgExport(page) {
  const env = process.env;
  const cmd = env.QUORIN_CMD || path.join(env.QUORIN_BUILD_DIR || path.join(ROOT, 'build'), 'quorin-cmd');
  if (!env.QUORIN_TEST_PG_PORT) {
    console.log('postgres export: skipped (no test server; run through bench/ui/run.sh)');
    return;
  }
  const psql = ['-X', '-q', '-h', env.QUORIN_TEST_PG_HOST, '-p', env.QUORIN_TEST_PG_PORT, '-U', env.QUORIN_TEST_PG_USER, '-d', env.QUORIN_TEST_PG_DATABASE];
  const penv = { ...env, PGPASSWORD: env.QUORIN_TEST_PG_PASSWORD };
  execFileSync('psql', [...psql, '-c',
    `SET client_min_messages = warning; DROP TABLE IF EXISTS bench_export; CREATE TABLE bench_export AS SELECT g AS id, 'name "' || g || '", quoted' AS name,
     E'line one\\nline ' || g AS note, g * 1.25 AS price, g % 1000 AS qty, g % 2 = 0 AS flag, now() AS created,
     jsonb_build_object('k', g) AS meta, NULL::text AS empty, ARRAY[g, g + 1] AS tags FROM generate_series(1, 100000) g`], { env: penv });
  let t0 = performance.now();
  execFileSync('bash', ['-c', 'psql "$@" -c "\\copy bench_export to stdout csv" > /dev/null', 'psql', ...psql], { env: penv });
  const psqlMs = performance.now() - t0;

  const home = mkdtempSync(path.join(os.tmpdir(), 'quorin-bench-home-'));
  const child = spawn(cmd, [], { stdio: ['pipe', 'pipe', 'inherit'], env: { ...env, HOME: home, XDG_DATA_HOME: path.join(home, 'd'), XDG_CACHE_HOME: path.join(home, 'c') } });
  const lines = createInterface({ input: child.stdout });
  const waiting = new Map();
  lines.on('line', (l) => {
    const id = Number(/"id":(\d+)/.exec(l)?.[1]);
    waiting.get(id)?.(l);
  });
  const call = (id, c, args) =>
    new Promise((resolve) => {
      waiting.set(id, resolve);
      child.stdin.write(JSON.stringify({ id, cmd: c, args }) + '\n');
    });
  try {
    const c = JSON.parse(await call(1, 'db_connect', { sessionId: 'b', host: env.QUORIN_TEST_PG_HOST, port: Number(env.QUORIN_TEST_PG_PORT), database: env.QUORIN_TEST_PG_DATABASE, username: env.QUORIN_TEST_PG_USER, password: env.QUORIN_TEST_PG_PASSWORD }));
    if (!c.ok) throw new Error(c.error);
    answer = () => call(2, 'db_table_csv', { sessionId: 'b', schema: 'public', table: 'bench_export' });
    const { pageMs, bytes, parts } = await page.evaluate(async () => {
      const t0 = performance.now();
      const text = await (await fetch('/__answer')).text();
      const t1 = performance.now();
      const a = JSON.parse(text);
      if (!a.ok) throw new Error(a.error);
      const t2 = performance.now();
      return { pageMs: t2 - t0, bytes: a.result.length, parts: [t1 - t0, t2 - t1] };
    });
    answer = null;
    console.log(`postgres whole-table CSV, 100,000 x 10: through the page ${fmt(pageMs)} (${(bytes / 1048576).toFixed(1)} MiB), psql \\copy ${fmt(psqlMs)}, ratio ${(pageMs / psqlMs).toFixed(2)} (answer ${fmt(parts[0])}, parse ${fmt(parts[1])})`);
  } finally {
    child.stdin.end();
    await new Promise((r) => child.once('exit', r));
    rmSync(home, { recursive: true, force: true });
  }
}

async function keyTreeBench(page) {
  const r = await page.evaluate(async () => {
    const { buildKeyTree, createApp, h, nextTick, RedisKeyTree } = window.__m;
    const keys = [];
    for (let i = 0; i < 1000; i++) keys.push(`user:${i}:profile`);
    for (let i = 0; i < 1000; i++) keys.push(`session:${(i * 2654435761 >>> 0).toString(16)}`);
    for (let i = 0; i < 500; i++) keys.push(`cache:page:${i % 50}:v${i}`);
    for (let i = 0; i < 500; i++) keys.push(`a::b${i}`);
    for (let i = 0; i < 300; i++) keys.push(`queue:${i % 10}:${i}:job:${i}`);
    for (let i = 0; i < 200; i++) keys.push(`plain${i}`);
    keys.sort();
    const builds = [];
    for (let i = 0; i < 20; i++) {
      const t0 = performance.now();
      buildKeyTree(keys);
      builds.push(performance.now() - t0);
    }
    builds.sort((a, b) => a - b);
    const nodes = buildKeyTree(keys);
    const el = document.getElementById('app');
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    let t0 = performance.now();
    const app = createApp({ render: () => h(RedisKeyTree, { nodes, selected: null, types: {} }) });
    app.mount(el);
    await nextTick();
    await frame();
    const top = performance.now() - t0;
    const folder = el.querySelector('[data-test="tree-folder"][data-name="session"]');
    t0 = performance.now();
    folder.click();
    await nextTick();
    await frame();
    const open = performance.now() - t0;
    const leaves = el.querySelectorAll('[data-test="tree-leaf"]').length;
    app.unmount();
    return { median: builds[10], top, open, leaves, keys: keys.length, topLevel: nodes.length };
  });
  console.log(`key tree, ${r.keys} keys: build median of 20 ${fmt(r.median)} (target < 50 ms) ${r.median < 50 ? 'ok' : 'MISSED'}`);
  console.log(`  render top level (${r.topLevel} rows) ${fmt(r.top)}; open a folder of ${r.leaves} leaves ${fmt(r.open)}`);
}

async function terminalBench(page) {
  const r = await page.evaluate(async () => {
    const { createApp, createPinia, h, nextTick, SshPane } = window.__m;
    const TOTAL = 32 * 1024 * 1024;
    // coloured text lines
    const enc = new TextEncoder();
    const parts = [];
    let size = 0;
    for (let i = 0; size < TOTAL; i++) {
      const b = enc.encode(`\x1b[3${i % 8}m${String(i).padStart(8, '0')}\x1b[0m drwxr-xr-x  2 user group 4096 Dec 15 10:00 \x1b[1;34mfolder-${i}\x1b[0m\r\n`);
      parts.push(b);
      size += b.length;
    }
    const all = new Uint8Array(TOTAL);
    let off = 0;
    for (const p of parts) {
      const n = Math.min(p.length, TOTAL - off);
      all.set(p.subarray(0, n), off);
      off += n;
      if (off === TOTAL) break;
    }
    const el = document.getElementById('app');
    const mount = async () => {
      const app = createApp({ render: () => h(SshPane, { paneId: 'p', active: true, conn: { host: '127.0.0.1', port: 22, username: 'u', password: 'p' } }) });
      app.use(createPinia());
      const vm = app.mount(el);
      for (let i = 0; i < 100 && !window.__bench.calls.some((c) => c.cmd === 'ssh_connect'); i++) await new Promise((r) => setTimeout(r, 10));
      await nextTick();
      const paneVm = vm.$.subTree.component;
      const term = paneVm.setupState.term;
      const sessionId = window.__bench.calls.find((c) => c.cmd === 'ssh_connect').args.sessionId;
      return { app, term, sessionId };
    };
    const written = (term, data) => new Promise((r) => term.write(data, r));

    // the widget's own write, 1 MiB pieces, each awaited
    let m = await mount();
    await written(m.term, 'warm-up\r\n');
    let t0 = performance.now();
    for (let o = 0; o < TOTAL; o += 1048576) await written(m.term, all.subarray(o, o + 1048576));
    const directMs = performance.now() - t0;
    m.app.unmount();
    window.__bench.calls.length = 0;

    // the same bytes as the native side sends them: ssh://output payloads of
    // 16 KiB JSON byte arrays, handed to the pane's listener
    const deliver = async (perTask) => {
      m = await mount();
      await written(m.term, 'warm-up\r\n');
      // parsed before the clock starts: reading the event text is the bridge's work
      const texts = [];
      for (let o = 0; o < TOTAL; o += 16384)
        texts.push(JSON.parse(JSON.stringify({ event: 'ssh://output', id: 0, payload: { session_id: m.sessionId, data: Array.from(all.subarray(o, o + 16384)) } })));
      const handlers = [...window.__bench.handlers.get('ssh://output')];
      const one = (i) => {
        for (const hd of handlers) hd(texts[i]);
      };
      const t0 = performance.now();
      if (perTask) {
        // one delivery per task, as the shell evaluates one script per event
        const ch = new MessageChannel();
        await new Promise((done) => {
          let i = 0;
          ch.port1.onmessage = () => {
            one(i++);
            if (i < texts.length) ch.port2.postMessage(0);
            else done();
          };
          ch.port2.postMessage(0);
        });
      } else {
        for (let i = 0; i < texts.length; i++) one(i);
      }
      await written(m.term, '');
      const ms = performance.now() - t0;
      m.app.unmount();
      window.__bench.calls.length = 0;
      return { ms, events: texts.length };
    };
    const burst = await deliver(false);
    const perTask = await deliver(true);
    return { directMs, eventsMs: burst.ms, perTaskMs: perTask.ms, mib: TOTAL / 1048576, events: burst.events };
  });
  const direct = r.mib / (r.directMs / 1000);
  const events = r.mib / (r.eventsMs / 1000);
  const ratio = events / direct;
  console.log(`terminal ingest, ${r.mib} MiB: events of 16 KiB (${r.events}) ${events.toFixed(1)} MiB/s, widget write of 1 MiB pieces ${direct.toFixed(1)} MiB/s, ratio ${ratio.toFixed(2)} (target >= 0.8) ${ratio >= 0.8 ? 'ok' : 'MISSED'}`);
  console.log(`  one event per task: ${(r.mib / (r.perTaskMs / 1000)).toFixed(1)} MiB/s (no target: each task waits for the frame the terminal asked for)`);
}

// The service's listing of one folder as /api/sync/nodes answers it: 5,000
// entries, a fifth of them folders, with Turkish names in a shuffled order.
async function childrenBench(page) {
  const r = await page.evaluate(async () => {
    const { apiClient, createApp, createPinia, h, mapNode, nextTick, sortNodes, syncApi, SyncTree } = window.__m;
    const words = ['çalışma', 'Çizim', 'ılık', 'Işık', 'iğne', 'İstanbul', 'öğrenci', 'Özet', 'şube', 'Şirket', 'ümit', 'Ürün',
      'ağaç', 'Gökyüzü', 'rapor', 'Zafer', 'belge', 'Cetvel', 'dosya', 'Hesap'];
    const exts = ['pdf', 'txt', 'md', 'png', 'jpg', 'docx', 'xlsx', 'zip', 'mp3', 'csv', ''];
    let seed = 12345;
    const rnd = (n) => ((seed = (seed * 1103515245 + 12345) >>> 0) % n);
    const raw = [];
    for (let i = 0; i < 5000; i++) {
      const folder = i % 5 === 0;
      const ext = exts[rnd(exts.length)];
      const name = `${words[rnd(words.length)]} ${words[rnd(words.length)]} ${i}` + (folder || !ext ? '' : '.' + ext);
      raw.push({
        id: 1000 + i, deviceId: 7, path: 'Belgeler/Arşiv/' + name, name, kind: folder ? 'dir' : 'file', size: rnd(1 << 24),
        hash: folder ? null : 'h' + i, versionId: folder ? null : 5000 + i, versionNo: 1 + rnd(5),
        updatedAt: '2026-12-15T10:00:00Z', hasConflict: rnd(100) === 0,
      });
    }
    for (let i = raw.length - 1; i > 0; i--) {
      const j = rnd(i + 1);
      [raw[i], raw[j]] = [raw[j], raw[i]];
    }
    const cfg = { deviceId: 1, deviceKey: 'k', slug: 'a', name: 'A', mirrorRoot: null, roots: [], lastSeq: 0, paused: false,
      mirrors: [{ sourceDeviceId: 7, sourcePath: 'Belgeler/Arşiv/ılık', enabled: true }] };
    const present = new Set(raw.filter((n, i) => n.kind === 'file' && i % 3 === 0).map((n) => n.path));

    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const times = (f) => {
      const all = [];
      for (let i = 0; i < 20; i++) {
        const t0 = performance.now();
        f();
        all.push(performance.now() - t0);
      }
      return median(all);
    };
    const mapped = (n) => mapNode({ deviceId: '7', ...n }, '7:Belgeler', null, cfg, present.has(n.path));
    // the page's way: one shared collator
    const shared = times(() => sortNodes(raw.map(mapped)));
    // the way it must not be: localeCompare with the locale on every comparison
    const perCall = times(() =>
      raw.map(mapped).sort((a, b) => (a.type === b.type ? a.name.localeCompare(b.name, 'tr') : a.type === 'folder' ? -1 : 1)));
    const sorted = sortNodes(raw.map(mapped));
    const order = sorted.slice(0, 3).map((n) => n.name).concat(sorted.slice(1000, 1003).map((n) => n.name));

    // the whole call with the service's answer and the native answers served in the page
    apiClient.get = async () => ({ ok: true, status: 200, data: raw });
    window.__bench.answer = (cmd, args) =>
      cmd === 'sync_config' ? cfg : cmd === 'sync_local_path' ? (present.has(args.path) ? '/home/u/' + args.path : null) : null;
    const whole = [];
    for (let i = 0; i < 20; i++) {
      const t0 = performance.now();
      await syncApi.children('7:Belgeler', null, { deviceId: '7', path: 'Belgeler/Arşiv' });
      whole.push(performance.now() - t0);
    }

    // SyncTree: mount until its first rows (those in view) are in the document
    // and painted; the median of 11 fresh mounts, with when the listing was in
    // the tree's hands (service answer, mapping, sorting, the first look-ups)
    // and when its rows were in the document, to say where the time goes.
    const el = document.getElementById('app');
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const listing = syncApi.children;
    let listed = 0;
    syncApi.children = async (...a) => {
      const list = await listing(...a);
      listed = performance.now();
      return list;
    };
    const mounts = [];
    const lists = [];
    const inDoc = [];
    let rows = 0;
    for (let i = 0; i < 11; i++) {
      const t0 = performance.now();
      const app = createApp({ render: () => h(SyncTree, { rootId: '7:Belgeler', canMirror: true, deviceId: '7', path: 'Belgeler/Arşiv' }) });
      app.use(createPinia());
      app.mount(el);
      while (!el.querySelector('[data-state]')) {
        await nextTick();
        await new Promise((r) => setTimeout(r, 0));
        if (performance.now() - t0 > 60_000) break;
      }
      inDoc.push(performance.now() - t0);
      lists.push(listed - t0);
      await frame();
      mounts.push(performance.now() - t0);
      rows = el.querySelectorAll('[data-state]').length;
      app.unmount();
      await frame();
    }
    const render = median(mounts);
    syncApi.children = listing;
    window.__bench.answer = null;
    window.__bench.calls.length = 0;
    return { shared, perCall, whole: median(whole), render, rows, order, nodes: raw.length, listed: median(lists), inDoc: median(inDoc), range: [Math.min(...mounts), Math.max(...mounts)] };
  });
  const TARGET = 100;
  console.log(`children, ${r.nodes} nodes: map and sort with the shared Turkish collator, median of 20 ${fmt(r.shared)} (target < ${TARGET} ms, ratio ${(r.shared / TARGET).toFixed(2)} of the target) ${r.shared < TARGET ? 'ok' : 'MISSED'}`);
  console.log(`  localeCompare per comparison ${fmt(r.perCall)} (${(r.perCall / r.shared).toFixed(1)}x the shared collator)`);
  console.log(`  whole children call (listing and one sync_local_path per file answered in the page) median ${fmt(r.whole)}`);
  console.log(`  SyncTree render of ${r.nodes} nodes (${r.rows} rows in the document) ${fmt(r.render)} (target < ${TARGET} ms) ${r.render < TARGET ? 'ok' : 'MISSED'}`);
  console.log(`    medians: listing in hand ${fmt(r.listed)}, rows in the document ${fmt(r.inDoc)}, painted ${fmt(r.render)} (range ${fmt(r.range[0])} - ${fmt(r.range[1])}, load ${os.loadavg()[0].toFixed(1)})`);
  console.log(`  first names: ${r.order.slice(0, 3).join(' | ')}; from row 1000: ${r.order.slice(3).join(' | ')}`);
}

async function listsBench(page) {
  const r = await page.evaluate(async () => {
    const { ArchiveView, SftpPanel, StorageView, apiClient, createApp, createMemoryHistory, createPinia, createRouter, h, useAuthStore } = window.__m;
    const el = document.getElementById('app');
    const frame = () => new Promise((res) => requestAnimationFrame(() => setTimeout(res, 0)));
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const zip = Array.from({ length: 65535 }, (_, i) => ({ name: `klasör/dosya-${String(i).padStart(5, '0')}.txt`, size: 100 + i, isDir: false }));
    const folder = Array.from({ length: 10000 }, (_, i) => ({ name: `dosya-${String(i).padStart(5, '0')}.txt`, is_dir: i % 10 === 0, size: 100 + i }));
    // Mounts `view`, sets what the page asks going; from the answer `listed` until `shown` holds, painted; then a click.
    const files = Array.from({ length: 10000 }, (_, i) => ({ type: 'file', id: i + 1, fileId: i + 1, name: `dosya-${String(i).padStart(5, '0')}.txt`, size: 100 + i }));
    const get = apiClient.get;
    let answered = 0;
    const once = async (view, props, start, answers, listed, shown, clickOn) => {
      answered = 0;
      window.__bench.answer = (cmd) => {
        if (cmd === listed) answered = performance.now();
        return answers[cmd] ?? null;
      };
      const app = createApp({ render: () => h(view, props) });
      const pinia = createPinia();
      app.use(pinia);
      app.use(createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { render: () => null } }] }));
      useAuthStore(pinia).token = 'bench';
      app.mount(el);
      await frame();
      if (start) el.querySelector(start).click();
      const t0 = performance.now();
      while (!(answered && shown(el))) {
        await new Promise((res) => setTimeout(res, 0));
        if (performance.now() - t0 > 60_000) throw new Error(listed + ': not shown');
      }
      await frame();
      const ms = performance.now() - answered;
      const drawn = el.querySelectorAll('[data-test=entry], [data-test=sftp-entry], [data-test=tile]').length;
      const c0 = performance.now();
      el.querySelector(clickOn).click();
      await frame();
      const click = performance.now() - c0;
      app.unmount();
      await frame();
      return { ms, click, drawn };
    };
    const runs = async (...a) => {
      const all = [];
      for (let i = 0; i < 7; i++) all.push(await once(...a));
      return { ms: median(all.map((x) => x.ms)), click: median(all.map((x) => x.click)), drawn: all[0].drawn };
    };
    const archive = await runs(ArchiveView, {}, '[data-test=choose-archive]', { 'plugin:dialog|open': '/ev/buyuk.zip', archive_list: zip }, 'archive_list',
      (e) => e.querySelector('[data-test=archive-name]')?.textContent.includes('65535 öğe') && e.querySelector('[data-test=entry]'), '[data-tab=create]');
    const conn = { host: 'h', port: 22, username: 'u', password: 'p' };
    const sftp = await runs(SftpPanel, { conn, color: '#888', syncPath: '/ev', locked: false }, null, { sftp_realpath: '/ev', sftp_list: folder }, 'sftp_list',
      (e) => e.querySelector('[data-test=sftp-entry]'), '[data-test=sftp-up]');
    // the service's listing answered in the page, as the fake service would send it
    apiClient.get = async (url) => {
      if (url.startsWith('/storage/items')) {
        answered = performance.now();
        return { ok: true, status: 200, data: { items: files, breadcrumb: [] } };
      }
      return { ok: true, status: 200, data: url.startsWith('/storage/quota') ? null : [] };
    };
    const storage = await runs(StorageView, {}, null, {}, '(service)', (e) => e.querySelector('[data-test=tile]'), '[data-test=tile]');
    apiClient.get = get;
    window.__bench.answer = null;
    window.__bench.calls.length = 0;
    return { archive, sftp, storage };
  });
  const TARGET = 300;
  for (const [what, x] of [['archive page, a ZIP of 65,535 entries', r.archive], ['SFTP panel, a folder of 10,000 entries', r.sftp],
    ['storage page, a folder of 10,000 files', r.storage]]) {
    console.log(`list ${what}: shown ${fmt(x.ms)} after its answer (median of 7, ${x.drawn} entries drawn; target < ${TARGET} ms) ${x.ms < TARGET ? 'ok' : 'MISSED'}, ` +
      `a click then painted in ${fmt(x.click)} (target < 100 ms) ${x.click < 100 ? 'ok' : 'MISSED'}; load ${os.loadavg()[0].toFixed(1)}`);
  }
}

await main();
