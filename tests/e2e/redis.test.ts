// The Redis page in Chromium against the fake service, with the fake shell bridge.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { axeFindingsKept } from './lib/axeKept';
import { Bridge } from './lib/bridge';
import { control, until } from './lib/harness';
import { browserPage, cancelJob, type Guarded, jobLabels, navigate, pageSuite, pushOutOfCache, shellPage, shot, texts } from './lib/pages';

let b: Guarded;
const newBridge = pageSuite((x) => (b = x));

// A scripted server: keys, their types and values, and a command hook.
function fakeRedis(bridge: Bridge, keys: string[], values: Record<string, { keyType: string; ttl: number; value: unknown }> = {}) {
  const s = { keys: [...keys], values, command: (_args: string[]): unknown => 'OK' };
  bridge
    .answer('redis_connect', null)
    .answer('redis_close', null)
    .on('redis_keys', () => s.keys)
    .on('redis_types', (a) => Object.fromEntries(a.keys.filter((k: string) => s.values[k]).map((k: string) => [k, s.values[k].keyType])))
    .on('redis_get', (a) => s.values[a.key] ?? { keyType: 'none', ttl: -2, value: null })
    .on('redis_command', (a) => s.command(a.args));
  return s;
}
async function connectForm(page: Page, host = '127.0.0.1') {
  await page.fill('[data-test=f-host]', host);
  await page.click('[data-test=f-connect]');
  await page.waitForSelector('[data-test=redis-bar]');
}
const flash = (page: Page) => page.textContent('[data-test=flash]');

describe('notices', () => {
  // The notices themselves are component tests (the frame sends a desktop-only
  // path home in a plain browser before the page is reached).
  it('signed out in the window shows the sign-in text; a plain browser never reaches the page', async () => {
    const bridge = newBridge();
    const out = await shellPage(b, bridge, '/server/redis', { user: null });
    await out.waitForSelector('[data-test=redis-signin]');
    expect(await out.textContent('[data-test=redis-signin]')).toBe('Redis için giriş yap.');
    expect(bridge.callsOf('redis_connect')).toEqual([]);
    await out.close();
    const web = await browserPage(b, '/server/redis');
    await web.waitForSelector('[data-test=home]');
    expect(await web.locator('[data-test=redis-page]').count()).toBe(0);
    await web.close();
  });
});

describe('saved connections', () => {
  it('saves by the record rules, colours, survives a reload, deletes and reports failures', async () => {
    await control('DELETE', '/connections');
    const bridge = newBridge();
    const page = await shellPage(b, bridge, '/server/redis');
    await page.waitForSelector('text=Kayıtlı bağlantı yok.');
    await page.click('[data-test=f-save]');
    expect(await flash(page)).toBe('Host gerekli');
    await page.fill('[data-test=f-host]', 'cache.local');
    await page.fill('[data-test=f-port]', '');
    await page.fill('[data-test=f-pass]', '  ');
    await page.fill('[data-test=f-db]', '3.7');
    await page.locator('[data-test=f-db]').blur();
    expect(await page.inputValue('[data-test=f-db]')).toBe('3');
    await page.click('[data-test=f-save]');
    await until(async () => (await flash(page)) === 'Bağlantı kaydedildi', 'saved');
    const bodies = await control('GET', '/connections/bodies');
    expect(bodies.at(-1)).toEqual({ type: 'redis', name: 'cache.local:', connectionData: { host: 'cache.local', port: 6379, password: '  ', db: 3 } });
    await page.waitForSelector('[data-test=redis-saved]');
    expect(await page.textContent('[data-test=redis-saved-summary]')).toBe('cache.local:6379 · db 3');

    await page.click('[data-test=swatch]');
    await page.click('[data-test=palette] [data-colour="#F97316"]');
    await page.reload();
    await page.waitForSelector('[data-test=redis-saved]');
    const border = await page.$eval('[data-test=redis-saved]', (e) => getComputedStyle(e).borderLeftColor);
    expect(border).toBe('rgb(249, 115, 22)');
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem('sshHostColors')))!)).toEqual({ 'cache.local': '#F97316' });

    await control('POST', '/fault', { method: 'DELETE', prefix: '/api/connections/', status: 500 });
    await page.click('[data-test=redis-saved-del]');
    expect(await page.textContent('[data-test=confirm-dialog] .q-dialog__msg')).toBe('“cache.local:” silinsin mi?');
    await page.click('[data-test=confirm-ok]');
    await until(async () => (await flash(page)) === 'Silinemedi', 'failed delete');
    await page.click('[data-test=redis-saved-del]');
    await page.click('[data-test=confirm-ok]');
    await page.waitForSelector('text=Kayıtlı bağlantı yok.');
    expect(await control('GET', '/connections')).toEqual([]);
    await page.close();
  });
});

