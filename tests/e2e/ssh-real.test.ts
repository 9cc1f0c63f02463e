// The SSH page driving the real native commands (quorin-cmd) against the real
// sshd of the test rig, as its test user.
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Bridge, quorinCmd } from './lib/bridge';
import { until } from './lib/harness';
import { noneBlocked, openGuarded, shellPage, shot, type Guarded } from './lib/pages';

const E = process.env;
const ready = !!E.QUORIN_TEST_SSH_PORT && !!quorinCmd();
if (!ready) console.warn('ssh-real: QUORIN_TEST_SSH_PORT or quorin-cmd missing; skipped');
const HOME = E.QUORIN_TEST_SSH_HOME || '';
const sha = (p: string) => createHash('sha256').update(readFileSync(p)).digest('hex');

let b: Guarded;
let bridge: Bridge;
let page: Page;
const work = 'pagetest-' + Date.now().toString(36);

describe.skipIf(!ready)('SSH page against the real sshd', () => {
  beforeAll(async () => {
    b = await openGuarded();
    bridge = new Bridge();
    await bridge.useRunner();
    mkdirSync(path.join(HOME, work, 'target'), { recursive: true });
    writeFileSync(path.join(HOME, work, 'big.bin'), randomBytes(1024 * 1024));
    // the test user works in this folder over SFTP
    execFileSync('chown', ['-R', E.QUORIN_TEST_SSH_USER!, path.join(HOME, work)]);
    page = await shellPage(b, bridge, '/server/ssh');
  });
  afterAll(async () => {
    noneBlocked(b);
    if (HOME) rmSync(path.join(HOME, work), { recursive: true, force: true });
    await page?.close();
    await bridge?.close();
    await b?.close();
  });

  const term = (i: number) => page.locator('[data-test=ssh-pane]').nth(i);
  const termText = (i: number) => term(i).locator('.xterm-rows').innerText();
  const typeIn = async (i: number, text: string) => {
    await term(i).locator('[data-test=pane-term]').click();
    await page.keyboard.type(text);
  };

  it('password login: echo, stty size after a resize, exit', async () => {
    await page.fill('[data-test=f-host]', E.QUORIN_TEST_SSH_HOST!);
    await page.fill('[data-test=f-user]', E.QUORIN_TEST_SSH_USER!);
    await page.fill('[data-test=f-port]', E.QUORIN_TEST_SSH_PORT!);
    await page.fill('[data-test=f-pass]', E.QUORIN_TEST_SSH_PASSWORD!);
    await page.click('[data-test=f-connect]');
    await page.waitForSelector('[data-test=ssh-pane][data-status=connected]');
    await typeIn(0, 'echo o""k\n');
    await until(async () => /\nok\n/.test(await termText(0)), 'ok');
    await until(() => bridge.callsOf('ssh_resize').length > 0, 'first resize');
    const before = bridge.callsOf('ssh_resize').length;
    const last = () => bridge.callsOf('ssh_resize').at(-1)!.args;
    await page.setViewportSize({ width: 1000, height: 600 });
    await until(() => bridge.callsOf('ssh_resize').length > before, 'resize sent after the window shrank');
    // The pane can send more than one resize while the layout settles, and a
    // resize and the next keystrokes are separate calls, so stty may first see
    // an older size: it is asked again until it reports the last one sent.
    // Each ask ends with a mark of its own, so the next one waits for the shell
    // to have answered this one.
    const sized = async () => (await termText(0)).includes(`${last().rows} ${last().cols}`);
    for (let ask = 1; !(await sized()); ask++) {
      if (ask > 10) throw new Error(`stty size never matched the pane's ${last().rows} ${last().cols}: ${await termText(0)}`);
      await typeIn(0, `stty size; echo a""sk-${ask}\n`);
      await until(async () => (await termText(0)).includes(`ask-${ask}\n`), 'the shell answered ask ' + ask);
    }
    await typeIn(0, 'exit\n');
    await until(async () => (await termText(0)).includes('— Bağlantı kapandı —'), 'closed line');
    await term(0).locator('[data-test=pane-close]').click();
  });

  it('key login through the stubbed dialog; the SFTP overlay lists, downloads, uploads, makes, renames, removes and follows cd', async () => {
    const key = path.join(bridge.dir, 'openssh_ed25519');
    copyFileSync(path.join(E.QUORIN_TEST_SSH_KEYS!, 'openssh_ed25519'), key);
    await page.fill('[data-test=f-pass]', '');
    bridge.dialogAnswer(key);
    await page.click('[data-test=f-key-file]');
    await until(async () => (await page.textContent('[data-test=flash]').catch(() => '')) === 'Anahtar yüklendi', 'key read by ssh_read_key_file');
    await page.click('[data-test=f-connect]');
    await page.waitForSelector('[data-test=ssh-pane][data-status=connected]');
    const connect = bridge.callsOf('ssh_connect').at(-1)!.args;
    expect(connect.password).toBeNull();
    expect(connect.privateKey).toContain('PRIVATE KEY');

    await term(0).locator('[data-test=pane-sftp]').click();
    await page.waitForSelector(`[data-test=sftp-list][data-path="${HOME}"]`);
    await page.waitForSelector(`[data-test=sftp-entry][data-name="${work}"]`);
    await page.dblclick(`[data-test=sftp-entry][data-name="${work}"]`);
    await page.waitForSelector(`[data-test=sftp-list][data-path="${HOME}/${work}"]`);
    await page.dblclick('[data-test=sftp-entry][data-name="big.bin"]');
    await page.waitForSelector('[data-test=dl-row][data-status=done]');
    const local = path.join(bridge.downloads, 'talvex', 'big.bin');
    expect(sha(local)).toBe(sha(path.join(HOME, work, 'big.bin')));

    const ups = ['up1.txt', 'up2.txt'].map((n) => {
      const p = path.join(bridge.dir, n);
      writeFileSync(p, 'content of ' + n);
      return p;
    });
    bridge.dialogAnswer(ups);
    await page.click('[data-test=sftp-upload]');
    await until(async () => (await page.textContent('[data-test=sftp-flash]').catch(() => '')) === 'Yüklendi', 'uploaded');
    expect(readFileSync(path.join(HOME, work, 'up2.txt'), 'utf8')).toBe('content of up2.txt');

    await page.click('[data-test=sftp-mkdir]');
    await page.fill('[data-test=input-dialog] input', 'made');
    await page.press('[data-test=input-dialog] input', 'Enter');
    await page.waitForSelector('[data-test=sftp-entry][data-name=made]');
    await page.hover('[data-test=sftp-entry][data-name=made]');
    await page.click('[data-test=sftp-entry][data-name=made] [data-test=sftp-rename]');
    await page.fill('[data-test=input-dialog] input', 'renamed');
    await page.press('[data-test=input-dialog] input', 'Enter');
    await page.waitForSelector('[data-test=sftp-entry][data-name=renamed]');
    expect(existsSync(path.join(HOME, work, 'renamed'))).toBe(true);
    await page.hover('[data-test=sftp-entry][data-name=renamed]');
    await page.click('[data-test=sftp-entry][data-name=renamed] [data-test=sftp-remove]');
    await page.click('[data-test=confirm-ok]');
    await page.waitForSelector('[data-test=sftp-entry][data-name=renamed]', { state: 'detached' });
    expect(existsSync(path.join(HOME, work, 'renamed'))).toBe(false);

    await page.click('[data-test=sftp-lock]');
    await page.click('[data-test=sftp-close]');
    await typeIn(0, `cd ~/${work}/target\n`);
    await term(0).locator('[data-test=pane-sftp]').click();
    await page.waitForSelector(`[data-test=sftp-list][data-path="${HOME}/${work}/target"]`);
    await shot(page, 'ssh-real-sftp');
  });
});
