// The SSH page in Chromium against the fake service, with the fake shell bridge.
import type { Page } from 'playwright-core';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { Bridge } from './lib/bridge';
import { control, until } from './lib/harness';
import { type Guarded, jobLabels, navigate, pageSuite, shellPage, shot, texts } from './lib/pages';

let b: Guarded;
const newBridge = pageSuite((x) => (b = x), {
  prepare: (x) => x.answer('ssh_connect', null).answer('ssh_write', null).answer('ssh_resize', null).answer('ssh_close', null),
});
const enc = (s: string) => Array.from(Buffer.from(s, 'utf8'));
const output = (bridge: Bridge, sessionId: string, s: string) => bridge.emit('ssh://output', { session_id: sessionId, data: enc(s) });
const paneText = (page: Page, i = 0) => page.locator('[data-test=ssh-pane]').nth(i).locator('.xterm-rows').innerText();
const sessionOf = (bridge: Bridge, i = 0) => bridge.callsOf('ssh_connect')[i].args.sessionId as string;
const flash = (page: Page) => page.textContent('[data-test=flash]');

async function connectForm(page: Page, host = '127.0.0.1', user = 'u') {
  await page.fill('[data-test=f-host]', host);
  await page.fill('[data-test=f-user]', user);
  await page.click('[data-test=f-connect]');
}