describe('session', () => {
  it('connects from a record, shows the tree and the activity, whose cancel disconnects; 760 px shows one pane', async () => {
    await control('DELETE', '/connections');
    const bridge = newBridge();
    fakeRedis(bridge, ['a', 'a:b', 'user:1:profile'], { a: { keyType: 'string', ttl: -1, value: 'x' }, 'a:b': { keyType: 'hash', ttl: 5, value: { f: 'v' } } });
    const page = await shellPage(b, bridge, '/server/redis');
    await page.fill('[data-test=f-host]', '10.0.0.9');
    await page.check('[data-test=f-cluster]');
    expect(await page.getAttribute('[data-test=f-db-picker]', 'title')).toBe('Cluster modunda sadece db 0 kullanılır');
    expect(await page.isDisabled('[data-test=f-db-plus]')).toBe(true);
    await page.click('[data-test=f-add-node]');
    await page.fill('[data-test=f-node]', ' 10.0.0.2:6379 ');
    await page.click('[data-test=f-save]');
    await page.waitForSelector('[data-test=redis-saved]');
    expect(await page.textContent('[data-test=redis-saved-summary]')).toBe('10.0.0.9:6379 · cluster · 2 düğüm');
    await page.click('[data-test=redis-saved]');
    await page.waitForSelector('[data-test=redis-tree]');
    const [connect] = bridge.callsOf('redis_connect');
    expect(connect.args).toMatchObject({ host: '10.0.0.9', port: 6379, cluster: true, nodes: ['10.0.0.2:6379'], username: null, password: null, db: 0 });
    expect(connect.args.sessionId).toMatch(/^[0-9a-f-]{36}$/);
    expect(await page.textContent('[data-test=redis-label]')).toBe('10.0.0.9:6379');
    expect(await jobLabels(page)).toEqual(['Redis: 10.0.0.9:6379']);

    // a and a:b: folder a (1 child); opened: leaf a, then leaf b
    expect(await texts(page, '[data-test=redis-tree] > .rtree > [data-test=tree-folder] [data-test=tree-count]')).toEqual(['1', '1']);
    await page.click('[data-test=tree-folder][data-name=a]');
    expect(await page.$$eval('[data-test=tree-leaf]', (els) => els.map((e) => e.getAttribute('data-key')))).toEqual(['a', 'a:b']);
    expect(await texts(page, '[data-test=tree-badge]')).toEqual(['str', 'hash']);

    await page.setViewportSize({ width: 760, height: 800 });
    await until(async () => (await page.isVisible('[data-test=redis-left]')) && !(await page.isVisible('[data-test=redis-main]')), 'one pane');
    await page.click('[data-test=tree-leaf][data-key="a:b"]');
    await page.waitForSelector('[data-test=redis-main]');
    expect(await page.isVisible('[data-test=redis-left]')).toBe(false);
    await page.click('[data-test=to-list]');
    await page.waitForSelector('[data-test=redis-left]');
    await page.setViewportSize({ width: 761, height: 800 });
    await until(async () => (await page.isVisible('[data-test=redis-main]')) && (await page.isVisible('[data-test=redis-left]')), 'both panes');

    await cancelJob(page, 'Redis: 10.0.0.9:6379');
    await page.waitForSelector('[data-test=f-host]');
    expect(bridge.callsOf('redis_close').map((c) => c.args)).toEqual([{ sessionId: connect.args.sessionId }]);
    await page.close();
  });

  it('asks the types of the first 2,000 of 2,500 keys; a failed type request gives no badges and no message', async () => {
    const bridge = newBridge();
    const keys = Array.from({ length: 2500 }, (_, i) => `k${i}`);
    const s = fakeRedis(bridge, keys);
    for (const k of keys) s.values[k] = { keyType: 'set', ttl: -1, value: [] };
    const page = await shellPage(b, bridge, '/server/redis');
    await connectForm(page);
    await page.waitForSelector('[data-test=redis-tree]');
    expect(await page.locator('[data-test=tree-leaf]').count()).toBe(2500);
    expect(bridge.callsOf('redis_types')[0].args.keys).toEqual(keys.slice(0, 2000));
    expect(await page.locator('[data-test=tree-badge]').count()).toBe(2000);
    expect(await page.getAttribute('[data-test=tree-leaf] >> nth=1999', 'data-key')).toBe('k1999');
    expect(await page.locator('[data-test=tree-leaf][data-key=k2000] [data-test=tree-badge]').count()).toBe(0);

    bridge.fail('redis_types', 'types down');
    await page.click('[data-test=scan]');
    await until(async () => (await page.locator('[data-test=tree-badge]').count()) === 0, 'no badges');
    expect(await page.isVisible('[data-test=flash]')).toBe(false);
    await page.close();
  });

  it('keeps the old list, the last value and the disconnected state on failures', async () => {
    const bridge = newBridge();
    fakeRedis(bridge, ['s'], { s: { keyType: 'string', ttl: -1, value: '{"x":1}' } });
    bridge.fail('redis_connect', 'Bağlantı reddedildi');
    const page = await shellPage(b, bridge, '/server/redis');
    await page.fill('[data-test=f-host]', '127.0.0.1');
    await page.click('[data-test=f-connect]');
    await until(async () => (await flash(page)) === 'Bağlantı reddedildi', 'connect failure');
    expect(await page.isVisible('[data-test=redis-bar]')).toBe(false);
    expect(await page.isDisabled('[data-test=f-connect]')).toBe(false);
    expect(await jobLabels(page)).toEqual([]);

    bridge.answer('redis_connect', null);
    await connectForm(page);
    await page.click('[data-test=tree-leaf][data-key=s]');
    await page.waitForSelector('[data-test=json-editor]');
    expect(await page.textContent('[data-test=json-editor] .cm-content')).toContain('"x": 1');
    expect(await page.textContent('[data-test=key-ttl]')).toBe('TTL: ∞');
    bridge.fail('redis_keys', 'scan failed');
    bridge.fail('redis_get', 'read failed');
    await page.click('[data-test=scan]');
    await until(async () => (await flash(page)) === 'scan failed', 'scan failure');
    expect(await page.locator('[data-test=tree-leaf]').count()).toBe(1);
    await page.click('[data-test=tree-leaf][data-key=s]');
    await until(async () => (await flash(page)) === 'read failed', 'read failure');
    expect(await page.textContent('[data-test=json-editor] .cm-content')).toContain('"x": 1');
    await page.close();
  });
});

