// The harness's loopback guard: nothing a page asks for leaves 127.0.0.1.
import { afterAll, beforeAll, expect, it } from 'vitest';
import { UI, openBrowser, until, type Browser } from './lib/harness';

let b: Browser;
beforeAll(async () => {
  b = await openBrowser();
});
afterAll(async () => {
  b.blocked.length = 0; // this file makes the refused requests on purpose
  await b.close();
});

it('aborts and records requests and sockets to other hosts, and lets loopback through', async () => {
  const page = await b.page();
  await page.goto(UI + '/home');
  const out = await page.evaluate(async () => {
    const tryFetch = (u: string) => fetch(u).then((r) => r.status, () => 'refused');
    const trySocket = (u: string) =>
      new Promise((r) => {
        try {
          const ws = new WebSocket(u);
          ws.onopen = () => r('open');
          ws.onclose = () => r('closed');
        } catch {
          r('refused');
        }
      });
    return {
      other: await tryFetch('http://192.0.2.1/x'),
      localhost: await tryFetch('http://localhost:9/x'),
      socket: await trySocket('ws://192.0.2.1/hub'),
      own: await tryFetch(location.origin + '/home'),
    };
  });
  expect(out).toEqual({ other: 'refused', localhost: 'refused', socket: 'refused', own: 200 });
  await until(async () => b.blocked.includes('ws://192.0.2.1/hub'), 'socket recorded');
  expect(b.blocked).toEqual(expect.arrayContaining(['http://192.0.2.1/x', 'http://localhost:9/x', 'ws://192.0.2.1/hub']));
  await page.close();
});