describe('SSH page', () => {
  it('signed out shows the sign-in text', async () => {
    const bridge = newBridge();
    const page = await shellPage(b, bridge, '/server/ssh', { user: null });
    await page.waitForSelector('[data-test=ssh-signin]');
    expect(await page.textContent('[data-test=ssh-signin]')).toBe('SSH için giriş yap.');
    await page.close();
  });

  it('saves with a loaded key unticked, refuses an empty host or user, colours and deletes', async () => {
    await control('DELETE', '/connections');
    const bridge = newBridge();
    const keyPath = path.join(bridge.dir, 'id_ed25519');
    writeFileSync(keyPath, 'KEY');
    bridge.on('ssh_read_key_file', (a) => (a.path === keyPath ? '-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n' : Promise.reject('bad')));
    const page = await shellPage(b, bridge, '/server/ssh');
    await page.waitForSelector('text=Kayıtlı bağlantı yok.');
    await page.fill('[data-test=f-host]', 'h.test');
    await page.click('[data-test=f-save]');
    expect(await flash(page)).toBe('Host ve kullanıcı adı gerekli');
    expect((await control('GET', '/connections/bodies')).length).toBe(0);
    bridge.dialogAnswer(keyPath);
    await page.click('[data-test=f-key-file]');
    await until(async () => (await flash(page)) === 'Anahtar yüklendi', 'key loaded');
    expect(bridge.dialogs.at(-1)).toEqual({ kind: 'open', options: { title: 'Özel anahtar dosyası (id_ed25519, id_rsa, .pem)', multiple: false, directory: false } });
    expect(await page.textContent('[data-test=f-key-state]')).toContain('id_ed25519');
    expect(await page.getAttribute('[data-test=f-pass]', 'placeholder')).toBe('Anahtar şifresi (varsa)');
    await page.fill('[data-test=f-user]', 'root');
    await page.fill('[data-test=f-port]', '');
    // a key goes with the record only when asked
    expect(await page.isChecked('[data-test=f-save-key]')).toBe(false);
    await page.click('[data-test=f-save]');
    await until(async () => (await flash(page)) === 'Kaydedildi (anahtar saklanmadı; bağlanırken seçilir)', 'saved');
    expect((await control('GET', '/connections/bodies')).at(-1)).toEqual({ type: 'ssh', name: 'root@h.test', connectionData: { host: 'h.test', port: 22, username: 'root' } });
    await page.waitForSelector('[data-test=ssh-saved]');
    expect(await page.locator('[data-test=ssh-saved-key]').count()).toBe(0);
    await page.click('[data-test=swatch]');
    expect(await page.locator('[data-test=palette]').count()).toBe(1);
    expect(await page.locator('[data-test=f-palette]').count()).toBe(1);
    await page.click('[data-test=palette] [data-colour="#A78BFA"]');
    expect(await page.$eval('[data-test=ssh-saved]', (e) => getComputedStyle(e).borderLeftColor)).toBe('rgb(167, 139, 250)');
    await control('POST', '/fault', { method: 'DELETE', prefix: '/api/connections/', status: 500 });
    await page.click('[data-test=ssh-saved-del]');
    expect(await page.textContent('[data-test=confirm-dialog] .q-dialog__msg')).toBe('“root@h.test” silinsin mi?');
    await page.click('[data-test=confirm-ok]');
    await until(async () => (await flash(page)) === 'Silinemedi', 'delete failure');
    await page.click('[data-test=ssh-saved-del]');
    await page.click('[data-test=confirm-ok]');
    await page.waitForSelector('text=Kayıtlı bağlantı yok.');
    await page.close();
  });

  it('shows a five-digit port whole and sends it; "Bağlan" stays put while the host is typed', async () => {
    const bridge = newBridge();
    const page = await shellPage(b, bridge, '/server/ssh');
    await page.waitForSelector('[data-test=f-port]');
    const connectAt = async () => (await page.locator('[data-test=f-connect]').boundingBox())!.y;
    const before = await connectAt();
    await page.fill('[data-test=f-host]', '127.0.0.1');
    expect(await connectAt()).toBe(before);
    await page.fill('[data-test=f-port]', '60253');
    // the digits fit the field's text box beside its spin buttons
    const room = await page.$eval('[data-test=f-port]', (e) => {
      const input = e as HTMLInputElement;
      const s = getComputedStyle(input);
      const ctx = document.createElement('canvas').getContext('2d')!;
      ctx.font = s.font;
      const spin = 16;
      return input.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight) - spin - ctx.measureText(input.value).width;
    });
    expect(room).toBeGreaterThanOrEqual(0);
    await page.fill('[data-test=f-user]', 'u');
    await page.click('[data-test=f-connect]');
    await until(() => bridge.callsOf('ssh_connect').length === 1, 'connect');
    expect(bridge.callsOf('ssh_connect')[0].args.port).toBe(60253);
    await page.close();
  });

  it('terminal: early output shown, other sessions ignored, closed line once, resize, no write before connecting, unmount cleans up', async () => {
    const bridge = newBridge();
    let release!: () => void;
    bridge.on('ssh_connect', (a, br) => new Promise<null>((r) => {
      release = () => r(null);
      void output(br, a.sessionId, 'early-bytes\r\n');
      void output(br, 'someone-else', 'foreign\r\n');
    }));
    const page = await shellPage(b, bridge, '/server/ssh');
    await connectForm(page);
    await until(() => bridge.callsOf('ssh_connect').length === 1, 'connect');
    const id = sessionOf(bridge);
    await until(async () => (await paneText(page)).includes('early-bytes'), 'early output');
    await page.click('[data-test=pane-term]');
    await page.keyboard.type('x');
    expect(bridge.callsOf('ssh_write')).toEqual([]);
    release();
    await until(async () => (await paneText(page)).includes('✓ u@127.0.0.1'), 'connected line');
    expect(await paneText(page)).not.toContain('foreign');
    const args = bridge.callsOf('ssh_connect')[0].args;
    expect(args).toMatchObject({ host: '127.0.0.1', port: 22, username: 'u', password: null, privateKey: null });
    expect(args.cols).toBeGreaterThan(10);
    expect(await jobLabels(page)).toEqual(['SSH: u@127.0.0.1']);
    await until(() => bridge.callsOf('ssh_resize').length >= 1, 'refit resize');
    await page.keyboard.type('ls');
    await until(() => bridge.callsOf('ssh_write').map((c) => c.args.data).join('') === 'ls', 'input');
    const resizes = bridge.callsOf('ssh_resize').length;
    await page.setViewportSize({ width: 1000, height: 600 });
    await until(() => bridge.callsOf('ssh_resize').length > resizes, 'resize on a smaller window');
    expect(bridge.callsOf('ssh_resize').at(-1)!.args.sessionId).toBe(id);

    expect(await bridge.emit('ssh://closed', id)).toBe(1);
    await bridge.emit('ssh://closed', id);
    await until(async () => (await paneText(page)).includes('— Bağlantı kapandı —'), 'closed line');
    expect((await paneText(page)).split('— Bağlantı kapandı —').length).toBe(2);
    await until(async () => (await jobLabels(page)).length === 0, 'entry finished');

    // a second pane, connected and then closed by its button: close sent, no listener left
    bridge.answer('ssh_connect', null);
    await connectForm(page, '127.0.0.2');
    await until(() => bridge.callsOf('ssh_connect').length === 2, 'second connect');
    await page.waitForSelector('[data-test=ssh-pane][data-status=connected]');
    const second = sessionOf(bridge, 1);
    await page.click(`[data-test=ssh-pane][data-status=connected] [data-test=pane-close]`);
    await until(() => bridge.callsOf('ssh_close').some((c) => c.args.sessionId === second), 'close on unmount');
    await page.locator('[data-test=ssh-pane]').first().locator('[data-test=pane-close]').click();
    await page.waitForSelector('[data-test=ssh-pane][data-status=empty]');
    expect(await page.textContent('[data-test=pane-title]')).toContain('Boş panel — soldan bağlantı sürükle');
    expect(await bridge.listeners(page, 'ssh://output')).toBe(0);
    expect(await bridge.listeners(page, 'ssh://closed')).toBe(0);
    await page.close();
  });

  it('a double click on a saved connection opens one session; the selection copies with Ctrl+Shift+C and from the right-click menu', async () => {
    await control('DELETE', '/connections');
    const bridge = newBridge();
    bridge.answer('clip_write_text', null);
    const page = await shellPage(b, bridge, '/server/ssh');
    await page.fill('[data-test=f-host]', 'dbl.host');
    await page.fill('[data-test=f-user]', 'me');
    await page.click('[data-test=f-save]');
    await page.waitForSelector('[data-test=ssh-saved]');
    await page.dblclick('[data-test=ssh-saved] .sv__saved-name');
    await page.waitForSelector('[data-test=ssh-pane][data-status=connected]');
    expect(await page.locator('[data-test=ssh-pane]').count()).toBe(1);
    expect(bridge.callsOf('ssh_connect').length).toBe(1);
    // a later single click still opens a second one, beside it
    await page.click('[data-test=ssh-saved] .sv__saved-name');
    await until(async () => (await page.locator('[data-test=ssh-pane][data-status=connected]').count()) === 2, 'second pane');
    expect(bridge.callsOf('ssh_connect').length).toBe(2);
    await page.locator('[data-test=ssh-pane]').nth(1).locator('[data-test=pane-close]').click();

    const id = sessionOf(bridge, 0);
    await output(bridge, id, 'kopyala-beni burada\r\n');
    await until(async () => (await paneText(page)).includes('kopyala-beni'), 'output');
    // A double click on the word selects it, as in any terminal.
    const row = page.locator('[data-test=ssh-pane] .xterm-rows > div').filter({ hasText: 'kopyala-beni' }).first();
    const box = (await row.boundingBox())!;
    await page.mouse.dblclick(box.x + 8, box.y + box.height / 2);
    const writes = bridge.callsOf('ssh_write').length;
    await page.keyboard.press('Control+Shift+C');
    await until(() => bridge.callsOf('clip_write_text').length === 1, 'copied with the keys');
    expect(bridge.callsOf('clip_write_text')[0].args).toEqual({ text: 'kopyala-beni' });
    // nothing reached the remote shell (no interrupt, no letter)
    expect(bridge.callsOf('ssh_write').length).toBe(writes);

    await page.mouse.click(box.x + 8, box.y + box.height / 2, { button: 'right' });
    await page.waitForSelector('[data-test=context-menu]');
    expect(await texts(page, '[data-test=context-menu] [role=menuitem]')).toEqual(['Kopyala']);
    await page.click('[data-test=context-menu] [role=menuitem]');
    await until(() => bridge.callsOf('clip_write_text').length === 2, 'copied from the menu');
    expect(bridge.callsOf('clip_write_text')[1].args).toEqual({ text: 'kopyala-beni' });
    expect(await page.locator('[data-test=context-menu]').count()).toBe(0);

    // With nothing selected the menu offers the copy greyed out.
    await page.mouse.click(box.x + 8, box.y + box.height / 2);
    await page.mouse.click(box.x + 8, box.y + box.height / 2, { button: 'right' });
    await page.waitForSelector('[data-test=context-menu]');
    expect(await page.locator('[data-test=context-menu] [role=menuitem]').isDisabled()).toBe(true);
    await page.keyboard.press('Escape');
    expect(bridge.callsOf('clip_write_text').length).toBe(2);
    expect(bridge.callsOf('ssh_write').length).toBe(writes);
    await page.close();
  });

  it('a failed connect shows its text and never retries; the cursor follows a new host colour', async () => {
    const bridge = newBridge();
    bridge.fail('ssh_connect', 'Kimlik doğrulama başarısız');
    const page = await shellPage(b, bridge, '/server/ssh');
    await connectForm(page, 'a');
    await until(async () => (await paneText(page)).includes('✗ Kimlik doğrulama başarısız'), 'failure');
    expect(await page.getAttribute('[data-test=ssh-pane]', 'data-status')).toBe('error');
    await page.click('[data-test=f-swatch]');
    await page.click('[data-test=f-palette] [data-colour="#F472B6"]');
    await until(async () => (await page.$eval('[data-test=pane-term] .xterm-helper-textarea', () => 1)) === 1, 'widget');
    const cursor = () => page.$eval('[data-test=ssh-pane]', (e) => getComputedStyle(e).borderLeftColor);
    await until(async () => (await cursor()) === 'rgb(244, 114, 182)', 'pane colour follows');
    expect(bridge.callsOf('ssh_connect').length).toBe(1);
    await page.close();
  });

  it('links: http opens through the opener, file links open nothing, the page stays', async () => {
    const bridge = newBridge();
    const page = await shellPage(b, bridge, '/server/ssh');
    await connectForm(page);
    await page.waitForSelector('[data-test=ssh-pane][data-status=connected]');
    const id = sessionOf(bridge);
    await output(bridge, id, 'see http://127.0.0.1:9/x and file:///etc/passwd\r\n\x1b]8;;file:///etc\x07osc8link\x1b]8;;\x07\r\n\x1b]8;;http://127.0.0.1:9/osc\x07osc8web\x1b]8;;\x07\r\n');
    await until(async () => (await paneText(page)).includes('osc8web'), 'output');
    const url = page.url();
    const popups: unknown[] = [];
    page.context().on('page', (p) => popups.push(p));
    // click through the widget's own link layer: hover then click on each link's cells
    const cell = await page.evaluate(() => {
      const screen = document.querySelector('.xterm-screen')!.getBoundingClientRect();
      const row = document.querySelector('.xterm-rows > div')!.getBoundingClientRect();
      return { left: screen.left, top: screen.top, h: row.height };
    });
    const cols = await page.evaluate(() => {
      const probe = document.querySelector('.xterm-char-measure-element') as HTMLElement | null;
      return probe ? probe.getBoundingClientRect().width / (probe.textContent || 'W').length : 0;
    });
    const textRows = (await paneText(page)).split('\n');
    const at = async (row: number, col: number) => {
      const x = cell.left + (col + 0.5) * cols;
      const y = cell.top + (row + 0.5) * cell.h;
      await page.mouse.move(x, y);
      await page.mouse.move(x + 1, y);
      await page.mouse.click(x + 1, y);
    };
    const r1 = textRows.findIndex((l) => l.includes('see http'));
    await at(r1, textRows[r1].indexOf('http') + 3);
    await until(() => bridge.opened.includes('http://127.0.0.1:9/x'), 'http link opened');
    await at(r1, textRows[r1].indexOf('file:') + 3);
    const r2 = textRows.findIndex((l) => l.includes('osc8link'));
    await at(r2, textRows[r2].indexOf('osc8link') + 2);
    const r3 = textRows.findIndex((l) => l.includes('osc8web'));
    await at(r3, textRows[r3].indexOf('osc8web') + 2);
    await until(() => bridge.opened.length === 2, 'OSC 8 web link opened');
    expect(bridge.opened).toEqual(['http://127.0.0.1:9/x', 'http://127.0.0.1:9/osc']);
    expect(page.url()).toBe(url);
    expect(popups).toEqual([]);
    await page.close();
  });

  it('split layout, drags, dividers, moving panes, and keeping terminals across pages', async () => {
    await control('DELETE', '/connections');
    const bridge = newBridge();
    const page = await shellPage(b, bridge, '/server/ssh');
    await page.fill('[data-test=f-host]', 'saved.host');
    await page.fill('[data-test=f-user]', 'me');
    await page.click('[data-test=f-save]');
    await page.waitForSelector('[data-test=ssh-saved]');
    await connectForm(page, '127.0.0.1', 'one');
    await connectForm(page, '127.0.0.1', 'two');
    await until(async () => (await page.locator('[data-test=ssh-pane][data-status=connected]').count()) === 2, 'two panes');
    const rects = () => page.$$eval('[data-test=ssh-slot]', (els) => els.map((e) => { const r = e.getBoundingClientRect(); return { id: e.getAttribute('data-pane'), x: Math.round(r.x), y: Math.round(r.y) }; }));
    let r = await rects();
    expect(r[0].y).toBe(r[1].y);
    expect(r[1].x).toBeGreaterThan(r[0].x);
    const [one, two] = [sessionOf(bridge, 0), sessionOf(bridge, 1)];

    // drag the saved connection to the right zone of the first pane
    const target = page.locator('[data-test=ssh-pane]').first();
    const box = (await target.boundingBox())!;
    const dt = await page.evaluateHandle(() => new DataTransfer());
    await page.dispatchEvent('[data-test=ssh-saved]', 'dragstart', { dataTransfer: dt });
    await target.dispatchEvent('dragover', { dataTransfer: dt, clientX: box.x + box.width * 0.9, clientY: box.y + box.height / 2 });
    expect(await page.getAttribute('[data-test=pane-zone]', 'data-zone')).toBe('right');
    await target.dispatchEvent('drop', { dataTransfer: dt, clientX: box.x + box.width * 0.9, clientY: box.y + box.height / 2 });
    await until(() => bridge.callsOf('ssh_connect').length === 3, 'dropped conn connects');
    expect(bridge.callsOf('ssh_connect')[2].args).toMatchObject({ host: 'saved.host', username: 'me' });
    await until(async () => (await page.locator('[data-test=ssh-pane][data-status=connected]').count()) === 3, 'three panes');
    const order = async () => page.$$eval('[data-test=ssh-pane]', (els) => els.map((e) => e.querySelector('[data-test=pane-title]')!.textContent!.trim()));
    r = await rects();
    const titleAt = async () => {
      const t = await order();
      const rr = await rects();
      return rr.map((x, i) => ({ ...x, t: t[i] })).sort((p, q) => p.x - q.x).map((x) => x.t);
    };
    expect(await titleAt()).toEqual(['one@127.0.0.1', 'saved.host', 'two@127.0.0.1'].map((x) => (x === 'saved.host' ? 'me@saved.host' : x)));

    // swap the first and the last by dragging a title onto a centre
    const titles = page.locator('[data-test=pane-title]');
    const dt2 = await page.evaluateHandle(() => new DataTransfer());
    await titles.nth(0).dispatchEvent('dragstart', { dataTransfer: dt2 });
    const last = page.locator('[data-test=ssh-pane]').nth(2);
    const lb = (await last.boundingBox())!;
    await last.dispatchEvent('dragover', { dataTransfer: dt2, clientX: lb.x + lb.width / 2, clientY: lb.y + lb.height / 2 });
    await last.dispatchEvent('drop', { dataTransfer: dt2, clientX: lb.x + lb.width / 2, clientY: lb.y + lb.height / 2 });
    await until(async () => (await titleAt())[0] === 'two@127.0.0.1', 'swapped');
    expect(await titleAt()).toEqual(['two@127.0.0.1', 'me@saved.host', 'one@127.0.0.1']);
    expect(bridge.callsOf('ssh_close')).toEqual([]);
    await output(bridge, one, 'still-one\r\n');
    await output(bridge, two, 'still-two\r\n');
    await until(async () => (await page.locator('[data-test=ssh-pane]:has-text("still-one")').count()) === 1, 'one receives');
    await until(async () => (await page.locator('[data-test=ssh-pane]:has-text("still-two")').count()) === 1, 'two receives');

    // divider past both ends
    const div = page.locator('[data-test=ssh-divider]').first();
    const stage = (await page.locator('[data-test=ssh-stage]').boundingBox())!;
    const db = (await div.boundingBox())!;
    await page.mouse.move(db.x + 4, db.y + db.height / 2);
    await page.mouse.down();
    await page.mouse.move(stage.x - 200, db.y + db.height / 2, { steps: 3 });
    expect(await div.getAttribute('data-ratio')).toBe('0.1');
    await page.mouse.move(stage.x + stage.width + 200, db.y + db.height / 2, { steps: 3 });
    expect(await div.getAttribute('data-ratio')).toBe('0.9');
    await page.mouse.up();

    await shot(page, 'ssh-split');
    await navigate(page, '/home');
    await page.waitForSelector('[data-test=home]');
    await output(bridge, one, 'while-away\r\n');
    await navigate(page, '/server/ssh');
    await until(async () => (await page.locator('[data-test=ssh-pane]:has-text("while-away")').count()) === 1, 'kept output');
    expect(bridge.callsOf('ssh_close')).toEqual([]);

    // close everything: one empty active pane
    while ((await page.locator('[data-test=ssh-pane]').count()) > 1) await page.locator('[data-test=pane-close]').first().click();
    await page.locator('[data-test=pane-close]').first().click();
    await page.waitForSelector('[data-test=ssh-pane][data-status=empty]');
    expect(await page.locator('[data-test=ssh-pane]').count()).toBe(1);
    expect(await page.locator('[data-test=ssh-pane].pane--active').count()).toBe(1);
    await until(() => bridge.callsOf('ssh_close').length === 3, 'three closes');
    await page.close();
  });

  it('at 760 px a second connection goes below and one side shows at a time', async () => {
    const bridge = newBridge();
    const page = await shellPage(b, bridge, '/server/ssh', { width: 760 });
    await connectForm(page, 'h', 'a');
    await page.waitForSelector('[data-test=ssh-pane][data-status=connected]');
    expect(await page.isVisible('[data-test=ssh-column]')).toBe(false);
    await page.click('[data-test=to-connections]');
    await page.waitForSelector('[data-test=back-to-terminals]');
    await connectForm(page, 'h', 'b');
    await until(async () => (await page.locator('[data-test=ssh-pane][data-status=connected]').count()) === 2, 'two');
    const ys = await page.$$eval('[data-test=ssh-slot]', (els) => els.map((e) => Math.round(e.getBoundingClientRect().y)));
    expect(ys[1]).toBeGreaterThan(ys[0]);
    await page.close();
  });
});