describe('key tree by keyboard', () => {
  it('arrows open, enter and leave folders, Enter selects, the row\'s delete is the next Tab stop and its dialog gives the focus back', async () => {
    const bridge = newBridge();
    const s = fakeRedis(bridge, ['a:1', 'a:2', 'b', 'c:x']);
    for (const k of s.keys) s.values[k] = { keyType: 'string', ttl: -1, value: 'v' };
    const page = await shellPage(b, bridge, '/server/redis');
    await connectForm(page);
    await page.waitForSelector('[data-test=tree-folder][data-name=a]');
    const at = () =>
      page.evaluate(() => {
        const e = document.activeElement;
        return e?.getAttribute('data-key') ?? e?.getAttribute('data-name') ?? e?.getAttribute('data-test') ?? null;
      });
    const expanded = (name: string) => page.getAttribute(`[data-test=tree-folder][data-name="${name}"]`, 'aria-expanded');
    // one row of the tree is in the Tab order: the first
    expect(await page.$$eval('[role=tree] [role=treeitem][tabindex="0"]', (els) => els.map((e) => e.getAttribute('data-name')))).toEqual(['a']);
    await page.focus('[role=tree] [role=treeitem][tabindex="0"]');
    await page.keyboard.press('ArrowRight');
    expect(await expanded('a')).toBe('true');
    await page.keyboard.press('ArrowRight');
    expect(await at()).toBe('a:1');
    expect(await axeFindingsKept(page)).toEqual([]);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await until(() => bridge.callsOf('redis_get').some((c) => c.args.key === 'a:2'), 'a:2 read');
    expect(await page.getAttribute('[data-test=tree-leaf][data-key="a:2"]', 'aria-selected')).toBe('true');
    await page.keyboard.press('ArrowLeft');
    expect(await at()).toBe('a');
    await page.keyboard.press('ArrowLeft');
    expect(await expanded('a')).toBe('false');
    await page.keyboard.press('End');
    expect(await at()).toBe('c');
    await page.keyboard.press('ArrowUp');
    expect(await at()).toBe('b');
    await page.keyboard.press('Home');
    expect(await at()).toBe('a');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Tab');
    expect(await at()).toBe('tree-del');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-test=confirm-dialog]');
    await page.keyboard.press('Escape');
    await until(async () => (await page.locator('[data-test=confirm-dialog]').count()) === 0, 'dialog closed');
    // The dialog hands the focus back once the closing key is done with.
    const focused = () => page.evaluate(() => document.activeElement?.closest('[data-key]')?.getAttribute('data-key'));
    await until(async () => (await focused()) != null, 'focus given back');
    expect(await focused()).toBe('b');
    await page.close();
  });
});

