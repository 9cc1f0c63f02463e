import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CommandName } from '../shell/commands';
import type { PluginCommand } from '../shell/core';
import { useJobsStore } from '../shell/jobs';
import { fakeShell, noShell, type ShellScript } from '../test/shell';
import ArchiveView from './ArchiveView.vue';
import IpGrid from './IpGrid.vue';
import NetworkView from './NetworkView.vue';
import { fileNameOf, folderOf, formatSize, ipCells, pingBarPercent, siteHost, visibleName } from './format';

// The shared test shell; `of` reads the arguments each call of a command had.
function shell(script: ShellScript) {
  const sh = fakeShell(script);
  return { calls: sh.calls, of: (cmd: CommandName | PluginCommand) => sh.of(cmd).map((c) => c.args) };
}
const reject = (text: string) => () => Promise.reject(text);

let w: VueWrapper | null = null;
function show(View: any) {
  const pinia = createPinia();
  setActivePinia(pinia);
  w = mount(View, { global: { plugins: [pinia] } });
  return w;
}
afterEach(() => {
  w?.unmount();
  w = null;
  noShell();
  vi.useRealTimers();
});
const text = (sel: string) => w!.get(sel).text().replace(/\s+/g, ' ').trim();

describe('display rules', () => {
  it.each([
    [0, '0 B'], [undefined, '0 B'], [500, '500.0 B'], [1023, '1023.0 B'], [1024, '1.0 KB'], [1536, '1.5 KB'],
    [5 * 1024 ** 3, '5.0 GB'], [3 * 1024 ** 6, '3072.0 PB'],
  ])('size %s reads %s', (n, want) => expect(formatSize(n as number)).toBe(want));

  it.each([
    [' https://ornek.com/yol/x ', 'ornek.com'], ['http://a.b:8080/x', 'a.b:8080'], ['HTTPS://a.b', 'HTTPS:'],
    ['https://https://a', 'https:'], ['ornek.com', 'ornek.com'],
  ])('site host of %j is %j', (typed, want) => expect(siteHost(typed)).toBe(want));

  it('bars, names and folders', () => {
    expect([pingBarPercent(450), pingBarPercent(30), pingBarPercent(300)]).toEqual([100, 10, 100]);
    expect([fileNameOf('/a/b/x.zip'), fileNameOf('C:\\d\\y.rar'), fileNameOf('z.7z')]).toEqual(['x.zip', 'y.rar', 'z.7z']);
    expect([folderOf('/a/b/x.zip'), folderOf('C:\\d\\y.rar')]).toEqual(['/a/b', 'C:\\d']);
  });

  it.each([
    ['a reordering mark', 'resim\u202Egnp.exe', 'resim\\u{202E}gnp.exe'],
    ['isolates and marks', 'a\u2066b\u2069c\u200Fd\u061Ce', 'a\\u{2066}b\\u{2069}c\\u{200F}d\\u{061C}e'],
    ['controls', 'x\ny\rz\u0000\u001B[31m\u007F\u0085', 'x\\u{000A}y\\u{000D}z\\u{0000}\\u{001B}[31m\\u{007F}\\u{0085}'],
    ['line and paragraph separators', 'a\u2028b\u2029c', 'a\\u{2028}b\\u{2029}c'],
    ['letters of any script, spaces and emoji as they are', 'Belgeler/çğış ÇĞİŞ/مرحبا 😀.txt', 'Belgeler/çğış ÇĞİŞ/مرحبا 😀.txt'],
  ])('an entry name with %s', (_n, name, want) => expect(visibleName(name)).toBe(want));

  it.each([
    ['full', { city: 'İzmir', region: 'Ege', country_name: 'Türkiye', country_code: 'TR', org: 'AS1 Net', asn: 'AS1', postal: '35000', timezone: 'Europe/Istanbul', latitude: 38.4, longitude: 27.1 },
      ['İzmir', 'Ege', 'Türkiye (TR)', 'AS1 Net', 'AS1', '35000', 'Europe/Istanbul', '38.4, 27.1']],
    ['without a code or a latitude', { country_name: 'X', latitude: null, longitude: 3 }, ['-', '-', 'X (-)', '-', '-', '-', '-', '-']],
    ['empty', {}, ['-', '-', '-', '-', '-', '-', '-', '-']],
  ])('IP grid, %s', (_n, info, values) => {
    expect(ipCells(info).map((c) => c[1])).toEqual(values);
    const g = mount(IpGrid, { props: { info } });
    expect(g.findAll('.ipg__label').map((e) => e.text())).toEqual(['Şehir', 'Bölge', 'Ülke', 'ISP', 'ASN', 'Posta', 'Timezone', 'Koordinat']);
    g.unmount();
  });
});