describe('SFTP panel', () => {
  function fakeFs(bridge: Bridge) {
    const tree: Record<string, { name: string; is_dir: boolean; size: number }[]> = {
      '/': [{ name: 'home', is_dir: true, size: 0 }, { name: 'etc', is_dir: true, size: 0 }],
      '/home': [{ name: 'u', is_dir: true, size: 0 }],
      '/home/u': [
        { name: 'b.txt', is_dir: false, size: 1536 }, { name: 'A.txt', is_dir: false, size: 500 }, { name: 'docs', is_dir: true, size: 0 },
        { name: 'link', is_dir: false, size: 7 }, { name: '../../evil', is_dir: false, size: 1 }, { name: '.', is_dir: true, size: 0 },
      ],
      '/home/u/docs': [],
      '/srv': [{ name: 'x', is_dir: false, size: 1 }],
    };
    bridge.answer('sftp_connect', null).answer('sftp_close', null).answer('sftp_realpath', '/home/u');
    bridge.on('sftp_list', (a) => (a.path in tree ? tree[a.path] : Promise.reject('İzin reddedildi')));
    bridge.on('sftp_download', (a) => {
      writeFileSync(a.localPath, 'data of ' + a.remotePath);
      return null;
    });
    bridge.answer('sftp_mkdir', null).answer('sftp_rename', null).answer('sftp_remove', null);
    return tree;
  }
  async function openPanel(bridge: Bridge) {
    const page = await shellPage(b, bridge, '/server/ssh');
    await connectForm(page);
    await page.waitForSelector('[data-test=ssh-pane][data-status=connected]');
    await page.click('[data-test=pane-sftp]');
    return page;
  }
  const listed = (page: Page) => page.$$eval('[data-test=sftp-entry]', (els) => els.map((e) => e.getAttribute('data-name')));

  it('a folder of 10,000 entries is drawn by window: its first rows, the last after scrolling to the end, which opens', async () => {
    const bridge = newBridge();
    const tree = fakeFs(bridge);
    tree['/home/u'] = Array.from({ length: 10_000 }, (_, i) => ({ name: `k${String(i).padStart(5, '0')}`, is_dir: true, size: 0 }));
    tree['/home/u/k09999'] = [{ name: 'son.txt', is_dir: false, size: 3 }];
    const page = await openPanel(bridge);
    await page.waitForSelector('[data-test=sftp-entry][data-name=k00000]');
    const first = await listed(page);
    expect(first.slice(0, 2)).toEqual(['k00000', 'k00001']);
    expect(first.length).toBeLessThan(200);
    await page.$eval('[data-test=sftp-list]', (el) => (el.scrollTop = el.scrollHeight));
    await page.waitForSelector('[data-test=sftp-entry][data-name=k09999]');
    expect((await listed(page)).length).toBeLessThan(200);
    await page.dblclick('[data-test=sftp-entry][data-name=k09999]');
    await page.waitForSelector('[data-test=sftp-list][data-path="/home/u/k09999"]');
    expect(await listed(page)).toEqual(['son.txt']);
    await page.close();
  });

  it('lists, navigates, downloads into Downloads/talvex, refuses hostile names, opens through the opener', async () => {
    const bridge = newBridge();
    fakeFs(bridge);
    const page = await openPanel(bridge);
    await page.waitForSelector('[data-test=sftp-list][data-path="/home/u"]');
    expect(await listed(page)).toEqual(['docs', '../../evil', 'A.txt', 'b.txt', 'link']);
    expect(await texts(page, '[data-test=sftp-crumb]')).toEqual(['/', 'home', 'u']);
    await page.click('[data-test=sftp-crumb][data-path="/home"]');
    await page.waitForSelector('[data-test=sftp-list][data-path="/home"]');
    await page.click('[data-test=sftp-up]');
    await page.waitForSelector('[data-test=sftp-list][data-path="/"]');
    expect(await page.isDisabled('[data-test=sftp-up]')).toBe(true);
    await page.dblclick('[data-test=sftp-entry][data-name=home]');
    await page.dblclick('[data-test=sftp-entry][data-name=u]');
    await page.waitForSelector('[data-test=sftp-list][data-path="/home/u"]');

    await page.hover('[data-test=sftp-entry][data-name="../../evil"]');
    await page.click('[data-test=sftp-entry][data-name="../../evil"] [data-test=sftp-download]');
    expect(await page.textContent('[data-test=sftp-flash]')).toBe('Güvensiz dosya adı; indirilmedi');
    await page.dblclick('[data-test=sftp-entry][data-name="../../evil"]');
    expect(bridge.callsOf('sftp_download')).toEqual([]);

    await page.hover('[data-test=sftp-entry][data-name="A.txt"]');
    await page.click('[data-test=sftp-entry][data-name="A.txt"] [data-test=sftp-download]');
    await page.hover('[data-test=sftp-entry][data-name="A.txt"]');
    await page.click('[data-test=sftp-entry][data-name="A.txt"] [data-test=sftp-download]');
    await page.dblclick('[data-test=sftp-entry][data-name=link]');
    await until(async () => (await page.locator('[data-test=dl-row][data-status=done]').count()) === 3, 'downloads done');
    const local = path.join(bridge.downloads, 'talvex', 'A.txt');
    expect(bridge.callsOf('sftp_download').map((c) => [c.args.remotePath, c.args.localPath])).toEqual([
      ['/home/u/A.txt', local], ['/home/u/A.txt', local], ['/home/u/link', path.join(bridge.downloads, 'talvex', 'link')],
    ]);
    expect(bridge.files('Downloads')).toEqual(['talvex/A.txt', 'talvex/link']);
    expect(await page.textContent('[data-test=sftp-downloads] .dl__head')).toContain('İndirilenler (3)');
    await page.click('[data-test=dl-row] >> nth=2 >> [data-test=dl-open]');
    await page.click('[data-test=dl-row] >> nth=2 >> [data-test=dl-folder]');
    await until(() => bridge.opened.length === 2, 'opened');
    expect(bridge.opened).toEqual([local, path.join(bridge.downloads, 'talvex')]);
    await shot(page, 'ssh-sftp');
    await page.click('[data-test=dl-clear]');
    expect(await page.locator('[data-test=sftp-downloads]').count()).toBe(0);
    await page.close();
  });

  it('a failed listing keeps the folder; uploads go on after a failure; blank dialog names send nothing', async () => {
    const bridge = newBridge();
    fakeFs(bridge);
    const page = await openPanel(bridge);
    await page.waitForSelector('[data-test=sftp-list][data-path="/home/u"]');
    await page.dblclick('[data-test=sftp-entry][data-name=docs]');
    await page.waitForSelector('text=Bu klasör boş.');
    await page.click('[data-test=sftp-up]');
    await page.waitForSelector('[data-test=sftp-list][data-path="/home/u"]');
    bridge.fail('sftp_list', 'İzin reddedildi');
    await page.click('[data-test=sftp-refresh]');
    await until(async () => (await page.textContent('[data-test=sftp-flash]')) === 'İzin reddedildi', 'list failure');
    expect(await page.getAttribute('[data-test=sftp-list]', 'data-path')).toBe('/home/u');
    expect((await listed(page)).length).toBe(5);
    fakeFs(bridge);

    const files = ['one.txt', 'two.txt', 'three.txt'].map((n) => path.join(bridge.dir, n));
    for (const f of files) writeFileSync(f, f);
    bridge.dialogAnswer(files);
    bridge.on('sftp_upload', (a) => (a.localPath.endsWith('two.txt') ? Promise.reject('Yazılamadı') : null));
    const lists = bridge.callsOf('sftp_list').length;
    await page.click('[data-test=sftp-upload]');
    await until(async () => (await page.textContent('[data-test=sftp-flash]')) === 'Yüklendi', 'uploaded');
    expect(bridge.callsOf('sftp_upload').map((c) => c.args.remotePath)).toEqual(['/home/u/one.txt', '/home/u/two.txt', '/home/u/three.txt']);
    expect(bridge.callsOf('sftp_list').length).toBe(lists + 1);
    // Many files: several in flight at once (at most 16), started in the picked order.
    const many = Array.from({ length: 40 }, (_, i) => path.join(bridge.dir, `m${i}.txt`));
    for (const f of many) writeFileSync(f, f);
    bridge.dialogAnswer(many);
    let inFlight = 0;
    let most = 0;
    bridge.on('sftp_upload', async () => {
      most = Math.max(most, ++inFlight);
      await new Promise((r) => setTimeout(r, 20));
      inFlight--;
      return null;
    });
    const before = bridge.callsOf('sftp_upload').length;
    await page.click('[data-test=sftp-upload]');
    await until(async () => bridge.callsOf('sftp_upload').length === before + 40 && inFlight === 0, 'many uploaded');
    await until(async () => (await page.textContent('[data-test=sftp-flash]')) === 'Yüklendi', 'uploaded');
    expect(bridge.callsOf('sftp_upload').slice(before).map((c) => c.args.remotePath)).toEqual(many.map((_, i) => `/home/u/m${i}.txt`));
    expect(most).toBeGreaterThan(1);
    expect(most).toBeLessThanOrEqual(16);
    expect(bridge.dialogs.at(-1)!.options).toMatchObject({ title: 'Yüklenecek dosyalar', multiple: true });

    await page.click('[data-test=sftp-mkdir]');
    await page.fill('[data-test=input-dialog] input', '   ');
    await page.click('[data-test=input-ok]');
    expect(await page.isVisible('[data-test=input-dialog]')).toBe(true);
    await page.fill('[data-test=input-dialog] input', ' new ');
    await page.click('[data-test=input-ok]');
    await until(async () => (await page.textContent('[data-test=sftp-flash]')) === 'Klasör oluşturuldu', 'mkdir');
    expect(bridge.callsOf('sftp_mkdir').map((c) => c.args.path)).toEqual(['/home/u/new']);
    await page.hover('[data-test=sftp-entry][data-name="b.txt"]');
    await page.click('[data-test=sftp-entry][data-name="b.txt"] [data-test=sftp-rename]');
    expect(await page.inputValue('[data-test=input-dialog] input')).toBe('b.txt');
    await page.fill('[data-test=input-dialog] input', ' ');
    await page.press('[data-test=input-dialog] input', 'Enter');
    expect(bridge.callsOf('sftp_rename')).toEqual([]);
    await page.fill('[data-test=input-dialog] input', 'c.txt');
    await page.press('[data-test=input-dialog] input', 'Enter');
    await until(() => bridge.callsOf('sftp_rename').length === 1, 'rename');
    expect(bridge.callsOf('sftp_rename')[0].args).toMatchObject({ from: '/home/u/b.txt', to: '/home/u/c.txt' });
    await page.close();
  });

  it('a failed connect shows in the list area; a failed realpath lists "/"; a locked pane follows OSC 7 until a manual navigation', async () => {
    const bridge = newBridge();
    fakeFs(bridge);
    bridge.fail('sftp_connect', 'SFTP alt sistemi yok');
    let page = await openPanel(bridge);
    await page.waitForSelector('[data-test=sftp-error]');
    expect(await page.textContent('[data-test=sftp-error]')).toBe('SFTP alt sistemi yok');
    await page.close();

    bridge.answer('sftp_connect', null).fail('sftp_realpath', 'no');
    page = await openPanel(bridge);
    await page.waitForSelector('[data-test=sftp-list][data-path="/"]');
    bridge.answer('sftp_realpath', '/home/u');
    const sid = sessionOf(bridge, 1);
    await page.click('[data-test=sftp-lock]');
    expect(await page.getAttribute('[data-test=sftp-lock]', 'title')).toBe('Yol kilidi açık — terminali takip ediyor');
    await until(() => bridge.callsOf('ssh_write').length === 1, 'hook line');
    expect(bridge.callsOf('ssh_write')[0].args.data.length).toBe(76);
    await output(bridge, sid, '\x1b]7;file://host/srv\x07$ ');
    await page.waitForSelector('[data-test=sftp-list][data-path="/srv"]');
    // hidden and shown again: a new session whose first listing is the follow path
    await page.click('[data-test=sftp-close]');
    await page.click('[data-test=pane-sftp]');
    await page.waitForSelector('[data-test=sftp-list][data-path="/srv"]');
    expect(bridge.callsOf('sftp_connect').length).toBe(3);
    expect(bridge.callsOf('sftp_close').map((c) => c.args.sessionId)).toEqual([bridge.callsOf('sftp_connect')[1].args.sessionId]);
    await page.click('[data-test=sftp-crumb][data-path="/"]');
    await page.waitForSelector('[data-test=sftp-list][data-path="/"]');
    expect(await page.getAttribute('[data-test=sftp-lock]', 'data-locked')).toBe('false');
    const before = bridge.callsOf('sftp_list').length;
    await output(bridge, sid, '\x1b]7;file://host/home/u\x07mark2$ ');
    await until(async () => (await paneText(page)).includes('mark2'), 'parsed');
    await page.click('[data-test=sftp-lock]');
    await page.waitForSelector('[data-test=sftp-list][data-path="/home/u"]');
    // the reported path was not followed while unlocked: the lock's listing is the only one
    expect(bridge.callsOf('sftp_list').slice(before).map((c) => c.args.path)).toEqual(['/home/u']);
    expect(bridge.callsOf('ssh_write').length).toBe(1);
    await page.close();
  });
});

