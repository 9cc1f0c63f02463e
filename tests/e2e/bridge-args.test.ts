// The Chromium stand-in bridge carries and refuses page arguments exactly as
// the desktop window does (shell-window-writes runs the same cases there):
// reactive state arrives as the JSON of its values, what JSON cannot carry is
// refused with the window's text, and a value the window's postMessage could
// not clone is a failure here too rather than a call that passes.
import { describe, expect, it } from 'vitest';
import { CARRIED, FAILED, REFUSED, storeRoundTrip } from './lib/plainData';
import { quorinCmd, takeMissed } from './lib/bridge';
import { pageSuite, shellPage, type Guarded } from './lib/pages';

let b: Guarded;
const bridge = pageSuite((x) => (b = x));

describe('arguments through the stand-in bridge', () => {
  it('arrive as plain JSON, whole or nested reactive, and are refused where the window refuses them', async () => {
    const x = bridge();
    const page = await shellPage(b, x, '/home', { user: null });
    await page.waitForFunction(() => !!(document.querySelector('#app') as any)?.__vue_app__);
    const run = (body: string) => page.evaluate(`(async () => { ${body} })()`) as Promise<{ got?: unknown; refused?: string }>;
    for (const c of CARRIED) {
      x.calls = [];
      expect(await run(storeRoundTrip(c.args)), c.name).toEqual({ got: c.want });
      // what the native side is handed is that JSON, key for key (the page
      // stores its own settings meanwhile: only the test's key counts)
      const sets = x.callsOf('plugin:store|set').filter((s) => s.args.key === 'v');
      expect(sets.length, c.name).toBe(1);
      expect(JSON.stringify(sets[0].args.value), c.name).toBe(JSON.stringify(c.want));
    }
    for (const c of REFUSED) {
      x.calls = [];
      expect(await run(storeRoundTrip(c.args)), c.name).toEqual({ refused: c.error });
      expect(x.callsOf('plugin:store|set').filter((s) => s.args.key === 'v'), c.name).toEqual([]);
    }
    // What a toJSON hands back is read as well.
    const unclonable = await page.evaluate(async () => {
      try {
        await (window as any).__QUORIN_INTERNALS__.invoke('app_platform', { t: { toJSON: () => () => 1 } });
        return 'answered';
      } catch (e) {
        return String(e);
      }
    });
    expect(unclonable).toBe('argument `args.t` is a function; only plain data can be sent');
    // A raw text arrives as its UTF-8 bytes; headers fetch refuses are refused.
    const text = (headers: string) =>
      page.evaluate(`(async () => { try { await window.__QUORIN_INTERNALS__.invoke('db_result_csv', '["ü"]\\n[]', ${headers}); return 'sent'; } catch (e) { return 'refused'; } })()`);
    x.answer('db_result_csv', 'ü'); // the window's CSV of that body
    x.calls = [];
    expect(await text('{ "X-A": "1" }')).toBe('sent');
    expect(x.callsOf('db_result_csv').map((c) => [Buffer.from(c.args.raw_b64, 'base64').toString(), c.args.headers])).toEqual([['["ü"]\n[]', { 'x-a': '1' }]]);
    expect(await text("{ 'a b': 'c' }")).toBe('refused');
  });

  it('a command the test did not script is refused as the window refuses an unknown one, and named', async () => {
    const x = bridge();
    const page = await shellPage(b, x, '/home', { user: null });
    await page.waitForFunction(() => !!(document.querySelector('#app') as any)?.__vue_app__);
    const got = await page.evaluate(async () => {
      try {
        return ['answered', await (window as any).__QUORIN_INTERNALS__.invoke('net_dns', { name: 'a.test' })];
      } catch (e) {
        return [e instanceof Error, (e as any).code, (e as Error).message];
      }
    });
    expect(got).toEqual([true, 'not_found', 'Command net_dns not found']);
    // the check after the test would fail it by this name
    expect(takeMissed()).toEqual(['net_dns']);
  });

  it.skipIf(!quorinCmd())('a failed command rejects with an Error of its text and code, as the window does', async () => {
    const x = bridge();
    await x.useRunner();
    const page = await shellPage(b, x, '/home', { user: null });
    await page.waitForFunction(() => !!(document.querySelector('#app') as any)?.__vue_app__);
    expect(await page.evaluate(`(async () => { ${FAILED.script} })()`)).toEqual(FAILED.want);
    // a scripted failure keeps its code
    x.fail('archive_list', 'yok', 'not_found');
    expect(await page.evaluate(`(async () => { ${FAILED.script} })()`)).toEqual(FAILED.want);
  });
});
