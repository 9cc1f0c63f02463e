// The Redis page driving the real native commands (quorin-cmd) against the real
// redis-server and cluster of the test rig.
import { execFileSync } from 'node:child_process';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Bridge, quorinCmd } from './lib/bridge';
import { until } from './lib/harness';
import { dockAssistant, noneBlocked, openGuarded, shellPage, texts, type Guarded } from './lib/pages';

const PORT = process.env.QUORIN_TEST_REDIS_PORT;
const CLUSTER = (process.env.QUORIN_TEST_REDIS_CLUSTER_PORTS || '').split(' ').filter(Boolean);
const CLUSTER_PW = process.env.QUORIN_TEST_REDIS_CLUSTER_PASSWORD || '';
const ready = !!PORT && !!quorinCmd();
if (!ready) console.warn('redis-real: QUORIN_TEST_REDIS_PORT or quorin-cmd missing; skipped');
const DB = '9';
const cli = (...args: string[]) => execFileSync('redis-cli', ['-h', '127.0.0.1', '-p', PORT!, '-n', DB, '--no-raw', ...args], { encoding: 'utf8' }).trim();
const raw = (...args: string[]) => execFileSync('redis-cli', ['-h', '127.0.0.1', '-p', PORT!, '-n', DB, '--raw', ...args], { encoding: 'utf8' }).trim();

let b: Guarded;
let bridge: Bridge;
let page: Page;

