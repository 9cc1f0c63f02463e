// The network and archive pages driving the real native commands (quorin-cmd):
// the network tools against servers of this file on loopback (IP information,
// DNS over HTTPS, plain HTTP, a TCP listener), the archive tool against files
// in the runner's temporary HOME, made with zip, 7zz and tar.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Bridge, quorinCmd } from './lib/bridge';
import { until } from './lib/harness';
import { jobLabels, noneBlocked, openGuarded, shellPage, shot, texts, type Guarded } from './lib/pages';

const ready = !!quorinCmd();
if (!ready) console.warn('tools-real: quorin-cmd missing; skipped');

// --- peers ------------------------------------------------------------------------

const dnsAsked: string[] = [];
const DNS: Record<string, unknown> = {
  A: { Answer: [{ type: 5, data: 'kenar.ornek.test.' }, { type: 1, data: '127.0.0.1' }] },
  AAAA: { Answer: [{ data: '::1' }] },
  MX: { Answer: [{ data: '10 posta.ornek.test.' }, { nodata: 1 }] },
  TXT: 'not json',
  NS: { Status: 3 },
  CNAME: { Answer: [] },
};
function service(req: http.IncomingMessage, res: http.ServerResponse) {
  const u = new URL(req.url || '/', 'http://x');
  const json = (status: number, body: unknown) => {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(typeof body === 'string' ? body : JSON.stringify(body));
  };
  if (u.pathname === '/json/') return json(200, { ip: '198.51.100.7', city: 'Ankara', region: 'Ankara', country_name: 'Türkiye', country_code: 'TR', org: 'AS64500 Örnek Net', asn: 'AS64500', postal: '06000', timezone: 'Europe/Istanbul', latitude: 39.93, longitude: 32.85 });
  const lookup = /^\/([^/]+)\/json\/$/.exec(u.pathname);
  if (lookup) {
    const q = decodeURIComponent(lookup[1]);
    return q === 'yok.test' ? json(404, { error: true, reason: 'Invalid IP Address' }) : json(200, { ip: q, city: 'Bursa', country_name: 'Türkiye', latitude: null });
  }
  if (u.pathname === '/dns-query') {
    dnsAsked.push(`${u.searchParams.get('type')} ${u.searchParams.get('name')} ${req.headers.accept}`);
    return u.searchParams.get('name') === 'ornek.test' || u.searchParams.get('name')?.startsWith('127.0.0.1') ? json(200, DNS[u.searchParams.get('type') || '']) : json(200, { Status: 3 });
  }
  if (u.pathname === '/yok') {
    res.setHeader('X-Tekrar', ['bir', 'iki']);
    res.setHeader('X-Garip', 'a\x80b');
    res.writeHead(404, 'Kendi Cümlem');
    return res.end('gövde');
  }
  if (u.pathname.startsWith('/r/')) {
    const n = Number(u.pathname.slice(3));
    res.writeHead(302, { Location: n > 1 ? `/r/${n - 1}` : '/son' });
    return res.end();
  }
  if (u.pathname === '/son') return json(200, { ok: true });
  if (u.pathname === '/sonsuz') {
    // a body that never ends: the probe must not wait for it
    res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
    const t = setInterval(() => res.write(Buffer.alloc(65536)), 5);
    res.on('close', () => clearInterval(t));
    return;
  }
  json(200, { ok: true });
}

let server: http.Server;
let base = '';
let listener: net.Server;
let openPort = 0;
let closedPort = 0;

async function listen<T extends http.Server | net.Server>(s: T): Promise<number> {
  await new Promise<void>((r) => s.listen(0, '127.0.0.1', () => r()));
  return (s.address() as net.AddressInfo).port;
}

let b: Guarded;
let bridge: Bridge;
let home = '';
let page: Page;

const flashIs = (t: string) => until(async () => (await page.textContent('[data-test=flash]').catch(() => '')) === t, t);
const sh = (cmd: string, args: string[], cwd: string) => execFileSync(cmd, args, { cwd, stdio: ['ignore', 'pipe', 'pipe'] }).toString();

