// A big Redis value opened in the real window's Redis page: the test build of
// the application (tests/e2e/lib/desktop.ts) signed in to a fake service of
// its own, connected to a redis-server on loopback (bench/ui/run.sh starts it
// from tests/servers/redis.sh). Timed from the click on the key in the tree to
// the frame after the value shows (its name, type and first rows), for a
// hash of 10,000 and 100,000 fields and a list, set and sorted set of 10,000,
// beside redis-cli reading the same key in the same rounds (alternated). While
// the 100,000-field hash loads, real clicks go through the X server every
// 100 ms onto a spot of the top bar that does nothing; the longest wait from a
// click sent to its mousedown in the page is the click delay. Bundled and run
// by bench/ui/run.sh redis-window [rounds]; REDIS_WINDOW_KEYS picks keys.
import { execFileSync, spawn } from 'node:child_process';
import os from 'node:os';

const env = process.env;
const rounds = Number(process.argv[2] || 3);
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const DB = '14';
const PORT = env.QUORIN_TEST_REDIS_PORT as string;
const cli = (args: string[], input?: string) =>
  execFileSync('redis-cli', ['-h', '127.0.0.1', '-p', PORT, '-n', DB, ...args], { encoding: 'utf8', input, maxBuffer: 1 << 30 });

// Keys by name: their type, size and the redis-cli read that is the peer.
const KEYS = [
  { key: 'big:h10k', type: 'hash', n: 10_000, peer: 'hgetall' },
  { key: 'big:h100k', type: 'hash', n: 100_000, peer: 'hgetall' },
  { key: 'big:l10k', type: 'list', n: 10_000, peer: 'lrange' },
  { key: 'big:s10k', type: 'set', n: 10_000, peer: 'smembers' },
  { key: 'big:z10k', type: 'zset', n: 10_000, peer: 'zrange' },
] as const;
// REDIS_WINDOW_KEYS=big:h10k,... times those keys only (the clicks go during the biggest).
const ONLY = (env.REDIS_WINDOW_KEYS || '').split(',').filter(Boolean);
const TIMED = KEYS.filter((k) => !ONLY.length || ONLY.includes(k.key));
const PROBED = TIMED.reduce((a, b) => (b.n > a.n ? b : a));

function fill() {
  cli(['FLUSHDB']);
  cli(['SET', 'big:small', 'x']);
  const lines: string[] = [];
  for (const k of KEYS) {
    for (let i = 0; i < k.n; i += 1000) {
      const words: string[] = [];
      for (let j = i; j < Math.min(k.n, i + 1000); j++) {
        if (k.type === 'hash') words.push(`field:${j}`, `value ${j} of the big hash`);
        else if (k.type === 'zset') words.push(String(j / 4), `member:${j}`);
        else words.push(`element ${j} of the ${k.type}`);
      }
      const cmd = k.type === 'hash' ? 'HSET' : k.type === 'list' ? 'RPUSH' : k.type === 'set' ? 'SADD' : 'ZADD';
      lines.push([cmd, k.key, ...words.map((w) => `"${w}"`)].join(' '));
    }
  }
  cli([], lines.join('\n') + '\n');
  for (const k of KEYS) {
    const len = cli([k.type === 'hash' ? 'HLEN' : k.type === 'list' ? 'LLEN' : k.type === 'set' ? 'SCARD' : 'ZCARD', k.key]).trim();
    if (Number(len) !== k.n) throw new Error(`${k.key} holds ${len}, not ${k.n}`);
  }
}

function peer(k: (typeof KEYS)[number]): number {
  const args = k.peer === 'hgetall' ? ['HGETALL', k.key] : k.peer === 'smembers' ? ['SMEMBERS', k.key] : k.peer === 'lrange' ? ['LRANGE', k.key, '0', '-1'] : ['ZRANGE', k.key, '0', '-1', 'WITHSCORES'];
  const t0 = performance.now();
  execFileSync('bash', ['-c', 'redis-cli "$@" > /dev/null', 'redis-cli', '-h', '127.0.0.1', '-p', PORT, '-n', DB, ...args]);
  return performance.now() - t0;
}

