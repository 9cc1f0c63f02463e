// Typing on a slow machine (the CPU throttled four times): every key is in
// the text before the button after it acts, and what each key costs (logged).
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { until } from './lib/harness';
import { pageSuite, shellPage, type Guarded } from './lib/pages';

let b: Guarded;
const newBridge = pageSuite((x) => (b = x));

// Durations of the key presses that took a frame or more (the browser reports no shorter ones).
async function watchKeys(page: Page) {
  await page.evaluate(() => {
    const w = window as unknown as { __keys: number[] };
    w.__keys = [];
    new PerformanceObserver((l) => {
      for (const e of l.getEntries()) if (e.name === 'keydown') w.__keys.push(e.duration);
    }).observe({ type: 'event', durationThreshold: 16 } as PerformanceObserverInit);
  });
}
async function keyFigures(page: Page, typed: number): Promise<string> {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100))));
  const slow = (await page.evaluate(() => (window as unknown as { __keys: number[] }).__keys)).sort((x, y) => x - y);
  const median = slow.length > typed / 2 ? slow[slow.length - Math.ceil(typed / 2)] : 0;
  return `${slow.length} of ${typed} keys took 16 ms or more; median ${median ? median.toFixed(0) + ' ms' : 'under 16 ms'}, slowest ${(slow.at(-1) ?? 0).toFixed(0)} ms`;
}
const throttle = async (page: Page, rate: number) => (await page.context().newCDPSession(page)).send('Emulation.setCPUThrottlingRate', { rate });

// A catalog of 1,500 tables of 12 columns, and a result of 300 rows on screen.
const catalog = {
  columns: ['table_schema', 'table_name', 'column_name'],
  rows: Array.from({ length: 1500 * 12 }, (_, i) => ({ table_schema: 'public', table_name: `t${Math.floor(i / 12)}`, column_name: `c${i % 12}` })),
  affected: null, total: null,
};
const shown = {
  columns: Array.from({ length: 8 }, (_, i) => `k${i}`),
  rows: Array.from({ length: 300 }, (_, r) => Object.fromEntries(Array.from({ length: 8 }, (_, i) => [`k${i}`, `değer ${r}.${i}`]))),
  affected: null, total: null,
};

// Keys typed at once on a CPU slowed four times, then `after` at once; the figures are logged.
async function typeSlowed(page: Page, what: string, text: string, after: () => Promise<unknown>) {
  await throttle(page, 4);
  await watchKeys(page);
  await page.keyboard.type(text);
  await after();
  await throttle(page, 1);
  console.log(`${what}, CPU ÷4: ${await keyFigures(page, text.length)}`);
}

describe('typing keeps up', () => {
  it('the SQL tab runs the text as typed up to the click, the catalog loaded and a result shown', async () => {
    const bridge = newBridge();
    bridge.answer('db_connect', null).answer('db_close', null);
    bridge.answer('db_tables', [{ schema: 'public', name: 't0' }]);
    bridge.answer('db_schemas', ['public']);
    bridge.on('db_query', (a) => (/information_schema\.columns/.test(a.sql) ? catalog : /pg_database/.test(a.sql) ? { ...shown, columns: ['datname'], rows: [{ datname: 'shop' }] } : shown));
    const page = await shellPage(b, bridge, '/server/database');
    await page.fill('[data-test=f-host]', 'db.local');
    await page.fill('[data-test=f-db]', 'shop');
    await page.fill('[data-test=f-user]', 'ali');
    await page.click('[data-test=f-connect]');
    await page.waitForSelector('[data-test=tab-query]');
    await until(() => bridge.callsOf('db_query').some((c) => /information_schema/.test(c.args.sql)), 'the catalog asked');
    await page.click('[data-test=tab-query]');
    await page.click('[data-test=sql-editor] .cm-content');
    await page.keyboard.insertText('SELECT 1');
    await page.click('[data-test=run-query]');
    await page.waitForSelector('[data-test=result-grid]');

    await page.click('[data-test=sql-editor] .cm-content');
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Delete');
    const text = 'SELECT t1.c1, t1.c2, t2.c3 FROM t1 JOIN t2 ON t2.c0 = t1.c0 WHERE t1.c4 > 10 AND t2.c5 IS NOT NULL ORDER BY t1.c1 DESC LIMIT 50 -- son TABLO';
    const runs = bridge.callsOf('db_query').length;
    await typeSlowed(page, 'SQL tab', text, () => page.click('[data-test=run-query]'));
    await until(() => bridge.callsOf('db_query').length > runs, 'the run');
    expect(bridge.callsOf('db_query').at(-1)!.args.sql).toBe(text);
    await page.close();
  });
});