describe.skipIf(!ready)('tools pages against real peers', () => {
  beforeAll(async () => {
    server = http.createServer(service);
    base = `http://127.0.0.1:${await listen(server)}`;
    listener = net.createServer((c) => c.destroy());
    openPort = await listen(listener);
    const gone = net.createServer();
    closedPort = await listen(gone);
    await new Promise((r) => gone.close(r));

    b = await openGuarded();
    bridge = new Bridge();
    home = path.join(bridge.dir, 'home');
    const data = path.join(home, '.local/share/com.quorin.talvex');
    mkdirSync(data, { recursive: true });
    writeFileSync(path.join(data, 'net.json'), JSON.stringify({ ipInfoBase: base, dohBase: base }));
    await bridge.useRunner();
  });
  afterAll(async () => {
    noneBlocked(b);
    await page?.close();
    await bridge?.close();
    await b?.close();
    server?.closeAllConnections();
    server?.close();
    listener?.close();
  });

  describe('network page', () => {
    beforeAll(async () => {
      page = await shellPage(b, bridge, '/tools/network');
      await page.waitForSelector('[data-test=network-page]');
    });
    const tab = (t: string) => page.click(`[data-tab=${t}]`);

    it('shows the own address from the IP service when opened, and a lookup or its error document', async () => {
      await until(async () => (await page.textContent('[data-test=my-ip]')) === '198.51.100.7', 'own address');
      expect(await texts(page, '[data-test=tab-myip] .ipg__value')).toEqual(['Ankara', 'Ankara', 'Türkiye (TR)', 'AS64500 Örnek Net', 'AS64500', '06000', 'Europe/Istanbul', '39.93, 32.85']);
      await tab('iplookup');
      await page.fill('[data-test=lookup-input]', '  yok.test ');
      await page.press('[data-test=lookup-input]', 'Enter');
      await page.waitForSelector('[data-test=lookup-missing]');
      expect(await page.textContent('[data-test=lookup-missing]')).toBe('Bulunamadı: Invalid IP Address');
      await page.fill('[data-test=lookup-input]', '203.0.113.5');
      await page.click('[data-test=lookup-go]');
      await until(async () => (await texts(page, '[data-test=tab-iplookup] .ipg__value')).join('|') === 'Bursa|-|Türkiye (-)|-|-|-|-|-', 'lookup grid');
    });

    it('asks the resolver for the six types in order and lists what it answered, labelled by the query', async () => {
      await tab('dns');
      dnsAsked.length = 0;
      await page.fill('[data-test=dns-input]', ' https://ornek.test/yol ');
      await page.click('[data-test=dns-go]');
      await until(async () => (await page.$$('[data-test=dns-record]')).length === 4, 'records');
      expect(dnsAsked).toEqual(['A', 'AAAA', 'MX', 'TXT', 'NS', 'CNAME'].map((t) => `${t} ornek.test application/dns-json`));
      expect(await texts(page, '[data-test=dns-record] .rr__type')).toEqual(['A', 'A', 'AAAA', 'MX']);
      expect(await texts(page, '[data-test=dns-record] .rr__value')).toEqual(['kenar.ornek.test.', '127.0.0.1', '::1', '10 posta.ornek.test.']);
      await page.click('[data-test=dns-record] >> nth=1');
      await flashIs('Kopyalandı');
      await page.fill('[data-test=dns-input]', 'bos.test');
      await page.click('[data-test=dns-go]');
      await page.waitForSelector('[data-test=dns-none]');
      expect(await page.textContent('[data-test=dns-none]')).toBe('Kayıt bulunamadı.');
    });

    it('a site that answers only plain HTTP: HTTPS unreachable, HTTP with its status, address records', async () => {
      await tab('website');
      const host = base.slice('http://'.length);
      await page.fill('[data-test=site-input]', `http://${host}/bir/yol`);
      await page.click('[data-test=site-go]');
      await page.waitForSelector('[data-probe=HTTP]');
      expect(await texts(page, '[data-probe=HTTPS] div')).toEqual(['HTTPS', 'Erişilemez']);
      expect(await page.getAttribute('[data-probe=HTTPS]', 'class')).toContain('nv__probe--bad');
      const httpCard = await texts(page, '[data-probe=HTTP] div');
      expect(httpCard.slice(0, 2)).toEqual(['HTTP', '200 OK']);
      expect(httpCard[2]).toMatch(/^\d+ms$/);
      expect(await page.getAttribute('[data-probe=HTTP]', 'class')).toContain('nv__probe--ok');
      expect(await texts(page, '[data-test=site-record] .rr__value')).toEqual(['kenar.ornek.test.', '127.0.0.1', '::1']);
      expect(await texts(page, '[data-test=error]')).toEqual([]);
    });

    it('headers: the final answer of the server, odd bytes blanked, the body of an endless answer never read', async () => {
      await tab('headers');
      await page.fill('[data-test=headers-input]', base + '/yok');
      await page.click('[data-test=headers-go]');
      await page.waitForSelector('[data-test=headers-status]');
      const line = (await page.textContent('[data-test=headers-status]'))!.replace(/\s+/g, ' ').trim();
      expect(line).toMatch(new RegExp(`^404 Not Found \\d+ms · 127\\.0\\.0\\.1 · ${base.replace(/\./g, '\\.')}/yok$`));
      const rows = await page.$$eval('[data-test=header-row]', (trs) => trs.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent)));
      expect(rows.filter((r) => r[0]!.startsWith('x-'))).toEqual([['x-tekrar', 'bir'], ['x-tekrar', 'iki'], ['x-garip', '']]);
      await shot(page, 'tools-network-headers');

      await page.fill('[data-test=headers-input]', base + '/r/10');
      await page.click('[data-test=headers-go]');
      await until(async () => ((await page.textContent('[data-test=headers-status]').catch(() => '')) || '').includes('/son'), 'ten redirects');
      expect(await page.textContent('[data-test=headers-status] strong')).toBe('200 OK');
      await page.fill('[data-test=headers-input]', base + '/r/11');
      await page.click('[data-test=headers-go]');
      await page.waitForSelector('[data-test=error]');
      expect(await page.textContent('[data-test=error]')).toMatch(/redirect/i);
      expect(await page.$('[data-test=headers-status]')).toBeNull();

      await page.fill('[data-test=headers-input]', base + '/sonsuz');
      await page.click('[data-test=headers-go]');
      await until(async () => (await page.textContent('[data-test=headers-status] strong').catch(() => '')) === '200 OK', 'endless body');
      expect(await texts(page, '[data-test=error]')).toEqual([]);
    });

    it('ping: a listening port answers every attempt, a closed one none; the host is cleaned', async () => {
      await tab('ping');
      await page.fill('[data-test=ping-host]', ` https://127.0.0.1:9/yol `);
      await page.fill('[data-test=ping-port]', String(openPort));
      await page.fill('[data-test=ping-count]', '3');
      await page.click('[data-test=ping-go]');
      await page.waitForSelector('[data-test=ping-line]');
      const line = (await page.textContent('[data-test=ping-line]'))!.replace(/\s+/g, ' ').trim();
      expect(line).toMatch(new RegExp(`^127\\.0\\.0\\.1:${openPort} 3/3 yanıt ort [\\d.]+ms min [\\d.]+ms max [\\d.]+ms$`));
      expect(await page.$$('[data-test=ping-bar]')).toHaveLength(3);
      expect(await texts(page, '[data-test=ping-bar] .nv__barlabel')).toEqual(['#1', '#2', '#3']);
      await shot(page, 'tools-network-ping');
      await page.fill('[data-test=ping-host]', '127.0.0.1');
      await page.fill('[data-test=ping-port]', String(closedPort));
      await page.fill('[data-test=ping-count]', '0');
      await page.press('[data-test=ping-host]', 'Enter');
      await until(async () => (await page.textContent('[data-test=ping-line]').catch(() => ''))?.includes(`:${closedPort}`), 'closed port');
      expect((await page.textContent('[data-test=ping-line]'))!.replace(/\s+/g, ' ').trim()).toBe(`127.0.0.1:${closedPort} 0/4 yanıt`);
      expect(await page.textContent('[data-test=ping-none]')).toBe('Yanıt yok (port kapalı veya host erişilemez).');
    });
  });

  describe('archive page', () => {
    let src = '';
    beforeAll(async () => {
      src = path.join(home, 'kaynak');
      mkdirSync(path.join(src, 'Docs/sub'), { recursive: true });
      writeFileSync(path.join(src, 'Docs/x.txt'), 'x'.repeat(1536));
      writeFileSync(path.join(src, 'Docs/sub/y.txt'), 'yy');
      writeFileSync(path.join(src, 'z.txt'), 'zzz');
      sh('zip', ['-qr', 'paket.zip', 'Docs', 'z.txt'], src);
      sh('tar', ['-czf', 'paket.tgz', 'Docs'], src);
      sh('7zz', ['a', '-bso0', '-bsp0', 'paket.7z', 'Docs'], src);
      // a climbing entry after a good one
      sh('python3', ['-c', "import zipfile;z=zipfile.ZipFile('kotu.zip','w');z.writestr('iyi.txt','ok');z.writestr('../kacak.txt','x');z.close()"], src);
      await page?.close();
      page = await shellPage(b, bridge, '/tools/archive');
      await page.waitForSelector('[data-test=archive-page]');
    });

    it('a ZIP of 65,535 entries is drawn by window: its count, first entries, and the last after scrolling to the end', async () => {
      sh('python3', ['-c', "import zipfile;z=zipfile.ZipFile('buyuk.zip','w');[z.writestr('e%05d.txt' % i,'') for i in range(65535)];z.close()"], src);
      bridge.dialogAnswer(path.join(src, 'buyuk.zip'));
      await page.click('[data-test=choose-archive]');
      await until(async () => (await page.textContent('[data-test=archive-name]'))?.includes('65535 öğe'), 'the listing');
      const names = () => page.$$eval('[data-test=entry] .av__mono', (els) => els.map((e) => e.textContent));
      const first = await names();
      expect(first.slice(0, 2)).toEqual(['e00000.txt', 'e00001.txt']);
      expect(first.length).toBeLessThan(200);
      await page.$eval('[data-test=entries]', (el) => (el.scrollTop = el.scrollHeight));
      await until(async () => (await names()).includes('e65534.txt'), 'the last entry');
      expect((await names()).length).toBeLessThan(200);
    });

    it('lists a ZIP and extracts it with its entry count; the folder opens', async () => {
      bridge.dialogAnswer(path.join(src, 'paket.zip'));
      await page.click('[data-test=choose-archive]');
      await until(async () => (await page.$$('[data-test=entry]')).length === 5, 'entries');
      expect((await page.textContent('[data-test=archive-name]'))!.replace(/\s+/g, ' ')).toBe('paket.zip · 5 öğe');
      const rows = await page.$$eval('[data-test=entry]', (els) => els.map((e) => [e.querySelector('i')!.className, ...[...e.querySelectorAll('span')].map((s) => s.textContent)]));
      expect(rows).toContainEqual(['pi pi-folder', 'Docs/']);
      expect(rows).toContainEqual(['pi pi-file', 'Docs/x.txt', '1.5 KB']);
      await shot(page, 'tools-archive-list');
      const dest = path.join(home, 'cikti-zip');
      bridge.dialogAnswer(dest);
      await page.click('[data-test=extract]');
      await flashIs('5 öğe çıkarıldı');
      expect(readFileSync(path.join(dest, 'Docs/sub/y.txt'), 'utf8')).toBe('yy');
      expect(await jobLabels(page)).toEqual([]);
      await page.click('[data-test=open-extracted]');
      await until(() => bridge.opened.includes(dest), 'opened');
      // a folder the opener refuses says so
      bridge.fail('plugin:opener|open_path', 'açıcı yok');
      await page.click('[data-test=open-extracted]');
      await flashIs('açıcı yok');
      bridge.off('plugin:opener|open_path');
    });

    it('a 7z cannot be listed and still extracts; a tgz extracts with "Çıkarıldı"', async () => {
      bridge.dialogAnswer(path.join(src, 'paket.7z'));
      await page.click('[data-test=choose-archive]');
      await page.waitForSelector('[data-test=list-error]');
      expect(await page.textContent('[data-test=list-error]')).toBe('7z için önizleme yok — doğrudan çıkarın.');
      expect((await page.textContent('[data-test=archive-name]'))!.replace(/\s+/g, ' ')).toBe('paket.7z · 0 öğe');
      bridge.dialogAnswer(path.join(home, 'cikti-7z'));
      await page.click('[data-test=extract]');
      await flashIs('Çıkarıldı');
      expect(readFileSync(path.join(home, 'cikti-7z/Docs/x.txt'), 'utf8')).toHaveLength(1536);

      bridge.dialogAnswer(path.join(src, 'paket.tgz'));
      await page.click('[data-test=choose-archive]');
      await until(async () => (await page.textContent('[data-test=archive-name]'))?.includes('paket.tgz · 4 öğe'), 'tar listing');
      bridge.dialogAnswer(path.join(home, 'cikti-tgz'));
      await page.click('[data-test=extract]');
      await until(() => existsSync(path.join(home, 'cikti-tgz/Docs/sub/y.txt')), 'tar extracted');
      await flashIs('Çıkarıldı');
    });

    it('a climbing ZIP entry stops the extraction with its text and writes nothing outside', async () => {
      bridge.dialogAnswer(path.join(src, 'kotu.zip'));
      await page.click('[data-test=choose-archive]');
      await until(async () => (await page.$$('[data-test=entry]')).length === 2, 'entries');
      const dest = path.join(home, 'kotu-cikti');
      bridge.dialogAnswer(dest);
      await page.click('[data-test=extract]');
      await flashIs('invalid Zip archive: Invalid file path');
      expect(existsSync(path.join(home, 'kacak.txt'))).toBe(false);
      expect(await page.$('[data-test=open-extracted]')).toBeNull();
      expect(await jobLabels(page)).toEqual([]);
    });

    it('creates a ZIP and a tar.gz of chosen files and folders that the standard tools accept', async () => {
      await page.click('[data-tab=create]');
      bridge.dialogAnswer([path.join(src, 'z.txt')], [path.join(src, 'z.txt')], path.join(src, 'Docs'));
      await page.click('[data-test=add-files]');
      await page.waitForSelector('[data-test=item]');
      await page.click('[data-test=add-files]');
      await page.click('[data-test=add-folder]');
      await until(async () => (await page.$$('[data-test=item]')).length === 2, 'two items');
      expect(await texts(page, '[data-test=item]')).toEqual([path.join(src, 'z.txt'), path.join(src, 'Docs')]);
      await shot(page, 'tools-archive-create');

      const zip = path.join(home, 'out', 'arsiv.zip');
      mkdirSync(path.dirname(zip), { recursive: true });
      bridge.dialogAnswer(zip);
      await page.click('[data-test=create]');
      await flashIs('Arşiv oluşturuldu');
      expect(sh('unzip', ['-t', zip], home)).toMatch(/No errors detected/);
      expect(sh('unzip', ['-Z1', zip], home).trim().split('\n').sort()).toEqual(['Docs/', 'Docs/sub/', 'Docs/sub/y.txt', 'Docs/x.txt', 'z.txt']);
      await page.click('[data-test=open-created]');
      await until(() => bridge.opened.includes(path.dirname(zip)), 'opened folder');

      await page.selectOption('[data-test=format]', 'tar.gz');
      const tgz = path.join(home, 'out', 'arsiv.tar.gz');
      bridge.dialogAnswer(tgz);
      await page.click('[data-test=create]');
      await until(() => existsSync(tgz), 'tar.gz written');
      await until(async () => (await page.$('[data-test=open-created]')) !== null, 'created');
      expect(bridge.dialogs.filter((d) => d.kind === 'save').map((d) => d.options)).toEqual([
        { title: 'Arşivi kaydet', defaultPath: 'arsiv.zip', filters: [{ name: 'ZIP', extensions: ['zip'] }] },
        { title: 'Arşivi kaydet', defaultPath: 'arsiv.tar.gz', filters: [{ name: 'TAR.GZ', extensions: ['gz'] }] },
      ]);
      execFileSync('gzip', ['-t', tgz]);
      const names = sh('bsdtar', ['-tf', tgz], home).trim().split('\n').map((n) => n.replace(/\/$/, ''));
      expect(names.sort()).toEqual(['Docs', 'Docs/sub', 'Docs/sub/y.txt', 'Docs/x.txt', 'z.txt']);
      expect(readdirSync(path.join(home, 'out')).sort()).toEqual(['arsiv.tar.gz', 'arsiv.zip']);
    });
  });
});