describe('new key', () => {
  it('a failed EXPIRE keeps the dialog open with the collection already written', async () => {
    const bridge = newBridge();
    const s = fakeRedis(bridge, []);
    s.command = (args) => {
      if (args[0] === 'EXPIRE') throw 'ERR expire refused';
      if (args[0] === 'SADD') s.keys.push(args[1]);
      return 1;
    };
    const page = await shellPage(b, bridge, '/server/redis');
    await connectForm(page);
    await page.click('[data-test=new-key]');
    await page.fill('[data-test=nk-name]', 'tags');
    await page.click('[data-test=nk-type-set]');
    await page.fill('[data-test=nk-item] >> nth=0', 'a');
    await page.fill('[data-test=nk-ttl]', '30');
    await page.click('[data-test=nk-create]');
    await until(async () => (await flash(page)) === 'ERR expire refused', 'expire failure');
    expect(bridge.callsOf('redis_command').map((c) => c.args.args)).toEqual([['SADD', 'tags', 'a'], ['EXPIRE', 'tags', '30']]);
    expect(await page.isVisible('[data-test=new-key-dialog]')).toBe(true);
    expect(await page.inputValue('[data-test=nk-name]')).toBe('tags');
    await page.close();
  });
});

describe('console and rename', () => {
  it('shows results, marks errors and rescans after writing commands only', async () => {
    const bridge = newBridge();
    const s = fakeRedis(bridge, []);
    s.command = (args) => {
      if (args[0] === 'GET') return null;
      if (args[0] === 'INCR') return 2;
      if (args[0] === 'SUBSCRIBE') throw 'Bu komut desteklenmiyor';
      return 'OK';
    };
    const page = await shellPage(b, bridge, '/server/redis');
    await connectForm(page);
    const run = async (line: string) => {
      const n = await page.locator('[data-test=console-entry]').count();
      await page.fill('[data-test=console-input]', line);
      await page.press('[data-test=console-input]', 'Enter');
      await until(async () => (await page.locator('[data-test=console-entry]').count()) === n + 1, line);
    };
    const scans = () => bridge.callsOf('redis_keys').length;
    const before = scans();
    await run('GET missing');
    await run('set a "1 2"');
    await until(() => scans() === before + 1, 'rescan after set');
    await run('INCR a');
    await run('SUBSCRIBE ch');
    expect(scans()).toBe(before + 1);
    expect(await texts(page, '[data-test=console-entry] .rv__out')).toEqual(['null', 'OK', '2', 'Bu komut desteklenmiyor']);
    expect(await texts(page, '[data-test=console-entry] .rv__cmd')).toEqual(['> GET missing', '> set a "1 2"', '> INCR a', '> SUBSCRIBE ch']);
    expect(await page.locator('[data-test=console-entry][data-error=true]').count()).toBe(1);
    expect(bridge.callsOf('redis_command')[1].args.args).toEqual(['set', 'a', '1 2']);
    expect(await page.inputValue('[data-test=console-input]')).toBe('');
    await page.close();
  });

  it('rename: cancelled, empty and unchanged send nothing; a success sorts, selects and reads the new key without a badge', async () => {
    const bridge = newBridge();
    const s = fakeRedis(bridge, ['z', 'm'], { m: { keyType: 'list', ttl: 42, value: ['x'] }, z: { keyType: 'string', ttl: -1, value: '' } });
    s.command = (args) => {
      if (args[0] === 'RENAME') s.values[args[2]] = s.values[args[1]];
      return 'OK';
    };
    const page = await shellPage(b, bridge, '/server/redis');
    await connectForm(page);
    await page.click('[data-test=tree-leaf][data-key=m]');
    await page.waitForSelector('[data-test=key-view][data-type=list]');
    expect(await page.textContent('[data-test=key-ttl]')).toBe('TTL: 42s');
    expect(await page.inputValue('[data-test=ttl]')).toBe('42');
    const answers: (string | null)[] = [null, '', 'm', 'a'];
    const prompts: string[] = [];
    page.on('dialog', async (d) => {
      prompts.push(d.message() + '|' + d.defaultValue());
      const a = answers.shift();
      if (a === null) await d.dismiss();
      else await d.accept(a);
    });
    for (let i = 0; i < 3; i++) await page.click('[data-test=key-rename]');
    expect(bridge.callsOf('redis_command')).toEqual([]);
    await page.click('[data-test=key-rename]');
    await until(async () => (await page.textContent('[data-test=key-name]')) === 'a', 'renamed');
    expect(prompts[0]).toBe('Yeni anahtar adı:|m');
    expect(bridge.callsOf('redis_command').map((c) => c.args.args)).toEqual([['RENAME', 'm', 'a']]);
    expect(await page.$$eval('[data-test=tree-leaf]', (els) => els.map((e) => e.getAttribute('data-key')))).toEqual(['a', 'z']);
    expect(bridge.callsOf('redis_get').at(-1)!.args.key).toBe('a');
    expect(await page.locator('[data-test=tree-leaf][data-key=a] [data-test=tree-badge]').count()).toBe(0);
    expect(await page.locator('[data-test=tree-leaf][data-key=a].rtree__row--on').count()).toBe(1);
    await page.close();
  });
});