describe('network page', () => {
  it('asks for the own address when shown; a failure shows "—" and the error line until the tab changes', async () => {
    const s = shell({ net_ip_info: reject('error sending request for url (https://x/json/): dns error'), net_dns: [] });
    show(NetworkView);
    await flushPromises();
    expect(s.of('net_ip_info')).toEqual([{ query: '' }]);
    expect(text('[data-test=my-ip]')).toBe('—');
    expect(text('[data-test=error]')).toBe('error sending request for url (https://x/json/): dns error');
    await w!.get('[data-tab=dns]').trigger('click');
    expect(w!.find('[data-test=error]').exists()).toBe(false);
    await w!.get('[data-tab=myip]').trigger('click');
    expect(w!.find('[data-test=error]').exists()).toBe(false);
    await w!.get('[data-tab=dns]').trigger('click');
    await w!.get('[data-test=dns-input]').setValue('  ');
    await w!.get('[data-test=dns-go]').trigger('click');
    expect(s.of('net_dns')).toEqual([]);
    expect(text('[data-test=dns-none]')).toBe('Kayıt bulunamadı.');
    await w!.get('[data-test=dns-input]').setValue(' ornek.com ');
    await w!.get('[data-test=dns-input]').trigger('keyup.enter');
    await flushPromises();
    expect(s.of('net_dns')).toEqual([{ name: 'ornek.com' }]);
    expect(w!.find('[data-test=error]').exists()).toBe(false);
  });

  it('a failure that arrives after the tab changed stays off the new tab', async () => {
    let fail!: (e: unknown) => void;
    shell({ net_ip_info: () => new Promise((_, r) => (fail = r)) });
    show(NetworkView);
    await flushPromises();
    await w!.get('[data-tab=dns]').trigger('click');
    fail('error sending request for url (https://x/json/)');
    await flushPromises();
    expect(w!.find('[data-test=error]').exists()).toBe(false);
  });

  it('while busy every action button is disabled and spins; the answer fills the grid', async () => {
    let done!: (v: unknown) => void;
    shell({ net_ip_info: () => new Promise((r) => (done = r)) });
    show(NetworkView);
    await flushPromises();
    expect(text('[data-test=my-ip]')).toBe('Alınıyor…');
    expect(w!.get('[data-test=myip-refresh]').attributes('disabled')).toBeDefined();
    expect(w!.get('[data-test=myip-refresh] i').classes()).toEqual(['pi', 'pi-spin', 'pi-spinner']);
    await w!.get('[data-tab=ping]').trigger('click');
    expect(w!.findAll('[data-test=ping-preset]').every((b) => b.attributes('disabled') !== undefined)).toBe(true);
    await w!.get('[data-tab=myip]').trigger('click');
    done({ ip: '203.0.113.9', city: 'Bursa' });
    await flushPromises();
    expect(text('[data-test=my-ip]')).toBe('203.0.113.9');
    expect(w!.get('[data-cell=Şehir]').text()).toContain('Bursa');
    expect(w!.get('[data-test=myip-refresh]').attributes('disabled')).toBeUndefined();
  });

  it('an error document of a lookup reads "Bulunamadı: " and its reason', async () => {
    const s = shell({ net_ip_info: (a) => (a.query ? { error: true, reason: 'Invalid IP Address' } : { ip: '1.2.3.4' }) });
    show(NetworkView);
    await w!.get('[data-tab=iplookup]').trigger('click');
    await w!.get('[data-test=lookup-input]').setValue('  999.1.1.1 ');
    await w!.get('[data-test=lookup-go]').trigger('click');
    await flushPromises();
    expect(s.of('net_ip_info')[1]).toEqual({ query: '999.1.1.1' });
    expect(text('[data-test=lookup-missing]')).toBe('Bulunamadı: Invalid IP Address');
  });

  it('a site answering only on plain HTTP: HTTPS "Erişilemez" in danger, HTTP with its status, only address records', async () => {
    const http = (r: Partial<import('./api').HttpResult>) => ({ ok: true, status: 200, statusText: 'OK', headers: [], elapsedMs: 12, finalUrl: '', serverIp: null, ...r });
    const s = shell({
      net_ip_info: () => ({}),
      net_http: (a) => (a.url.startsWith('https://') ? Promise.reject('error sending request') : http({ status: 301, statusText: 'Moved Permanently', ok: false, elapsedMs: 7 })),
      net_dns: () => [{ type: 'CNAME', value: 'x.' }, { type: 'A', value: '10.0.0.1' }, { type: 'AAAA', value: '::1' }, { type: 'MX', value: '10 mx.' }],
    });
    show(NetworkView);
    await w!.get('[data-tab=website]').trigger('click');
    await w!.get('[data-test=site-input]').setValue(' https://ornek.com/yol ');
    await w!.get('[data-test=site-go]').trigger('click');
    await flushPromises();
    expect(s.of('net_http')).toEqual([{ url: 'https://ornek.com', method: 'GET' }, { url: 'http://ornek.com', method: 'GET' }]);
    expect(s.of('net_dns')).toEqual([{ name: 'ornek.com' }]);
    const https = w!.get('[data-probe=HTTPS]');
    expect([https.classes('nv__probe--bad'), https.findAll('div').map((d) => d.text())]).toEqual([true, ['HTTPS', 'Erişilemez']]);
    expect(w!.get('[data-probe=HTTP]').findAll('div').map((d) => d.text())).toEqual(['HTTP', '301 Moved Permanently', '7ms']);
    expect(w!.findAll('[data-test=site-record]').map((r) => r.text())).toEqual(['A10.0.0.1', 'AAAA::1']);
    expect(w!.find('[data-test=error]').exists()).toBe(false);
  });

  it('headers: the status line and a row per pair; a click copies and flashes for 2 s', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn().mockRejectedValue(new Error('denied'));
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    shell({
      net_ip_info: () => ({}),
      net_http: () => ({ ok: false, status: 404, statusText: 'Not Found', headers: [['x-a', '1'], ['x-a', '2'], ['x-odd', '']], elapsedMs: 3, finalUrl: 'http://127.0.0.1:1/yok', serverIp: '127.0.0.1' }),
    });
    show(NetworkView);
    await w!.get('[data-tab=headers]').trigger('click');
    await w!.get('[data-test=headers-input]').setValue('http://127.0.0.1:1/yok');
    await w!.get('[data-test=headers-go]').trigger('click');
    await flushPromises();
    expect(text('[data-test=headers-status]')).toBe('404 Not Found 3ms · 127.0.0.1 · http://127.0.0.1:1/yok');
    expect(w!.get('[data-test=headers-status]').classes()).toContain('nv__status--bad');
    const rows = w!.findAll('[data-test=header-row]');
    expect(rows.map((r) => r.findAll('td').map((t) => t.text()))).toEqual([['x-a', '1'], ['x-a', '2'], ['x-odd', '']]);
    await rows[1].trigger('click');
    await flushPromises();
    expect(writeText).toHaveBeenCalledWith('2');
    expect(text('[data-test=flash]')).toBe('Kopyalandı');
    vi.advanceTimersByTime(1999);
    await flushPromises();
    expect(w!.find('[data-test=flash]').exists()).toBe(true);
    vi.advanceTimersByTime(1);
    await flushPromises();
    expect(w!.find('[data-test=flash]').exists()).toBe(false);
  });

  it('ping: an emptied port asks 443, count 0 asks 4; bars scale at 300 ms; no answer has its line', async () => {
    const s = shell({
      net_ip_info: () => ({}),
      net_tcp_ping: (a) => (a.host === '8.8.8.8'
        ? { host: a.host, port: a.port, sent: 2, received: 0, timesMs: [], avgMs: null, minMs: null, maxMs: null }
        : { host: 'ornek.com', port: a.port, sent: 2, received: 2, timesMs: [450, 30], avgMs: 240, minMs: 30, maxMs: 450 }),
    });
    show(NetworkView);
    await w!.get('[data-tab=ping]').trigger('click');
    await w!.get('[data-test=ping-host]').setValue(' ornek.com ');
    await w!.get('[data-test=ping-port]').setValue('');
    await w!.get('[data-test=ping-count]').setValue('0');
    await w!.get('[data-test=ping-go]').trigger('click');
    await flushPromises();
    expect(s.of('net_tcp_ping')).toEqual([{ host: 'ornek.com', port: 443, count: 4 }]);
    expect(text('[data-test=ping-line]')).toBe('ornek.com:443 2/2 yanıt ort 240ms min 30ms max 450ms');
    expect(w!.findAll('[data-test=ping-bar] .nv__fill').map((f) => f.attributes('style'))).toEqual(['width: 100%;', 'width: 10%;']);
    expect(w!.find('[data-test=ping-none]').exists()).toBe(false);
    await w!.get('[data-test=ping-preset][data-host="8.8.8.8"]').trigger('click');
    await flushPromises();
    expect((w!.get('[data-test=ping-host]').element as HTMLInputElement).value).toBe('8.8.8.8');
    expect(text('[data-test=ping-line]')).toBe('8.8.8.8:443 0/2 yanıt');
    expect(text('[data-test=ping-none]')).toBe('Yanıt yok (port kapalı veya host erişilemez).');
  });
});

