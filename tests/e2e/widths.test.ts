// The frame at compact window widths in a plain browser: the top bar keeps its
// logo tile and search field whole and every button on screen, and no page puts
// a control or a text under the assistant's pill. Screenshots go with the run.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { makeAccount } from './lib/accounts';
import { control, pathOf } from './lib/harness';
import { desktopPages, pageSuite, shot, type Guarded } from './lib/pages';
import { sharedPage, signedInPage, visit } from './lib/settle';

let b: Guarded;
const newBridge = pageSuite((x) => (b = x), { prepare: desktopPages });

const WIDTHS = [700, 900, 1280];
const SHOWN = ['/storage/files', '/server/redis', '/storage/notes'];
const ALL = [
  '/home', '/storage/files', '/storage/shared', '/storage/notes', '/storage/sync', '/storage/clipboard', '/sharing/files',
  '/server/mail', '/server/redis', '/server/ssh', '/server/database', '/community/feed', '/community/apps',
  '/community/voice', '/media/watch-party', '/gamemanager', '/tools/network', '/tools/archive', '/profile',
];

// A user name long enough to push the bar's right end off a narrow window.
let made = 0;
async function longUser() {
  const name = `uzunkullaniciadi${Date.now().toString(36)}${++made}`;
  await makeAccount(name);
  await control('POST', '/storage/reset', { user: name });
  await control('POST', '/storage/seed', { user: name, folders: ['Belgeler'], files: [{ path: 'rapor.txt', content: 'r' }] });
  return name;
}

const topBar = (page: Page) =>
  page.evaluate(() => {
    const box = (s: string) => document.querySelector(s)?.getBoundingClientRect() ?? null;
    const bar = document.querySelector('[data-test=top-bar]') as HTMLElement;
    const buttons = [...bar.querySelectorAll<HTMLElement>('button, a')].filter((e) => !e.closest('.top__secs'));
    return {
      logo: box('.top__logo')?.width,
      search: box('[data-test=page-search]')?.width,
      overflow: bar.scrollWidth - bar.clientWidth,
      offScreen: buttons.filter((e) => e.getBoundingClientRect().right > innerWidth).map((e) => e.getAttribute('data-test') ?? e.className),
    };
  });

// Controls and texts of the page that the pill covers and that no scrolling can
// move clear of it, as "tag.class: text".
const underPill = (page: Page) =>
  page.evaluate(() => {
    const pill = document.querySelector('[data-test=assistant-fab]');
    if (!pill) return ['no pill'];
    const p = pill.getBoundingClientRect();
    const hit = (r: DOMRect) => r.width > 0 && r.height > 0 && r.left < p.right && r.right > p.left && r.top < p.bottom && r.bottom > p.top;
    // The part of a box its scrolling or clipping ancestors let show.
    const shown = (el: Element, r: DOMRect) => {
      let { left, top, right, bottom } = r;
      for (let a = el.parentElement; a; a = a.parentElement) {
        const s = getComputedStyle(a);
        if (s.overflowX !== 'visible' || s.overflowY !== 'visible') {
          const c = a.getBoundingClientRect();
          left = Math.max(left, c.left); top = Math.max(top, c.top); right = Math.min(right, c.right); bottom = Math.min(bottom, c.bottom);
        }
      }
      return new DOMRect(left, top, right - left, bottom - top);
    };
    // How far the element's scrolling ancestors can still move it up.
    const slack = (el: Element) => {
      let s = 0;
      for (let a = el.parentElement; a; a = a.parentElement) {
        if (/auto|scroll/.test(getComputedStyle(a).overflowY)) s += a.scrollHeight - a.clientHeight - a.scrollTop;
      }
      return s;
    };
    const covered = (el: Element, r: DOMRect) => hit(shown(el, r)) && r.bottom - slack(el) > p.top;
    const name = (el: Element, text: string) => `${el.tagName.toLowerCase()}.${[...el.classList].join('.')}: ${text.trim().slice(0, 30)}`;
    const out: string[] = [];
    const controls = document.querySelectorAll('button, a[href], input, select, textarea, [role=button], [tabindex="0"]');
    for (const el of controls) {
      if (pill.contains(el) || el.closest('[data-test=assistant-panel]')) continue;
      if (covered(el, el.getBoundingClientRect())) out.push(name(el, el.textContent ?? ''));
    }
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const el = n.parentElement!;
      if (!n.textContent?.trim() || pill.contains(el) || el.closest('button, a, [role=button]')) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      if ([...range.getClientRects()].some((r) => covered(el, r))) out.push(name(el, n.textContent));
    }
    return out;
  });

describe('compact widths', () => {
  // One signed-in page per width, moved by the router, for the cases that only look.
  it.each(WIDTHS)('at %i px the top bar keeps its logo tile, its search field and every button on screen', async (w) => {
    const page = await signedInPage(b, await longUser(), '/home', { width: w, height: 720 });
    for (const path of ['/home', ...SHOWN]) {
      await visit(page, path);
      expect(await topBar(page), path).toEqual({ logo: 34, search: 240, overflow: 0, offScreen: [] });
      await shot(page, `width-${w}${path.replace(/\//g, '-')}`);
    }
    await page.close();
  });

  // In the desktop mode (the fake bridge), where every page is there.
  describe.each(WIDTHS)('at %i px', (w) => {
    const bridge = newBridge();
    const shared = sharedPage(async () => signedInPage(b, await longUser(), '/home', { bridge, width: w, height: 720 }));

    it.each(ALL)('%s has no control or text under the assistant pill', async (path) => {
      const page = await shared();
      await visit(page, path);
      expect(pathOf(page)).toBe(path);
      expect(await underPill(page)).toEqual([]);
    });

    // The last case of the width: it connects, which the cases above must not see.
    it('the Redis console of a connected server is clear of the pill', async () => {
      bridge
        .answer('redis_connect', null)
        .answer('redis_close', null)
        .answer('redis_keys', ['a', 'b'])
        .answer('redis_types', { a: 'string', b: 'string' });
      const page = await shared();
      await visit(page, '/server/redis');
      await page.fill('[data-test=f-host]', '127.0.0.1');
      await page.click('[data-test=f-connect]');
      await page.waitForSelector('[data-test=redis-bar]');
      // narrow windows show one pane at a time, the console in the key's pane
      if (w > 760) await page.waitForSelector('[data-test=console-run]');
      expect(await underPill(page)).toEqual([]);
    });
  });
});