describe('session end (page cache and sign-out)', () => {
  it('another page and back keeps everything; pushing the page out of the cache closes once', async () => {
    const bridge = newBridge();
    fakeRedis(bridge, ['k'], { k: { keyType: 'string', ttl: -1, value: 'v' } });
    bridge.on('redis_command', () => 'PONG');
    const page = await shellPage(b, bridge, '/server/redis');
    await connectForm(page);
    await page.click('[data-test=tree-leaf][data-key=k]');
    await page.fill('[data-test=console-input]', 'PING');
    await page.press('[data-test=console-input]', 'Enter');
    await page.waitForSelector('[data-test=console-entry]');
    await navigate(page, '/home');
    await page.waitForSelector('[data-test=home]');
    await navigate(page, '/server/redis');
    await page.waitForSelector('[data-test=console-entry]');
    expect(await page.textContent('[data-test=key-name]')).toBe('k');
    expect(bridge.callsOf('redis_close')).toEqual([]);
    const id = bridge.callsOf('redis_connect')[0].args.sessionId;

    await pushOutOfCache(page);
    await until(() => bridge.callsOf('redis_close').length === 1, 'close on drop');
    expect(bridge.callsOf('redis_close')[0].args).toEqual({ sessionId: id });
    await until(async () => (await jobLabels(page)).length === 0, 'entry gone');
    await page.close();
  });

  it('signing out closes the session once and removes the entry', async () => {
    const bridge = newBridge();
    fakeRedis(bridge, ['k']);
    const page = await shellPage(b, bridge, '/server/redis');
    await connectForm(page);
    expect(await jobLabels(page)).toEqual(['Redis: 127.0.0.1:6379']);
    await page.click('[data-test=sign-out]');
    await until(() => bridge.callsOf('redis_close').length === 1, 'close on sign-out');
    await until(async () => (await jobLabels(page)).length === 0, 'entry gone');
    await navigate(page, '/server/redis');
    await page.waitForSelector('[data-test=redis-signin]');
    expect(bridge.callsOf('redis_close').length).toBe(1);
    await page.close();
  });
});