describe('archive page', () => {
  it('a 7z archive cannot be listed but is extracted; the job runs only while the command does', async () => {
    let finishExtract!: (n: number) => void;
    const s = shell({
      'plugin:dialog|open': (a) => (a.options?.directory ? '/tmp/hedef' : '/ev/yedek.7z'),
      archive_list: reject('7z için önizleme yok — doğrudan çıkarın.'),
      archive_extract: () => new Promise((r) => (finishExtract = r)),
      'plugin:opener|open_path': null,
    });
    show(ArchiveView);
    const jobs = useJobsStore();
    expect(w!.get('[data-test=extract]').attributes('disabled')).toBeDefined();
    await w!.get('[data-test=choose-archive]').trigger('click');
    await flushPromises();
    expect(s.of('plugin:dialog|open')[0].options).toEqual({ title: 'Arşiv seç', filters: [{ name: 'Arşiv', extensions: ['zip', 'rar', '7z', 'tar', 'gz', 'tgz'] }] });
    expect(text('[data-test=archive-name]')).toBe('yedek.7z · 0 öğe');
    expect(text('[data-test=list-error]')).toBe('7z için önizleme yok — doğrudan çıkarın.');
    await w!.get('[data-test=extract]').trigger('click');
    await flushPromises();
    expect(s.of('plugin:dialog|open')[1].options).toEqual({ title: 'Çıkarılacak klasör', directory: true });
    expect(s.of('archive_extract')).toEqual([{ path: '/ev/yedek.7z', dest: '/tmp/hedef' }]);
    expect(jobs.running.map((j) => [j.id, j.label, j.path, j.icon])).toEqual([['archive-extract', 'Arşiv çıkarılıyor: yedek.7z', '/tools/archive', 'pi pi-box']]);
    expect(w!.get('[data-test=extract] i').classes()).toContain('pi-spinner');
    finishExtract(0);
    await flushPromises();
    expect(jobs.running).toEqual([]);
    expect(text('[data-test=flash]')).toBe('Çıkarıldı');
    await w!.get('[data-test=open-extracted]').trigger('click');
    expect(s.of('plugin:opener|open_path')).toEqual([{ path: '/tmp/hedef' }]);
  });

  it('a listed ZIP shows its rows; its extraction flashes the count; a failure flashes its text', async () => {
    let fail = false;
    shell({
      'plugin:dialog|open': (a) => (a.options?.directory ? '/tmp/h' : '/ev/a.zip'),
      archive_list: () => [{ name: 'Docs/', size: 0, isDir: true }, { name: 'Docs/x.txt', size: 1536, isDir: false }],
      archive_extract: () => (fail ? Promise.reject('invalid Zip archive: Invalid file path') : 12),
    });
    show(ArchiveView);
    await w!.get('[data-test=choose-archive]').trigger('click');
    await flushPromises();
    expect(w!.findAll('[data-test=entry]').map((e) => [e.get('i').classes()[1], ...e.findAll('span').map((x) => x.text())])).toEqual([['pi-folder', 'Docs/'], ['pi-file', 'Docs/x.txt', '1.5 KB']]);
    await w!.get('[data-test=extract]').trigger('click');
    await flushPromises();
    expect(text('[data-test=flash]')).toBe('12 öğe çıkarıldı');
    fail = true;
    await w!.get('[data-test=extract]').trigger('click');
    await flushPromises();
    expect(text('[data-test=flash]')).toBe('invalid Zip archive: Invalid file path');
    expect(w!.find('[data-test=open-extracted]').exists()).toBe(false);
    expect(useJobsStore().running).toEqual([]);
  });

  it('an entry name that would read otherwise is shown escaped; extraction gets the archive as chosen', async () => {
    const { of } = shell({
      'plugin:dialog|open': (a) => (a.options?.directory ? '/tmp/h' : '/ev/a.zip'),
      archive_list: () => [{ name: 'tatil\u202Egnp.exe', size: 10, isDir: false }],
      archive_extract: () => 1,
    });
    show(ArchiveView);
    await w!.get('[data-test=choose-archive]').trigger('click');
    await flushPromises();
    expect(w!.get('[data-test=entry] .av__mono').text()).toBe('tatil\\u{202E}gnp.exe');
    await w!.get('[data-test=extract]').trigger('click');
    await flushPromises();
    expect(of('archive_extract')).toEqual([{ path: '/ev/a.zip', dest: '/tmp/h' }]);
  });

  it('items are kept once; the save dialog proposes the format; creation keeps the list and opens the folder of the archive', async () => {
    const answers = [['/a/x.txt', '/a/y.txt'], ['/a/x.txt'], '/b/Docs'];
    const s = shell({
      'plugin:dialog|open': () => answers.shift() ?? null,
      'plugin:dialog|save': () => '/out/paket.tar.gz',
      archive_create: () => null,
      'plugin:opener|open_path': null,
    });
    show(ArchiveView);
    await w!.get('[data-tab=create]').trigger('click');
    expect(text('[data-test=no-items]')).toBe('Henüz öğe eklenmedi.');
    expect(w!.get('[data-test=create]').attributes('disabled')).toBeDefined();
    await w!.get('[data-test=add-files]').trigger('click');
    await flushPromises();
    await w!.get('[data-test=add-files]').trigger('click');
    await flushPromises();
    await w!.get('[data-test=add-folder]').trigger('click');
    await flushPromises();
    expect(s.of('plugin:dialog|open').map((a) => a.options)).toEqual([
      { title: 'Dosya ekle', multiple: true }, { title: 'Dosya ekle', multiple: true }, { title: 'Klasör ekle', directory: true },
    ]);
    expect(w!.findAll('[data-test=item]').map((e) => e.text())).toEqual(['/a/x.txt', '/a/y.txt', '/b/Docs']);
    await w!.findAll('[data-test=remove-item]')[1].trigger('click');
    await w!.get('[data-test=format]').setValue('tar.gz');
    await w!.get('[data-test=create]').trigger('click');
    await flushPromises();
    expect(s.of('plugin:dialog|save')).toEqual([{ options: { title: 'Arşivi kaydet', defaultPath: 'arsiv.tar.gz', filters: [{ name: 'TAR.GZ', extensions: ['gz'] }] } }]);
    expect(s.of('archive_create')).toEqual([{ format: 'tar.gz', output: '/out/paket.tar.gz', items: ['/a/x.txt', '/b/Docs'] }]);
    expect(text('[data-test=flash]')).toBe('Arşiv oluşturuldu');
    expect(w!.findAll('[data-test=item]')).toHaveLength(2);
    await w!.get('[data-test=open-created]').trigger('click');
    expect(s.of('plugin:opener|open_path')).toEqual([{ path: '/out' }]);
  });

  it('a cancelled save dialog starts nothing; a refused creation flashes the text and ends its job', async () => {
    const saves: (string | null)[] = [null, '/out/a.zip'];
    const s = shell({
      'plugin:dialog|open': () => ['/a/x.txt'],
      'plugin:dialog|save': () => saves.shift() ?? null,
      archive_create: reject('invalid Zip archive: Duplicate filename'),
    });
    show(ArchiveView);
    await w!.get('[data-tab=create]').trigger('click');
    await w!.get('[data-test=add-files]').trigger('click');
    await flushPromises();
    await w!.get('[data-test=create]').trigger('click');
    await flushPromises();
    expect(s.of('archive_create')).toEqual([]);
    expect(s.of('plugin:dialog|save')[0].options.defaultPath).toBe('arsiv.zip');
    await w!.get('[data-test=create]').trigger('click');
    await flushPromises();
    expect(text('[data-test=flash]')).toBe('invalid Zip archive: Duplicate filename');
    expect(useJobsStore().jobs.find((j) => j.id === 'archive-create')?.status).toBe('error');
    expect(w!.find('[data-test=open-created]').exists()).toBe(false);
  });
});
