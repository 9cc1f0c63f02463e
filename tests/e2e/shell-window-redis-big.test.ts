// A big Redis value in the real desktop window (see lib/desktop.ts) against the
// redis-server of the test rig: a hash of 100,000 fields opened, and the user
// going to another page before it has shown. The page navigated to is the one
// shown; the value lands in the Redis page that was left, drawn a window of
// rows at a time in the window's own layout, each row still edited and
// deleted on the server.
import { execFileSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, Desktop, STALL, START, missing, signIn } from './lib/desktop';
import { control, untilMoving } from './lib/harness';

const E = process.env;
const redis = !!E.QUORIN_TEST_REDIS_PORT;
if (!redis) console.warn('desktop big Redis value suite: QUORIN_TEST_REDIS_PORT unset; skipped');
const DB = '15'; // assistant-real uses 11, shell-window-tools 12, shell-window-writes 13; files run side by side
const cli = (args: string[], input?: string) =>
  execFileSync('redis-cli', ['-h', '127.0.0.1', '-p', E.QUORIN_TEST_REDIS_PORT!, '-n', DB, '--raw', ...args], { encoding: 'utf8', input, maxBuffer: 1 << 28 }).trim();
const N = 100_000;

describe.skipIf(missing.length > 0 || !redis)('a big Redis value in the desktop window', () => {
  let d: Desktop;
  let app: App;

  beforeAll(async () => {
    cli(['FLUSHDB']);
    const lines: string[] = [];
    for (let i = 0; i < N; i += 1000) {
      const words: string[] = [];
      for (let j = i; j < i + 1000; j++) words.push(`f:${j}`, `"value ${j}"`);
      lines.push(['HSET', 'big:hash', ...words].join(' '));
    }
    cli([], lines.join('\n') + '\n');
    cli(['SET', 'big:small', 'x']);
    // fields a parse into an object would put first, in numeric order
    cli(['HSET', 'big:num', '10', 'a', '2', 'b', 'x', 'c', '1', 'd']);
    expect(cli(['HLEN', 'big:hash'])).toBe(String(N));
    d = new Desktop();
    await d.start();
    app = d.launch([]);
    await untilMoving(async () => (await app.path()) === '/home', app.progress, 'the window showing the home page', START);
    await control('POST', '/account', { username: 'buyukdeger' });
    await signIn(app, 'buyukdeger');
  }, START + 2 * 60_000);
  afterAll(async () => {
    await d?.stop();
    if (redis) cli(['FLUSHDB']);
  });

  it('leaving while a 100,000-field hash loads shows the page left for; the hash shows a window of rows on return', async () => {
    await app.push('/server/redis');
    await app.fill('[data-test=f-host]', '127.0.0.1');
    await app.fill('[data-test=f-port]', E.QUORIN_TEST_REDIS_PORT!);
    await app.fill('[data-test=f-db]', DB);
    await app.click('[data-test=f-connect]');
    await app.click('[data-test=tree-folder][data-name=big]');
    await app.until(`return !!document.querySelector('[data-test=tree-leaf][data-key="big:hash"]')`, 'the keys');

    // The key clicked, then at once the storage section of the top bar, as a user would:
    // its code is not loaded yet, so the router waits on it while the value comes.
    await app.run(`document.querySelector('[data-test=tree-leaf][data-key="big:hash"]').click();
      document.querySelector('[data-test=top-bar] [data-section=storage]').click();`);
    // Where the top bar says the user is, the content is that page.
    const at = `const router = document.querySelector('#app').__vue_app__.config.globalProperties.$router;
      return { path: router.currentRoute.value.path, storage: !!document.querySelector('main [data-test=storage]'),
        redis: !!document.querySelector('main [data-test=redis-page]'), section: document.querySelector('.top__sec--on')?.dataset.section };`;
    await app.until(`const s = (() => { ${at} })(); return s.storage ? s : null`, 'the storage page shown');
    expect(await app.run(at)).toEqual({ path: '/storage/files', storage: true, redis: false, section: 'storage' });

    // Back on the Redis page: the value read meanwhile, a window of its rows drawn.
    await app.push('/server/redis');
    const rows = () =>
      app.run<{ count: string | null; drawn: string[]; heights: number[]; last: string | null }>(
        `const box = document.querySelector('[data-test=value-rows]');
         const drawn = [...document.querySelectorAll('[data-test=value-table] tbody tr[aria-rowindex]')];
         return { count: box?.dataset.count ?? null, drawn: drawn.map((r) => r.querySelector('[data-test=field]').textContent),
           heights: drawn.map((r) => r.getBoundingClientRect().height), last: drawn.at(-1)?.getAttribute('aria-rowindex') ?? null };`,
      );
    await app.until(`return document.querySelector('[data-test=key-name]')?.textContent === 'big:hash' && !!document.querySelector('[data-test=field]')`, 'the hash shown');
    const top = await rows();
    expect(top.count).toBe(String(N));
    expect(top.drawn.length).toBeGreaterThan(10);
    expect(top.drawn.length).toBeLessThan(100);
    // every row as high as the window of rows counts it
    expect(new Set(top.heights)).toEqual(new Set([30]));

    // Scrolled to the end: the last rows of the whole value, still a window of them.
    await app.run(`const box = document.querySelector('[data-test=value-rows]'); box.scrollTop = box.scrollHeight;`);
    await app.until(`return document.querySelector('[data-test=value-table] tbody tr[aria-rowindex="${N + 1}"]') ? true : null`, 'the last row drawn');
    const end = await rows();
    expect(end.drawn.length).toBeLessThan(100);
    expect(end.drawn.filter((f) => top.drawn.includes(f))).toEqual([]);
    const field = end.drawn.at(-1)!;
    expect(cli(['HGET', 'big:hash', field])).toBe(`value ${field.slice(2)}`);

    // That row edited and deleted on the server.
    const row = `[...document.querySelectorAll('[data-test=value-table] tbody tr')].find((r) => r.querySelector('[data-test=field]')?.textContent === ${JSON.stringify(field)})`;
    await app.run(`const c = ${row}.querySelector('[data-test=cell]'); c.value = 'yeni'; c.dispatchEvent(new Event('change'));`);
    await untilMoving(() => cli(['HGET', 'big:hash', field]) === 'yeni', app.progress, 'HSET on the server', STALL);
    await app.until(`return document.querySelector('[data-test=flash]')?.textContent === 'Kaydedildi'`, 'saved');
    await app.until(`return ${row}?.querySelector('[data-test=cell]').value === 'yeni' || null`, 'the row read again');
    await app.run(`${row}.querySelector('[data-test=row-del]').click()`);
    await untilMoving(() => cli(['HEXISTS', 'big:hash', field]) === '0', app.progress, 'HDEL on the server', STALL);
    await app.until(`return document.querySelector('[data-test=value-rows]')?.dataset.count === '${N - 1}' || null`, 'the hash read again');
  }, 10 * 60_000);

  it("a hash's fields in the server's order; an edit whose row is scrolled out of sight is saved", async () => {
    const fields = `return [...document.querySelectorAll('[data-test=field]')].map((f) => f.textContent)`;
    await app.click('[data-test=tree-leaf][data-key="big:num"]');
    await app.until(`return document.querySelector('[data-test=key-name]')?.textContent === 'big:num' && !!document.querySelector('[data-test=field]')`, 'the small hash shown');
    expect(await app.run(fields)).toEqual(cli(['HKEYS', 'big:num']).split('\n'));

    await app.click('[data-test=tree-leaf][data-key="big:hash"]');
    await app.until(`return document.querySelector('[data-test=key-name]')?.textContent === 'big:hash' && !!document.querySelector('[data-test=field]')`, 'the hash shown');
    const first = (await app.run<string[]>(fields))[0];
    // typed into a cell, which is not left: the rows are scrolled on
    await app.run(`const c = document.querySelector('[data-test=cell]'); c.focus(); c.value = 'kaydırıldı'; c.dispatchEvent(new Event('input'));
      const box = document.querySelector('[data-test=value-rows]'); box.scrollTop = box.scrollHeight;`);
    await untilMoving(() => cli(['HGET', 'big:hash', first]) === 'kaydırıldı', app.progress, 'the edit saved', STALL);
  }, 10 * 60_000);
});
