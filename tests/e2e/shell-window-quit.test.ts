// The desktop window (see lib/desktop.ts) at rest and at its end, with an SSH
// terminal open on the test rig's sshd: a focused field costs the idle window
// next to nothing once its caret rests, and the window's close with no tray
// icon (none under Xvfb) asks the quit button's question while work is open.
import { existsSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, Desktop, STALL, START, ended, missing, signIn } from './lib/desktop';
import { control, untilMoving } from './lib/harness';

const E = process.env;
const ssh = !!E.QUORIN_TEST_SSH_PORT;
if (!ssh) console.warn('desktop quit suite: QUORIN_TEST_SSH_PORT unset; skipped');

// Measured before the caret rested: 9.7 % (a text input) to 21.5 % (the SQL
// editor) of a core; with nothing focused 0.3 %.
const IDLE_SHARE = 0.04;
// GTK's blink time-out after the key, and a little.
const REST_MS = 11_000;

interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}
// Pixels (RGB) of `rect` of the window that differ between two captures.
function changedIn(a: Buffer, b: Buffer, width: number, rect: Rect): number {
  let n = 0;
  for (let y = Math.floor(rect.y); y < rect.y + rect.h; y++)
    for (let x = Math.floor(rect.x); x < rect.x + rect.w; x++) {
      const i = (y * width + x) * 3;
      if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) n++;
    }
  return n;
}

describe.skipIf(missing.length > 0 || !ssh || !existsSync('/usr/bin/xdotool') || !existsSync('/usr/bin/import'))('the desktop window at rest and at its end', () => {
  let d: Desktop;
  let app: App;
  // Whether the area changes over two blink periods (GTK's default 1.2 s), seen in captures 300 ms apart.
  async function blinks(win: string, width: number, rect: Rect): Promise<boolean> {
    const first = d.pixels(win);
    for (let i = 0; i < 8; i++) {
      await new Promise((r) => setTimeout(r, 300));
      if (changedIn(first, d.pixels(win), width, rect) > 0) return true;
    }
    return false;
  }
  const shows = (sel: string) => untilMoving(() => app.poll<boolean>(`return !!document.querySelector(${JSON.stringify(sel)})`), app.progress, sel, STALL);

  beforeAll(async () => {
    d = new Desktop();
    await d.start();
    app = d.launch([]);
    await untilMoving(() => app.poll<boolean>(`return !!document.querySelector('[data-test=top-bar]')`), app.progress, 'the window loaded', START).catch((e) => {
      throw new Error(`${e.message}; the application said:\n${app.lines.slice(-40).join('\n')}`);
    });
    await control('POST', '/account', { username: 'kapatan' });
    await signIn(app, 'kapatan');
  }, START + 2 * 60_000);
  afterAll(async () => {
    await d?.stop();
  });

  it('a focused terminal and a focused text field rest once left alone', async () => {
    await app.push('/server/ssh');
    await app.fill('[data-test=f-host]', E.QUORIN_TEST_SSH_HOST!);
    await app.fill('[data-test=f-port]', E.QUORIN_TEST_SSH_PORT!);
    await app.fill('[data-test=f-user]', E.QUORIN_TEST_SSH_USER!);
    await app.fill('[data-test=f-pass]', E.QUORIN_TEST_SSH_PASSWORD!);
    await app.click('[data-test=f-connect]');
    await shows('[data-test=ssh-pane][data-status=connected]');
    const win = d.focus(app);
    const width = Number(d.xdo('getwindowgeometry', '--shell', win).match(/WIDTH=(\d+)/)![1]);
    for (const [what, sel, box, key] of [
      ['the terminal', '[data-test=ssh-pane] .xterm-helper-textarea', '[data-test=pane-term]', 'shift'],
      ['the search field', '[data-test=top-bar] input', '[data-test=top-bar] input', 'a'],
    ]) {
      await app.run(`document.querySelector(${JSON.stringify(sel)}).focus()`);
      expect(await app.run<boolean>(`return document.activeElement === document.querySelector(${JSON.stringify(sel)})`), what).toBe(true);
      const rect = await app.run<Rect>(`const r = document.querySelector(${JSON.stringify(box)}).getBoundingClientRect(); return { x: r.x, y: r.y, w: r.width, h: r.height }`);
      // A key wakes the caret: it blinks; left alone past the time-out it stands still.
      d.xdo('key', key);
      expect(await blinks(win, width, rect), `${what} blinks after a key`).toBe(true);
      await new Promise((r) => setTimeout(r, REST_MS));
      expect(await blinks(win, width, rect), `${what} still blinks when left alone`).toBe(false);
      const share = await app.webCpu(10_000);
      expect(share, `${what}: ${(share * 100).toFixed(1)} % of a core`).toBeLessThan(IDLE_SHARE);
    }
  }, 5 * 60_000);

  it('closing the window with a terminal open asks first; with none it quits', async () => {
    // No tray host shows the icon here: the quit button says what closing does.
    expect(await app.run<string>(`return document.querySelector('[data-test=quit]').title`)).toBe(
      'Uygulamadan çık (tepsi simgesi yok: pencereyi kapatmak da uygulamadan çıkar)',
    );
    app.close();
    await shows('[data-test=confirm-dialog]');
    expect(await app.text('[data-test=confirm-dialog]')).toContain('1 açık terminal kapanacak. Yine de çıkılsın mı?');
    await app.run(`[...document.querySelectorAll('[data-test=confirm-dialog] button')].find((b) => b.textContent.trim() === 'Vazgeç').click()`);
    // Longer than the shell waits for a page that does not take the request.
    await new Promise((r) => setTimeout(r, 7_000));
    expect(app.child.exitCode).toBe(null);
    expect(await app.poll<boolean>(`return !!document.querySelector('[data-test=ssh-pane][data-status=connected]')`)).toBe(true);

    await app.click('[data-test=pane-close]');
    await untilMoving(() => app.poll<boolean>(`return !document.querySelector('[data-test=ssh-pane][data-status=connected]')`), app.progress, 'the pane closed', STALL);
    app.close();
    expect(await ended(app.child)).toBe(0);
  }, 5 * 60_000);
});
