// Accessibility of the interface in a plain browser against the fake service:
// axe on every page finds nothing serious or critical, and the storage page's
// file menu and rename dialog work from the keyboard alone.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { makeAccount } from './lib/accounts';
import { axeFindingsKept } from './lib/axeKept';
import { UI, control, pathOf, until } from './lib/harness';
import { desktopPages, freshUser, pageSuite, type Guarded } from './lib/pages';
import { sharedPage, signedInPage, visit } from './lib/settle';

let b: Guarded;
const newBridge = pageSuite((x) => (b = x), { prepare: desktopPages });

const PAGES = [
  '/home', '/storage/files', '/storage/shared', '/storage/notes', '/storage/sync', '/storage/clipboard', '/sharing/files',
  '/server/mail', '/server/redis', '/server/ssh', '/server/database', '/community/feed', '/community/apps',
  '/community/voice', '/media/watch-party', '/gamemanager', '/tools/network', '/tools/archive', '/profile', '/assistant',
];

// One signed-in page per mode, moved from page to page by the router: each
// page is still mounted for the first time when it is checked.
const inBrowser = sharedPage(async () => {
  const user = freshUser('ax');
  await makeAccount(user);
  await control('POST', '/storage/reset', { user }).catch(() => {});
  // the feed with cards of the user's own, which carry their edit and delete buttons
  await control('POST', '/community/seed', { username: user, count: 2, title: 'Erişim ' + user, category: 'script' });
  return signedInPage(b, user, '/home');
});
// The desktop mode through the fake bridge: the pages only the window has, and the frame's own.
const inShell = sharedPage(async () => {
  const user = freshUser('axd');
  await makeAccount(user);
  return signedInPage(b, user, '/home', { bridge: newBridge() });
});

describe('axe', () => {
  it.each(PAGES)('in a browser %s has no serious or critical violation', async (path) => {
    const page = await inBrowser();
    await visit(page, path);
    expect(await axeFindingsKept(page)).toEqual([]);
  });

  it.each(['/home', '/storage/files', '/storage/sync', '/storage/clipboard', '/server/redis', '/server/ssh', '/server/database', '/community/voice', '/tools/network', '/tools/archive'])(
    'in the desktop mode %s has no serious or critical violation',
    async (path) => {
      const page = await inShell();
      await visit(page, path);
      expect(pathOf(page)).toBe(path);
      expect(await axeFindingsKept(page)).toEqual([]);
    },
  );

  it('the sign-in page has no serious or critical violation', async () => {
    const page = await b.page();
    await page.goto(UI + '/login');
    await page.waitForSelector('[data-test=username]');
    expect(await axeFindingsKept(page)).toEqual([]);
    await page.close();
  });
});

describe('casing', () => {
  it('upper-cases English headings as English and Turkish ones as Turkish', async () => {
    const page = await inBrowser();
    await visit(page, '/home');
    await page.waitForSelector('[data-test=home] .home__sechead');
    const heads = await page.$$eval('.home__sechead', (els) => els.map((e) => [e.getAttribute('lang'), (e as HTMLElement).innerText.trim()]));
    expect(heads).toContainEqual(['en', 'COMMUNITY']);
    expect(heads).toContainEqual(['en', 'GAME MANAGER']);
    expect(heads).toContainEqual([null, 'PAYLAŞIM']);
  });
});

const focused = (page: Page) =>
  page.evaluate(() => {
    const a = document.activeElement as HTMLElement | null;
    return a ? `${a.getAttribute('data-test') ?? a.tagName.toLowerCase()}:${a.getAttribute('data-name') ?? ''}` : '';
  });

// Presses Tab until the focus is on `want` (a focused() text); fails after `max` presses.
async function tabTo(page: Page, want: string, max = 120) {
  for (let i = 0; i < max; i++) {
    if ((await focused(page)) === want) return;
    await page.keyboard.press('Tab');
  }
  throw new Error(`Tab never reached ${want}; last ${await focused(page)}`);
}

describe('keyboard only', () => {
  it('signs in, opens the storage page, renames a file from its menu and gets the focus back', async () => {
    const user = freshUser('kb');
    await makeAccount(user);
    await control('POST', '/storage/reset', { user });
    await control('POST', '/storage/seed', { user, folders: [], files: [{ path: 'rapor.txt', content: 'r' }] });
    const page = await b.page();
    await page.goto(UI + '/login');
    await page.waitForSelector('[data-test=username]');

    await tabTo(page, 'username:');
    await page.keyboard.type(user);
    await page.keyboard.press('Tab');
    expect(await focused(page)).toBe('password:');
    await page.keyboard.type('secret123');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-test=user-button]');

    // the page search: Ctrl+K, the page's name, Enter
    await page.keyboard.press('Control+k');
    expect(await focused(page)).toBe('page-search:');
    await page.keyboard.type('Dosya Yöneticisi');
    await page.waitForSelector('[data-test=search-hit]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-test=tile][data-name="rapor.txt"]');

    await tabTo(page, 'tile:rapor.txt');
    await page.keyboard.press('Shift+F10');
    await page.waitForSelector('[data-test=context-menu][role=menu]');
    const items = await page.$$eval('[data-test=context-menu] [role=menuitem]', (els) => els.map((e) => e.textContent?.trim()));
    const first = await page.evaluate(() => document.activeElement?.textContent?.trim());
    expect(first).toBe(items[0]);
    const at = items.indexOf('Yeniden Adlandır');
    expect(at).toBeGreaterThan(0);
    for (let i = 0; i < at; i++) await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-test=input-dialog] [role=dialog][aria-modal=true]');
    expect(await page.$eval('[data-test=input-dialog] [role=dialog]', (e) => document.getElementById(e.getAttribute('aria-labelledby')!)?.textContent)).toBe('Yeniden Adlandır');
    expect(await page.evaluate(() => (document.activeElement as HTMLInputElement).value)).toBe('rapor.txt');

    // Tab stays in the dialog: field, Vazgeç, Kaydet, field again
    const ring: string[] = [];
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press('Tab');
      ring.push(await page.evaluate(() => document.activeElement?.closest('[data-test=input-dialog]') ? document.activeElement!.tagName : 'outside'));
    }
    expect(ring).toEqual(['BUTTON', 'BUTTON', 'INPUT', 'BUTTON']);
    await page.keyboard.press('Shift+Tab');
    expect(await page.evaluate(() => document.activeElement?.tagName)).toBe('INPUT');
    await page.keyboard.press('Control+a');
    await page.keyboard.type('özet.txt');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-test=tile][data-name="özet.txt"]');
    await until(async () => (await focused(page)) === 'tile:özet.txt', 'focus back on the renamed file');

    // again, and Escape closes the dialog without renaming
    await page.keyboard.press('Shift+F10');
    await page.waitForSelector('[data-test=context-menu] [role=menuitem]');
    for (let i = 0; i < at; i++) await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-test=input-dialog]');
    await page.keyboard.type('başka');
    await page.keyboard.press('Escape');
    await until(async () => (await page.$('[data-test=input-dialog]')) === null, 'dialog closed');
    // the dialog hands the focus back once it has gone, which can be a frame later
    await until(async () => (await focused(page)) === 'tile:özet.txt', 'focus back after Escape');

    // Escape on the menu itself closes it and keeps the file focused
    await page.keyboard.press('Shift+F10');
    await page.waitForSelector('[data-test=context-menu]');
    await page.keyboard.press('Escape');
    await until(async () => (await page.$('[data-test=context-menu]')) === null, 'menu closed');
    await until(async () => (await focused(page)) === 'tile:özet.txt', 'focus kept after the menu');
    await page.close();
  });
});