async function main() {
  // One fake service and the interface built for its origin, as the
  // end-to-end suites get them; the harness reads them when it is loaded.
  env.QUORIN_E2E_WORKERS = '1';
  const setup = await import('../../tests/e2e/lib/globalSetup');
  await setup.setup();
  const lane = JSON.parse(env.QUORIN_E2E_LANES as string)[0];
  env.QUORIN_FAKE_SERVICE = lane.service;
  env.QUORIN_FAKE_SERVICE_PORT = String(lane.servicePort);
  env.QUORIN_UI_DIR = lane.uiDir;
  const { Desktop, START, missing, signIn } = await import('../../tests/e2e/lib/desktop');
  const { control, untilMoving } = await import('../../tests/e2e/lib/harness');
  if (missing.length) throw new Error('missing ' + missing.join(', '));
  fill();
  const d = new Desktop();
  await d.start();
  try {
    const app = d.launch([]);
    await untilMoving(async () => (await app.path()) === '/home', app.progress, 'the window showing the home page', START);
    await control('POST', '/account', { username: 'redisbench' });
    await signIn(app, 'redisbench');
    await app.push('/server/redis');
    await app.fill('[data-test=f-host]', '127.0.0.1');
    await app.fill('[data-test=f-port]', PORT);
    await app.fill('[data-test=f-db]', DB);
    await app.click('[data-test=f-connect]');
    await app.click('[data-test=tree-folder][data-name=big]');
    await app.until(`return !!document.querySelector('[data-test=tree-leaf][data-key="big:small"]')`, 'the keys');
    const win = d.focus(app);
    // From the click to the frame after the value shows; beside it the page's
    // longest task meanwhile (the longest gap between ticks of a 5 ms timer).
    const open = (key: string, type: string) =>
      app.run<{ ms: number; task: number; answer: number; parse: number; rows: number; draw: number }>(
        `let task = 0, tick = performance.now(), answered = 0, parsed = 0;
         // the answer's text parsed by the bridge: when it came, and how long its parse took
         // (none for a hash: the times after it are then from the click)
         const parse = JSON.parse;
         JSON.parse = function (t, ...rest) {
           const a = performance.now();
           const v = parse.call(this, t, ...rest);
           if (typeof t === 'string' && t.length > 10000) [answered, parsed] = [a, performance.now()];
           return v;
         };
         const probe = setInterval(() => { const now = performance.now(); task = Math.max(task, now - tick); tick = now; }, 5);
         // when the value's rows are in the page (before their frame is drawn)
         let committed = 0;
         const seen = new MutationObserver(() => { if (!committed && shown()) committed = performance.now(); });
         seen.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
         const t0 = performance.now();
         document.querySelector('[data-test=tree-leaf][data-key="${key}"]').click();
         const shown = () => {
           const v = document.querySelector('[data-test=key-view]');
           if (!v || v.dataset.type !== '${type}' || document.querySelector('[data-test=key-name]')?.textContent !== '${key}') return false;
           return '${type}' === 'string' || !!document.querySelector('[data-test=value-table] tbody [data-test=row-del]');
         };
         await new Promise((resolve) => { const look = () => (shown() ? resolve() : requestAnimationFrame(look)); look(); });
         await new Promise((r) => requestAnimationFrame(r));
         const ms = performance.now() - t0;
         clearInterval(probe);
         seen.disconnect();
         JSON.parse = parse;
         // a hash is read by the page from the answer's text, with no parse of the whole
         if (!answered) answered = parsed = t0;
         return { ms, task, answer: answered - t0, parse: parsed - answered, rows: (committed || performance.now()) - parsed, draw: performance.now() - parsed };`,
        300_000,
      );
    // A spot of the top bar that does nothing, in window coordinates.
    const [x, y] = await app.run<number[]>(
      `const r = document.querySelector('.top__gap').getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]`,
    );
    await app.run(`window.__clicks = []; window.addEventListener('mousedown', () => window.__clicks.push(performance.timeOrigin + performance.now()), true)`);
    // One xdotool reading its commands as they come: a click is sent when it is written.
    const xdo = spawn('xdotool', ['-'], { env: { ...env, DISPLAY: d.env.DISPLAY }, stdio: ['pipe', 'ignore', 'inherit'] });
    // Clicks sent while `busy` runs; the longest wait from one sent to its mousedown.
    const clicking = async (busy: Promise<unknown>) => {
      await app.run(`window.__clicks = []`);
      const sent: number[] = [];
      let done = false;
      void busy.then(
        () => (done = true),
        () => (done = true),
      );
      xdo.stdin!.write(`mousemove --window ${win} ${x} ${y}\n`);
      while (!done) {
        sent.push(Date.now());
        xdo.stdin!.write('click 1\n');
        await new Promise((r) => setTimeout(r, 100));
      }
      await busy;
      const got = await app.until<number[]>(`return window.__clicks.length >= ${sent.length} ? window.__clicks : null`, 'the clicks in the page');
      const waits = sent.map((s, i) => got[i] - s);
      console.error(`clicks waited ${waits.map((w) => w.toFixed(0)).join(' ')} ms`);
      return Math.max(...waits);
    };
    const quiet = await clicking(new Promise((r) => setTimeout(r, 1000)));
    const got: Record<string, { page: number[]; peer: number[] }> = {};
    const delays: number[] = [];
    const tasks: number[] = [];
    // A one-character string: the click, the three reads and the frames, with no value to speak of.
    const floor: number[] = [];
    for (let i = 0; i < rounds; i++) {
      const peerFirst = (i + Number(env.BENCH_ROUND || 0)) % 2 === 0;
      for (const k of TIMED) {
        const g = (got[k.key] ??= { page: [], peer: [] });
        floor.push((await open('big:small', 'string')).ms);
        if (peerFirst) g.peer.push(peer(k));
        if (k === PROBED) {
          let ms = 0;
          delays.push(
            await clicking(
              open(k.key, k.type).then((v) => {
                ms = v.ms;
                tasks.push(v.task);
                console.error(`${k.key}: answer ${v.answer.toFixed(0)} ms after the click, parsed in ${v.parse.toFixed(0)} ms, its rows in the page ${v.rows.toFixed(0)} ms and drawn ${v.draw.toFixed(0)} ms later`);
              }),
            ),
          );
          g.page.push(ms);
        } else {
          const o = await open(k.key, k.type);
          g.page.push(o.ms);
          console.error(`${k.key}: answer ${o.answer.toFixed(0)} ms after the click, parsed in ${o.parse.toFixed(0)} ms, its rows in the page ${o.rows.toFixed(0)} ms and drawn ${o.draw.toFixed(0)} ms later`);
        }
        if (!peerFirst) g.peer.push(peer(k));
        console.error(`round ${i + 1}: ${k.key} ${g.page.at(-1)!.toFixed(0)} ms, redis-cli ${g.peer.at(-1)!.toFixed(0)} ms`);
      }
    }
    const load = os.loadavg()[0].toFixed(1);
    for (const k of TIMED) {
      const g = got[k.key];
      const target = k.n >= 100_000 ? 2000 : 300;
      const m = median(g.page);
      console.log(
        `redis window ${k.type} of ${k.n} (median of ${rounds}): ${m.toFixed(0)} ms (${Math.min(...g.page).toFixed(0)}-${Math.max(...g.page).toFixed(0)}), ` +
          `redis-cli ${k.peer} ${median(g.peer).toFixed(0)} ms; target <= ${target} ms ${m <= target ? 'ok' : 'MISSED'}; load ${load}`,
      );
    }
    xdo.stdin!.end();
    console.log(`redis window floor: a one-character string shown in ${median(floor).toFixed(0)} ms (median of ${floor.length}); load ${load}`);
    const dm = median(delays);
    console.log(
      `redis window click delay while a ${PROBED.type} of ${PROBED.n} loads (median of ${rounds}): ${dm.toFixed(0)} ms (${Math.min(...delays).toFixed(0)}-${Math.max(...delays).toFixed(0)}), ` +
        `on the page at rest ${quiet.toFixed(0)} ms, the page's longest task meanwhile ${median(tasks).toFixed(0)} ms; target <= 100 ms ${dm <= 100 ? 'ok' : 'MISSED'}; load ${load}`,
    );
  } finally {
    await d.stop();
    await setup.teardown();
    cli(['FLUSHDB']);
  }
}

await main();