describe.skipIf(!ready)('Redis page against the real server', () => {
  beforeAll(async () => {
    b = await openGuarded();
    bridge = new Bridge();
    await bridge.useRunner();
    raw('FLUSHDB');
    raw('SET', 's:json', '{"x":1}');
    raw('RPUSH', 'l', 'a', 'b', 'c');
    raw('SADD', 'st', 'm1', 'm2');
    raw('HSET', 'h', 'f1', 'v1', 'f2', 'v2');
    raw('ZADD', 'z', '1', 'one', '2', 'two');
    raw('XADD', 'x', '*', 'k', 'v');
    page = await shellPage(b, bridge, '/server/redis');
    await page.fill('[data-test=f-host]', '127.0.0.1');
    await page.fill('[data-test=f-port]', PORT!);
    await page.fill('[data-test=f-db]', DB);
    await page.click('[data-test=f-connect]');
    await page.waitForSelector('[data-test=redis-tree]');
  });
  afterAll(async () => {
    noneBlocked(b);
    if (PORT) raw('FLUSHDB');
    await page?.close();
    await bridge?.close();
    await b?.close();
  });

  const open = async (key: string, type: string) => {
    const folder = key.includes(':') ? key.split(':')[0] : null;
    if (folder && !(await page.isVisible(`[data-test=tree-leaf][data-key="${key}"]`))) await page.click(`[data-test=tree-folder][data-name="${folder}"]`);
    await page.click(`[data-test=tree-leaf][data-key="${key}"]`);
    await page.waitForSelector(`[data-test=key-view][data-type=${type}] >> text=${key.split(':').pop()}`);
    await page.waitForFunction((k) => document.querySelector('[data-test=key-name]')?.textContent === k, key);
  };
  const flashIs = (t: string) => until(async () => (await page.textContent('[data-test=flash]').catch(() => '')) === t, t);

  it('lists every key with its badge, a stream tagged as one', async () => {
    await page.click('[data-test=tree-folder][data-name=s]');
    expect((await page.$$eval('[data-test=tree-leaf]', (els) => els.map((e) => e.getAttribute('data-key')))).sort()).toEqual(['h', 'l', 's:json', 'st', 'x', 'z']);
    const badges = await page.$$eval('[data-test=tree-badge]', (els) => Object.fromEntries(els.map((e) => [e.closest('[data-key]')!.getAttribute('data-key'), e.textContent])));
    expect(badges).toEqual({ 's:json': 'str', l: 'list', st: 'set', h: 'hash', z: 'zset', x: 'stream' });
    await open('x', 'stream');
    expect(await page.textContent('[data-test=stream-note]')).toContain('Stream değerleri burada gösterilmez');
  });

  it('edits each type and its TTL, checked with redis-cli', async () => {
    await open('s:json', 'string');
    await page.waitForSelector('[data-test=json-editor]');
    await page.fill('[data-test=ttl]', '100');
    await page.click('[data-test=string-save]');
    await flashIs('Kaydedildi');
    expect(raw('GET', 's:json')).toBe('{\n  "x": 1\n}');
    expect(Number(raw('TTL', 's:json'))).toBeGreaterThan(90);
    // 'Kaydedildi' shows before the page's read of the saved key, which sets the TTL field
    await page.waitForFunction(() => /TTL: \d+s/.test(document.querySelector('[data-test=key-ttl]')?.textContent ?? ''));
    await page.fill('[data-test=ttl]', '0');
    await page.click('[data-test=ttl-apply]');
    await flashIs('TTL güncellendi');
    expect(raw('TTL', 's:json')).toBe('-1');

    await open('l', 'list');
    await page.fill('[data-test=cell] >> nth=1', 'B');
    await page.press('[data-test=cell] >> nth=1', 'Enter');
    await until(() => raw('LINDEX', 'l', '1') === 'B', 'LSET');
    await page.fill('[data-test=add-item]', 'd');
    await page.press('[data-test=add-item]', 'Enter');
    await until(() => raw('LLEN', 'l') === '4', 'RPUSH');
    await page.waitForFunction(() => document.querySelectorAll('[data-test=cell]').length === 4);
    await page.click('[data-test=row-del] >> nth=0');
    await until(() => raw('LRANGE', 'l', '0', '-1') === 'B\nc\nd', 'LREM');

    await open('h', 'hash');
    await page.fill('[data-test=cell] >> nth=0', 'V1');
    await page.press('[data-test=cell] >> nth=0', 'Enter');
    await until(() => raw('HGET', 'h', 'f1') === 'V1', 'HSET');
    await page.click('[data-test=row-del] >> nth=1');
    await until(() => raw('HEXISTS', 'h', 'f2') === '0', 'HDEL');

    await open('st', 'set');
    await page.fill('[data-test=add-item]', 'm3');
    await page.click('[data-test=add-btn]');
    await until(() => raw('SISMEMBER', 'st', 'm3') === '1', 'SADD');
    await page.waitForSelector('[data-test=member] >> text=m3');
    await page.click('tr:has([data-test=member]:text-is("m1")) [data-test=row-del]');
    await until(() => raw('SISMEMBER', 'st', 'm1') === '0', 'SREM');

    await open('z', 'zset');
    await page.fill('[data-test=add-member]', 'three');
    await page.fill('[data-test=add-score]', '3.5');
    await page.click('[data-test=add-btn]');
    await until(() => raw('ZSCORE', 'z', 'three') === '3.5', 'ZADD');
    await page.waitForSelector('[data-test=member] >> text=three');
    await page.click('tr:has([data-test=member]:text-is("one")) [data-test=row-del]');
    await until(() => raw('ZSCORE', 'z', 'one') === '', 'ZREM');
    // The page reads the key again after a change and sets the TTL field from it:
    // a TTL typed before that read lands is taken back.
    await page.waitForSelector('tr:has([data-test=member]:text-is("one"))', { state: 'detached' });
    await page.fill('[data-test=ttl]', '50');
    await page.click('[data-test=ttl-apply]');
    await until(() => Number(raw('TTL', 'z')) > 40, 'EXPIRE');
  });

  it('creates a key of each type with a TTL, renames and deletes', async () => {
    const create = async (type: string, fill: () => Promise<void>) => {
      await page.click('[data-test=new-key]');
      await page.fill('[data-test=nk-name]', `new:${type}`);
      await page.click(`[data-test=nk-type-${type}]`);
      await fill();
      await page.fill('[data-test=nk-ttl]', '300');
      await page.click('[data-test=nk-create]');
      await page.waitForSelector('[data-test=new-key-dialog]', { state: 'detached' });
    };
    await create('string', () => page.fill('[data-test=nk-value]', 'hello'));
    await create('list', async () => {
      await page.fill('[data-test=nk-item]', 'x');
      await page.click('[data-test=nk-add]');
      await page.fill('[data-test=nk-item] >> nth=1', 'y');
    });
    await create('set', () => page.fill('[data-test=nk-item]', 'a'));
    await create('hash', async () => {
      await page.fill('[data-test=nk-hf]', 'f');
      await page.fill('[data-test=nk-hv]', 'v');
    });
    await create('zset', async () => {
      await page.fill('[data-test=nk-zm]', 'm');
      await page.fill('[data-test=nk-zs]', '7');
    });
    for (const [k, t] of [['new:string', 'string'], ['new:list', 'list'], ['new:set', 'set'], ['new:hash', 'hash'], ['new:zset', 'zset']]) {
      expect(raw('TYPE', k)).toBe(t);
      expect(Number(raw('TTL', k))).toBeGreaterThan(250);
    }
    expect(raw('LRANGE', 'new:list', '0', '-1')).toBe('x\ny');
    expect(raw('ZSCORE', 'new:zset', 'm')).toBe('7');

    await open('new:string', 'string');
    page.once('dialog', (d) => d.accept('renamed'));
    await page.click('[data-test=key-rename]');
    await until(async () => (await page.textContent('[data-test=key-name]')) === 'renamed', 'rename');
    expect(raw('GET', 'renamed')).toBe('hello');
    expect(raw('EXISTS', 'new:string')).toBe('0');
    await page.click('[data-test=key-delete]');
    await page.click('[data-test=confirm-ok]');
    await flashIs('Silindi');
    expect(raw('EXISTS', 'renamed')).toBe('0');
  });

  it('keeps bytes that are not UTF-8: a value saved unchanged, names and rows as bytes', async () => {
    // Lua's decimal escapes make the bytes; redis-cli's quoted form shows them back.
    const lua = (script: string) => raw('EVAL', script, '0');
    lua("redis.call('SET', 'b:str', '\\0\\1\\255\\254binary')");
    lua("redis.call('SET', 'bin:\\255\\254', 'named')");
    lua("redis.call('RPUSH', 'b:list', 'ok', '\\255x')");
    lua("redis.call('HSET', 'b:hash', 'f', '\\255v', '\\254k', 'w')");
    await page.click('[data-test=scan]');
    await page.waitForSelector('[data-test=tree-folder][data-name=b]');
    await page.click('[data-test=tree-folder][data-name=b]');
    const openLeaf = async (label: string, type: string) => {
      await page.click(`[data-test=tree-leaf][data-key="${label.replace(/\\/g, '\\\\')}"]`);
      await page.waitForSelector(`[data-test=key-view][data-type=${type}]`);
      await page.waitForFunction((k) => document.querySelector('[data-test=key-name]')?.textContent === k, label);
    };

    // A string saved without a change keeps its ten bytes (it became fourteen, U+FFFD twice).
    await openLeaf('b:str', 'string');
    expect(await page.textContent('[data-test=bytes-note]')).toContain('10 bayt');
    expect(await page.inputValue('[data-test=string-bytes]')).toBe('00 01 ff fe 62 69 6e 61 72 79');
    await page.click('[data-test=string-save]');
    await flashIs('Kaydedildi');
    expect(raw('STRLEN', 'b:str')).toBe('10');
    expect(cli('GET', 'b:str')).toBe('"\\x00\\x01\\xff\\xfebinary"');
    await page.fill('[data-test=string-bytes]', '00 ff');
    await page.click('[data-test=string-save]');
    await until(() => cli('GET', 'b:str') === '"\\x00\\xff"', 'saved as bytes');

    // A list row that is not text is shown as bytes and deleted by its bytes.
    await openLeaf('b:list', 'list');
    expect(await texts(page, '[data-test=cell-bytes]')).toEqual(['\\xffx']);
    await page.click('[data-test=row-del] >> nth=1');
    await until(() => raw('LRANGE', 'b:list', '0', '-1') === 'ok', 'LREM by bytes');

    // A hash field that is not text, and a value that is not: shown, and deleted, as bytes.
    await openLeaf('b:hash', 'hash');
    expect(await texts(page, '[data-test=field]')).toEqual(['f', '\\xfek']);
    expect(await texts(page, '[data-test=cell-bytes]')).toEqual(['\\xffv']);
    await page.click('[data-test=row-del] >> nth=1');
    await until(() => lua("return redis.call('HLEN', 'b:hash')") === '1', 'HDEL by bytes');

    // A name that is not UTF-8 opens, and is saved to, as its own bytes.
    await page.click('[data-test=tree-folder][data-name=bin]');
    await openLeaf('bin:\\xff\\xfe', 'string');
    expect(await page.inputValue('[data-test=string-text]')).toBe('named');
    await page.fill('[data-test=string-text]', 'changed');
    await page.click('[data-test=string-save]');
    await until(() => lua("return redis.call('GET', 'bin:\\255\\254')") === 'changed', 'SET by the bytes of the name');
    await page.click('[data-test=key-delete]');
    await page.click('[data-test=confirm-ok]');
    await flashIs('Silindi');
    expect(lua("return redis.call('EXISTS', 'bin:\\255\\254')")).toBe('0');
  });

  it('console: HGETALL as a flat list, then after HELLO 3 as an object', async () => {
    await dockAssistant(page);
    const run = async (line: string) => {
      const n = await page.locator('[data-test=console-entry]').count();
      await page.fill('[data-test=console-input]', line);
      await page.click('[data-test=console-run]');
      await until(async () => (await page.locator('[data-test=console-entry]').count()) === n + 1, line);
      return (await texts(page, '[data-test=console-entry] .rv__out')).at(-1);
    };
    expect(JSON.parse((await run('HGETALL h'))!)).toEqual(['f1', 'V1']);
    await run('HELLO 3');
    expect(JSON.parse((await run('HGETALL h'))!)).toEqual({ f1: 'V1' });
    expect(await run('SUBSCRIBE ch')).toBeTruthy();
    expect(await page.locator('[data-test=console-entry][data-error=true]').count()).toBe(1);
    expect(cli('PING')).toBe('PONG');
    // Protocol 3 answers these with a push frame: every later command keeps its own answer.
    expect(await run('UNSUBSCRIBE')).toBe('null');
    expect(await run('PING')).toBe('PONG');
    expect(await run('PUNSUBSCRIBE p:*')).toBe('null');
    expect(await run('ECHO after')).toBe('after');
    expect(await page.locator('[data-test=console-entry][data-error=true]').count()).toBe(1);
    // The key view on the same session: a hash and a sorted set show their contents.
    await open('h', 'hash');
    expect(await texts(page, '[data-test=field]')).toEqual(['f1']);
    await open('z', 'zset');
    expect(await texts(page, '[data-test=member]')).toEqual(['two', 'three']);
    expect(await texts(page, '[data-test=value-table] td:nth-child(2)')).toEqual(['2', '3.5']);
  });

  it.skipIf(CLUSTER.length < 3)('cluster mode lists the keys of every master', async () => {
    const keys = Array.from({ length: 30 }, (_, i) => `ck:${i}`);
    for (const k of keys) execFileSync('redis-cli', ['-c', '-h', '127.0.0.1', '-p', CLUSTER[0], '-a', CLUSTER_PW, '--no-auth-warning', 'SET', k, 'v']);
    const masters = CLUSTER.map((p) => execFileSync('redis-cli', ['-h', '127.0.0.1', '-p', p, '-a', CLUSTER_PW, '--no-auth-warning', 'DBSIZE'], { encoding: 'utf8' }).trim());
    expect(masters.filter((n) => Number(n) > 0).length).toBe(3);
    await page.click('[data-test=redis-disconnect]');
    await page.fill('[data-test=f-host]', '127.0.0.1');
    await page.fill('[data-test=f-port]', CLUSTER[0]);
    await page.fill('[data-test=f-pass]', CLUSTER_PW);
    await page.check('[data-test=f-cluster]');
    await page.click('[data-test=f-connect]');
    await page.waitForSelector('[data-test=redis-bar]');
    await page.fill('[data-test=pattern]', 'ck:*');
    await page.click('[data-test=scan]');
    await page.waitForSelector('[data-test=tree-folder][data-name=ck]');
    await page.click('[data-test=tree-folder][data-name=ck]');
    const listed = await page.$$eval('[data-test=tree-leaf]', (els) => els.map((e) => e.getAttribute('data-key')));
    expect(listed.sort()).toEqual([...keys].sort());
    for (const k of keys) execFileSync('redis-cli', ['-c', '-h', '127.0.0.1', '-p', CLUSTER[0], '-a', CLUSTER_PW, '--no-auth-warning', 'DEL', k]);
  });
});
