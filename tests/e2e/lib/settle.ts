// A page that has finished its own loads, and signed-in pages that groups of
// look-only cases share, moved between routes by the router.
//
// Settled means: no request of the page open (watched from here, scripts and
// fonts included), no fetch, XMLHttpRequest or shell-bridge call open in the
// page, the router's navigation done, the fonts loaded and two frames drawn
// since; then no "Yükleniyor" left (unless the page keeps one while nothing
// is open and nothing on it changes for a while: a page may keep one for
// longer than a case waits). `networkidle` waits half a second of quiet on
// every page and never sees the calls that go through the bridge.
import type { Page } from 'playwright-core';
import { afterAll } from 'vitest';
import { tokenFor } from './accounts';
import type { Bridge } from './bridge';
import { UI, until, type Browser } from './harness';
import { navigate } from './pages';

interface Requests {
  open: number;
  started: number;
}
const watched = new WeakMap<Page, Requests>();

// Counts the page's open calls in window.__openWork and its DOM changes in
// window.__moved. Added after the bridge's own script, so that its invoke is
// there to wrap.
const COUNT = `(() => {
  if (window.__openWork !== undefined) return;
  window.__openWork = 0;
  window.__moved = 0;
  const moved = new MutationObserver((l) => { window.__moved += l.length; });
  const observe = () => moved.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  if (document.documentElement) observe();
  else document.addEventListener('readystatechange', observe, { once: true });
  const done = () => { window.__openWork--; };
  const counted = (p) => { window.__openWork++; p.then(done, done); return p; };
  const f = window.fetch;
  window.fetch = function (...a) { return counted(f.apply(this, a)); };
  const send = XMLHttpRequest.prototype.send;
  XMLHttpRequest.prototype.send = function (...a) {
    window.__openWork++;
    this.addEventListener('loadend', done, { once: true });
    return send.apply(this, a);
  };
  const shell = window.__QUORIN_INTERNALS__;
  if (shell) {
    const invoke = shell.invoke;
    shell.invoke = function (...a) { return counted(invoke.apply(this, a)); };
    window.__openWorkBridge = true;
  }
})()`;

// Watches `page` from its next load on; call before the first goto.
export async function watchLoads(page: Page) {
  const r: Requests = { open: 0, started: 0 };
  watched.set(page, r);
  page.on('request', () => {
    r.open++;
    r.started++;
  });
  const end = () => void r.open--;
  page.on('requestfinished', end);
  page.on('requestfailed', end);
  await page.addInitScript(COUNT);
}

type Round = { open: number; moved: number; loading: boolean; bridge: boolean };
const round = (): Promise<Round> =>
  (async () => {
    const router = (document.querySelector('#app') as any)?.__vue_app__?.config.globalProperties.$router;
    if (router) await router.isReady();
    await document.fonts.ready;
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const w = window as any;
    return {
      open: w.__openWork ?? -1,
      moved: w.__moved ?? 0,
      loading: document.body.innerText.includes('Yükleniyor'),
      bridge: !!w.__openWorkBridge,
    };
  })();

// `stallMs` bounds the time without progress, not the whole wait: on a loaded
// machine a page's loads take long, but each one that ends, and each change
// the page makes, is a step forward; a page that stops answering is caught,
// and one that never ends its work meets the test's own timeout. `loadingMs`
// is how long a "Yükleniyor" may stay with nothing open and nothing changing
// before it counts as the page's own.
export async function settled(page: Page, loadingMs = 10_000, stallMs = 30_000) {
  const r = watched.get(page);
  if (!r) throw new Error('settled: the page was not watched from its load (watchLoads)');
  let inPage = '';
  let last = { at: Date.now(), mark: '' };
  const stalled = () => {
    const mark = `${r.started}/${r.open}/${inPage}`;
    if (mark !== last.mark) last = { at: Date.now(), mark };
    return Date.now() - last.at > stallMs;
  };
  for (;;) {
    await until(() => r.open === 0 || stalled(), 'the requests of the page', 24 * 3600_000);
    if (r.open > 0) throw new Error(`settled: no request of the page ended for ${stallMs} ms (${r.open} open)`);
    const started = r.started;
    const s = await page.evaluate(round);
    if (s.open < 0) throw new Error('settled: the page does not count its calls');
    inPage = `${s.open}/${s.moved}/${s.loading}`;
    const quiet = stalled() || Date.now() - last.at > loadingMs;
    if (s.open === 0 && r.open === 0 && r.started === started && (!s.loading || quiet)) return s;
    if (stalled()) throw new Error(`settled: still busy, nothing changed for ${stallMs} ms (${s.open} calls, ${r.open} requests open)`);
  }
}

// Moves a settled page to `path` by the router and waits for it to settle again.
export async function visit(page: Page, path: string) {
  await navigate(page, path);
  return settled(page);
}

// A new page signed in as `user`, an account the service has (a plain browser: the session in local
// storage, as a reload keeps it; with `bridge`: the desktop mode, the session
// in the bridge's store), watched, opened on `path` and settled.
export async function signedInPage(b: Browser, user: string, path: string, opts: { bridge?: Bridge; width?: number; height?: number } = {}) {
  const token = await tokenFor(user);
  const page = await b.page(opts.width, opts.height);
  if (opts.bridge) {
    opts.bridge.signIn(token);
    await opts.bridge.attach(page);
  } else {
    await page.addInitScript((t) => {
      if (!sessionStorage.getItem('__seeded')) {
        localStorage.setItem('authToken', t);
        sessionStorage.setItem('__seeded', '1');
      }
    }, token);
  }
  await watchLoads(page);
  await page.goto(UI + path);
  await page.waitForSelector('[data-test=user-button], [data-test=nav-friends]');
  const s = await settled(page);
  if (s.bridge !== !!opts.bridge) throw new Error('the bridge calls of the page are not counted');
  return page;
}

// One page for the cases of a group that only look at pages: opened on first
// use (so a single case still runs alone), closed after the group.
export function sharedPage(open: () => Promise<Page>): () => Promise<Page> {
  let page: Promise<Page> | null = null;
  afterAll(async () => {
    const p = await page?.catch(() => null);
    if (p && !p.isClosed()) await p.close();
  });
  return async () => {
    const p = await page;
    if (p && !p.isClosed()) return p;
    page = open();
    page.catch(() => (page = null));
    return page;
  };
}
