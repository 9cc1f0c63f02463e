import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { hubOf, makeAccount, signedIn } from './lib/accounts';
import { UI, control, fullPathOf, openBrowser, until, type Browser } from './lib/harness';
import { shot } from './lib/pages';

let b: Browser;
beforeAll(async () => {
  b = await openBrowser();
});
afterAll(() => b.close());

const flash = (page: Page) => page.evaluate(() => document.querySelector('[data-test=flash]')?.textContent?.trim() ?? null);
const said = (page: Page, t: string) => until(async () => (await flash(page)) === t, t);
const addMail = (username: string, account: string, message: Record<string, unknown>, folder = 'INBOX') =>
  control('POST', '/mail/message', { username, account, folder, message }) as Promise<{ uniqueId: string; messageId: string }>;
// A foreign host on loopback that counts what is fetched from it, by path.
async function foreignHost(): Promise<{ origin: string; hits: string[]; server: Server }> {
  const hits: string[] = [];
  const server = createServer((req, res) => {
    hits.push(req.url ?? '');
    const css = req.url?.endsWith('.css');
    res.writeHead(200, { 'content-type': css ? 'text/css' : 'image/gif' });
    res.end(css ? 'body{}' : Buffer.from('R0lGODlhAQABAAAAACw=', 'base64'));
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  return { origin: `http://127.0.0.1:${(server.address() as AddressInfo).port}`, hits, server };
}
const sent = async (u: string) => (await control('GET', '/mail/sent/' + u)) as { from: string; keys: string[]; to: string; subject: string; body: string; isHtml: boolean }[];

describe('mail', () => {
  it('opens the managed mailbox, shows HTML mail inert, replies, forwards and deletes', async () => {
    await makeAccount('melis');
    const page = await signedIn(b, 'melis', '/server/mail');
    await page.waitForSelector('[data-test=notice]');
    expect(await page.textContent('[data-test=notice] p')).toContain('Quorin posta kutun henüz açılmamış.');
    await shot(page, 'mail-connect');
    await addMail('melis', 'melis@posta.test', {
      subject: '<b>"Fatura"</b> & ek', from: { name: 'Ayşe', email: 'ayse@dis.test' }, date: '2026-12-14T09:30:00Z',
      htmlBody: '<p id="body">Merhaba</p><script>parent.__mailScript = 1; window.top.__mailScript = 1</script><img src="x" onerror="parent.__mailImg = 1">',
    });
    await page.click('[data-test=create-mailbox]');
    await page.waitForSelector('[data-test=session]');
    await page.waitForSelector('[data-folder=INBOX]');
    expect(await page.$$eval('[data-test=folder]', (f) => f.map((x) => x.getAttribute('data-folder')))).toEqual(['INBOX', 'Sent', 'Drafts', 'Junk', 'Trash', 'Arşiv', 'Faturalar']);
    await page.click('[data-test=message-row]');
    const frame = await page.waitForSelector('[data-test=mail-frame]');
    expect(await frame.getAttribute('sandbox')).toBe('');
    const body = await (await frame.contentFrame())!.waitForSelector('#body');
    expect(await body.textContent()).toBe('Merhaba');
    expect(await page.evaluate(() => [(window as any).__mailScript, (window as any).__mailImg])).toEqual([undefined, undefined]);
    await shot(page, 'mail-session-html');

    await page.click('[data-test=reply]');
    expect(await page.textContent('[data-test=compose-dialog] .q-dialog__title')).toBe('Yanıtla');
    expect(await page.inputValue('[data-test=c-subject]')).toBe('Re: <b>"Fatura"</b> & ek');
    await page.fill('[data-test=c-body]', 'Teşekkürler <3\nYarın ödüyorum');
    await shot(page, 'mail-compose-quote');
    await page.click('[data-test=c-send]');
    await said(page, 'Gönderildi');
    const [r] = await sent('melis');
    expect(r.keys).toEqual(['to', 'subject', 'body', 'isHtml']);
    expect(r.to).toBe('ayse@dis.test');
    expect(r.isHtml).toBe(true);
    expect(r.body.startsWith('<div>Teşekkürler &lt;3<br>Yarın ödüyorum</div><br><div style="border-left:2px solid #ccc')).toBe(true);
    expect(r.body).toContain('---------- Önceki mesaj ----------');
    expect(r.body).toContain('Konu: &lt;b&gt;&quot;Fatura&quot;&lt;/b&gt; &amp; ek');
    expect(r.body).toContain('<p id="body">Merhaba</p>');

    await page.click('[data-test=forward]');
    expect(await page.textContent('[data-test=compose-dialog] .q-dialog__title')).toBe('Yönlendir');
    await page.fill('[data-test=c-to]', 'baska@dis.test');
    await page.click('[data-test=c-send]');
    await said(page, 'Gönderildi');
    // The flash may still be the reply's: the service's record tells.
    await until(async () => (await sent('melis')).length === 2, 'forward sent');
    expect((await sent('melis'))[1]).toMatchObject({ to: 'baska@dis.test', subject: 'Fwd: <b>"Fatura"</b> & ek' });

    await page.hover('[data-test=message-row]');
    await page.click('[data-test=delete-message]');
    expect(await page.textContent('[data-test=confirm-dialog] .q-dialog__msg')).toBe('Bu mesaj silinsin mi?');
    await page.click('[data-test=confirm-ok]');
    await said(page, 'Silindi');
    expect(await page.$('[data-test=message-row]')).toBeNull();

    await page.click('[data-test=back-accounts]');
    await page.click('[data-test=mailbox-cog]');
    await page.click('[data-test=create-password]');
    await page.waitForSelector('[data-test=created-password]');
    await shot(page, 'mail-mailbox-dialog');
    await page.close();
  });

  it('loads no remote content until asked, files sent mail, and counts a read mail at once', async () => {
    const far = await foreignHost();
    try {
      await makeAccount('sevgi');
      await control('POST', '/mail/mailbox', { username: 'sevgi', create: true });
      await addMail('sevgi', 'sevgi@posta.test', {
        subject: 'Bülten', from: { name: 'Mağaza', email: 'bulten@dis.test' },
        htmlBody: `<link rel="stylesheet" href="${far.origin}/style.css"><p id="body">Kampanya</p>` +
          `<img src="${far.origin}/pixel.gif" width="1" height="1"><table background="${far.origin}/table.gif"><tr><td>x</td></tr></table>` +
          `<div style="background-image:url('${far.origin}/div.gif')">y</div>`,
      });
      const page = await signedIn(b, 'sevgi', '/server/mail');
      await page.waitForSelector('[data-folder=INBOX] .count');
      expect(await page.textContent('[data-folder=INBOX] .count')).toBe('1');
      await page.click('[data-test=message-row]');
      const frame = await (await page.waitForSelector('[data-test=mail-frame]')).contentFrame();
      await frame!.waitForSelector('#body');
      await frame!.waitForLoadState('load');
      expect(far.hits).toEqual([]);
      // read: the counts drop now, not at the next refresh
      await until(async () => (await page.$('[data-folder=INBOX] .count')) === null, 'inbox count gone');
      expect(await page.textContent('[data-test=list] .lhead small')).not.toContain('okunmamış');

      await page.click('[data-test=show-remote]');
      await until(() => ['/style.css', '/pixel.gif', '/table.gif', '/div.gif'].every((x) => far.hits.includes(x)), 'remote content on request');
      expect(await page.$('[data-test=remote-bar]')).toBeNull();
      // the choice is for that message only
      await addMail('sevgi', 'sevgi@posta.test', { subject: 'İkinci', htmlBody: `<meta http-equiv="refresh" content="0;url=${far.origin}/refresh"><img id="two" src="${far.origin}/second.gif">` });
      await page.click('[data-test=refresh]');
      await page.click('[data-test=message-row] >> text=İkinci');
      const second = await (await page.waitForSelector('[data-test=mail-frame]')).contentFrame();
      await second!.waitForSelector('#two');
      await second!.waitForLoadState('load');
      await page.waitForSelector('[data-test=remote-bar]');
      // neither its picture nor a refresh to elsewhere
      expect(far.hits.filter((h) => h === '/second.gif' || h === '/refresh')).toEqual([]);

      await page.click('[data-test=reply]');
      await page.fill('[data-test=c-body]', 'Sağ olun');
      await page.click('[data-test=c-send]');
      await said(page, 'Gönderildi');
      await page.click('[data-folder=Sent]');
      // the inbox's rows stay until the sent folder's list has come
      await page.waitForFunction(
        () => [...document.querySelectorAll('[data-test=message-row] .mrow__subj')].map((x) => x.textContent?.trim()).join('|') === 'Re: İkinci',
      );
      await page.click('[data-test=message-row]');
      await (await (await page.waitForSelector('[data-test=mail-frame]')).contentFrame())!.waitForSelector('text=Sağ olun');
      expect(far.hits).not.toContain('/refresh');
      await page.close();
    } finally {
      far.server.close();
    }
  });

  it('adds accounts by hand, backs off a failing one, and survives an expired session', async () => {
    await makeAccount('onur');
    await control('POST', '/mail/mailbox', { username: 'onur', canCreate: false, error: 'Posta kutusu kapalı' });
    const page = await signedIn(b, 'onur', '/server/mail');
    await page.waitForSelector('[data-test=notice]');
    expect(await page.$('[data-test=create-mailbox]')).toBeNull();
    await page.click('[data-test=add-toggle]');
    expect(await page.inputValue('[data-test=f-port]')).toBe('993');
    await page.selectOption('[data-test=f-type]', 'POP3');
    expect(await page.inputValue('[data-test=f-port]')).toBe('995');
    await page.uncheck('[data-test=f-ssl]');
    expect(await page.inputValue('[data-test=f-port]')).toBe('110');
    await page.selectOption('[data-test=f-type]', 'IMAP');
    await page.check('[data-test=f-ssl]');
    await page.click('[data-test=f-connect]');
    await said(page, 'Host, kullanıcı ve parola gerekli');
    await page.fill('[data-test=f-host]', 'imap.dis.test');
    await page.fill('[data-test=f-user]', 'onur@dis.test');
    await page.fill('[data-test=f-password]', 'p');
    await page.click('[data-test=f-connect]');
    await page.waitForSelector('[data-test=session]');
    const log = (await control('GET', '/log')) as { path: string; body: string }[];
    const req = JSON.parse(log.filter((x) => x.path === '/api/mail/connect').at(-1)!.body);
    expect(Object.keys(req)).toEqual(['type', 'host', 'port', 'username', 'password', 'useSsl', 'smtpPort']);
    expect(req).toMatchObject({ type: 0, port: 993, useSsl: true, smtpPort: 587 });

    // expired: flashed and back to the connect screen
    await control('POST', '/mail/expire', { username: 'onur' });
    await page.click('[data-test=refresh]');
    await page.waitForSelector('[data-test=connect]');
    await said(page, 'Oturum süresi doldu, tekrar bağlan');

    await control('POST', '/mail/account', { username: 'onur', email: 'kirik@dis.test' });
    // the poller of the new sign-in may try it first; either attempt fails
    await control('POST', '/mail/fail', { username: 'onur', account: 'kirik@dis.test', times: 2 });
    await page.reload();
    await page.click('[data-account="kirik@dis.test"]');
    await page.waitForSelector('[data-account="kirik@dis.test"] [data-test=failing]');
    await control('POST', '/mail/fail', { username: 'onur', account: 'kirik@dis.test', times: 0 });
    const tip = await page.getAttribute('[data-account="kirik@dis.test"]', 'title');
    expect(tip).toMatch(/^Bağlanamadı: Sunucuya bağlanılamadı\. Otomatik deneme \d\d:\d\d sonrası; tıklayınca şimdi dener\.$/);
    // a click tries at once, whatever the back-off
    await page.click('[data-account="kirik@dis.test"]');
    await page.waitForSelector('[data-test=session]');
    expect(await page.evaluate(() => localStorage.getItem('quorin.mailHealth'))).toBe('{}');
    await page.close();
  });

  it('opens a linked message, refreshes every 60 s, ignores other accounts, and narrows to one pane', async () => {
    await makeAccount('pinar');
    await control('POST', '/mail/mailbox', { username: 'pinar', create: true });
    const m = await addMail('pinar', 'pinar@posta.test', { subject: 'Bağlantılı', textBody: 'metin <gövde>' });
    const page = await b.page();
    await page.clock.install();
    const token = await (await import('./lib/accounts')).tokenFor('pinar');
    await page.goto(UI + '/home');
    await page.evaluate((t) => localStorage.setItem('authToken', t), token);
    await page.goto(UI + '/server/mail?box=quorin&msg=' + encodeURIComponent(m.messageId));
    await page.waitForSelector('[data-test=subject]');
    expect(await page.textContent('[data-test=subject]')).toBe('Bağlantılı');
    expect(await page.textContent('.textbody')).toBe('metin <gövde>');
    await until(() => fullPathOf(page) === '/server/mail', 'query removed');

    await control('DELETE', '/log');
    await page.evaluate(() => window.dispatchEvent(new CustomEvent('mail:received', { detail: { address: 'baska@dis.test' } })));
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    expect(((await control('GET', '/log')) as { path: string }[]).filter((r) => r.path.startsWith('/api/mail/folders'))).toEqual([]);

    await page.click('[data-test=refresh]');
    await said(page, 'Güncel');
    await addMail('pinar', 'pinar@posta.test', { subject: 'bir' });
    await addMail('pinar', 'pinar@posta.test', { subject: 'iki' });
    await page.clock.runFor(60_000);
    await said(page, '2 yeni mesaj');
    await page.close();

    const narrow = await signedIn(b, 'pinar', '/server/mail', 700, 800);
    await narrow.waitForSelector('[data-test=message-row]');
    expect(await narrow.isVisible('[data-test=folders]')).toBe(false);
    await narrow.click('[data-test=to-folders]');
    expect(await narrow.isVisible('[data-test=list]')).toBe(false);
    await narrow.click('[data-test=to-list]');
    await narrow.click('[data-test=message-row]');
    await narrow.waitForSelector('[data-test=to-list-back]');
    expect(await narrow.isVisible('[data-test=list]')).toBe(false);
    await narrow.close();
  });

  it('the poller announces nothing at first and "2 yeni mesaj" three minutes later', async () => {
    await makeAccount('rana');
    await control('POST', '/mail/account', { username: 'rana', email: 'rana@dis.test' });
    await addMail('rana', 'rana@dis.test', { subject: 'eski' });
    const page = await b.page();
    await page.clock.install();
    const token = await (await import('./lib/accounts')).tokenFor('rana');
    await page.goto(UI + '/home');
    await page.evaluate((t) => localStorage.setItem('authToken', t), token);
    await page.goto(UI + '/home');
    await hubOf('rana');
    await until(async () => ((await control('GET', '/log')) as { path: string; query: Record<string, string> }[]).some((r) => r.path.startsWith('/api/mail/messages/') && r.query.pageSize === '20'), 'first cycle');
    await page.clock.runFor(5_000);
    expect(await page.$('[data-test=toast]')).toBeNull();
    await addMail('rana', 'rana@dis.test', { subject: 'yeni 1' });
    await addMail('rana', 'rana@dis.test', { subject: 'yeni 2' });
    await page.clock.runFor(180_000);
    await until(async () => (await page.$$eval('[data-test=toast]', (t) => t.map((x) => x.textContent))).some((t) => t?.includes('2 yeni mesaj')), 'one notification');
    expect((await page.$$eval('[data-test=toast]', (t) => t.map((x) => x.textContent))).filter((t) => t?.includes('yeni'))).toHaveLength(1);
    await page.close();
  });
});
