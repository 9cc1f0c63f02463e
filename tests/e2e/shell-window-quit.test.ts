// The desktop window (see lib/desktop.ts) at rest and at its end, with an SSH
// terminal open on the test rig's sshd: a focused field costs the idle window
// next to nothing once its caret rests, and the window's close with no tray
// icon (none under Xvfb) asks the quit button's question while work is open.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, Desktop, STALL, START, ended, missing, signIn } from './lib/desktop';
import { control, untilMoving } from './lib/harness';

const E = process.env;
const ssh = !!E.QUORIN_TEST_SSH_PORT;
if (!ssh) console.warn('desktop quit suite: QUORIN_TEST_SSH_PORT unset; skipped');

// Measured before the caret rested: 9.7 % (a text input) to 21.5 % (the SQL
// editor) of a core; with nothing focused 0.3 %.
const IDLE_SHARE = 0.04;
// GTK's blink time-out, and room for the page's own timers to settle.
const REST_MS = 12_000;

describe.skipIf(missing.length > 0 || !ssh)('the desktop window at rest and at its end', () => {
  let d: Desktop;
  let app: App;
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
    d.focus(app);
    const focused = (sel: string) => app.run(`document.querySelector(${JSON.stringify(sel)}).focus()`);
    for (const [what, sel] of [
      ['the terminal', '[data-test=ssh-pane] .xterm-helper-textarea'],
      ['the search field', '[data-test=top-bar] input'],
    ]) {
      await focused(sel);
      expect(await app.run<boolean>(`return document.activeElement === document.querySelector(${JSON.stringify(sel)})`), what).toBe(true);
      await new Promise((r) => setTimeout(r, REST_MS));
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