describe('screenshots', () => {
  it('disconnected with saved connections; an open folder with a hash key; the console', async () => {
    await control('DELETE', '/connections');
    const bridge = newBridge();
    const s = fakeRedis(bridge, ['user:1:profile', 'user:2:profile', 'user:1:tags', 'session:ab12', 'counter'], {
      'user:1:profile': { keyType: 'hash', ttl: -1, value: { name: 'Ayşe', city: 'İzmir', plan: 'pro' } },
      'user:2:profile': { keyType: 'hash', ttl: 120, value: { name: 'Mert' } },
      'user:1:tags': { keyType: 'set', ttl: -1, value: ['a', 'b'] },
      'session:ab12': { keyType: 'string', ttl: 3600, value: '{"uid":1}' },
      counter: { keyType: 'string', ttl: -1, value: '41' },
    });
    s.command = (args) => {
      if (args[0] === 'INCR') return 42;
      if (args[0] === 'HGETALL') return ['name', 'Ayşe'];
      throw 'ERR unknown command';
    };
    const page = await shellPage(b, bridge, '/server/redis');
    for (const [host, port] of [['cache.local', '6379'], ['10.0.0.5', '6380']]) {
      await page.fill('[data-test=f-host]', host);
      await page.fill('[data-test=f-port]', port);
      await page.click('[data-test=f-save]');
      await until(async () => (await page.textContent('[data-test=flash]').catch(() => '')) === 'Bağlantı kaydedildi', 'saved');
    }
    await page.waitForFunction(() => document.querySelectorAll('[data-test=redis-saved]').length === 2);
    await shot(page, 'redis-disconnected');
    await page.click('[data-test=redis-saved] >> nth=0');
    await page.waitForSelector('[data-test=redis-tree]');
    await page.click('[data-test=tree-folder][data-name=user]');
    await page.click('[data-test=tree-folder][data-name="1"]');
    await page.click('[data-test=tree-leaf][data-key="user:1:profile"]');
    await page.waitForSelector('[data-test=key-view][data-type=hash]');
    await shot(page, 'redis-hash');
    for (const line of ['INCR counter', 'HGETALL user:1:profile', 'NOPE']) {
      await page.fill('[data-test=console-input]', line);
      await page.press('[data-test=console-input]', 'Enter');
    }
    await page.waitForFunction(() => document.querySelectorAll('[data-test=console-entry]').length === 3);
    await shot(page, 'redis-console');
    await page.close();
  });
});
