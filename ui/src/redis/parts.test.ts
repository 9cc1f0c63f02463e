// The Redis page's parts, each alone: native commands through a scripted bridge that refuses
// any command it was not given, saved connections through the fake service.
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ref } from 'vue';
import type { CommandName } from '../shell/commands';
import { useJobsStore } from '../shell/jobs';
import { hostColor } from '../ssh/hostColors';
import { clearFaults, control, fault } from '../test/service';
import { fakeShell, noShell, type ShellScript } from '../test/shell';
import { redisConnections, type KeyValue } from './redis';
import { useNewKey } from './useNewKey';
import { useRedisConsole } from './useRedisConsole';
import { useRedisKeys } from './useRedisKeys';
import { useRedisKeyView } from './useRedisKeyView';
import { useRedisSaved } from './useRedisSaved';
import { JOB_ID, useRedisSession } from './useRedisSession';

// The shared test shell; `of` reads the arguments each call of a command had.
function bridge(script: ShellScript) {
  const sh = fakeShell(script);
  return { ...sh, of: (cmd: CommandName) => sh.of(cmd).map((c) => c.args) };
}
const refuse = (text: string) => () => Promise.reject(text);
const ok = () => null;

let said: string[];
const say = (t: string) => said.push(t);
const asker = () => vi.fn((_t: string, _m: string, run: () => void) => run());
beforeEach(() => {
  setActivePinia(createPinia());
  said = [];
});
afterEach(() => {
  noShell();
});

describe('saved connections', () => {
  let n = 0;
  beforeEach(async () => {
    await clearFaults();
    const u = await control('POST', '/users', { name: `rp${process.pid}x${++n}` });
    localStorage.setItem('authToken', u.token);
  });

  it('saves the form by the record rules, loads once, deletes after asking', async () => {
    const ask = asker();
    const s = useRedisSaved(say, ask);
    await s.save();
    expect(said).toEqual(['Host gerekli']);
    Object.assign(s.form, { host: 'r.test', port: '6380', password: 'p' });
    await s.save();
    expect(said.at(-1)).toBe('Bağlantı kaydedildi');
    await vi.waitFor(() => expect(s.saved.value.map((c) => [c.name, c.connectionData])).toEqual([['r.test:6380', { host: 'r.test', port: 6380, password: 'p', db: 0 }]]));
    s.saved.value = [];
    s.firstShow(true);
    expect(s.saved.value).toEqual([]);
    await s.load();
    s.askRemove({ ...s.saved.value[0] });
    expect(ask).toHaveBeenCalledWith('Bağlantıyı Sil', '“r.test:6380” silinsin mi?', expect.any(Function));
    await vi.waitFor(() => expect(said.at(-1)).toBe('Silindi'));
    await vi.waitFor(() => expect(s.saved.value).toEqual([]));
  });

  it('loads only when first shown signed in; refusals say so', async () => {
    const s = useRedisSaved(say, asker());
    const list = vi.spyOn(redisConnections, 'list');
    s.firstShow(false);
    s.firstShow(true);
    s.firstShow(true);
    expect(list).toHaveBeenCalledOnce();
    list.mockRestore();
    await fault({ method: 'POST', path: '/api/connections', status: 500, body: {} });
    s.form.host = 'h';
    await s.save();
    await fault({ method: 'DELETE', prefix: '/api/connections/', status: 500, body: {} });
    s.askRemove({ id: 1, name: '', connectionData: { host: 'h' } });
    await vi.waitFor(() => expect(said).toEqual(['Kaydedilemedi', 'Silinemedi']));
  });

  it('a host takes a colour from the palette', () => {
    const s = useRedisSaved(say, asker());
    s.togglePalette('c.test');
    expect(s.paletteHost.value).toBe('c.test');
    s.pick('c.test', '#ff0000');
    expect([s.paletteHost.value, hostColor('c.test')]).toEqual([null, '#ff0000']);
    s.togglePalette('c.test');
    s.togglePalette('c.test');
    expect(s.paletteHost.value).toBeNull();
  });
});

describe('session', () => {
  const link = () => ({ scan: vi.fn(async () => {}), clear: vi.fn() });

  it('outside the window nothing connects', async () => {
    const s = useRedisSession(say, link());
    await s.connect({ host: 'h' }, 'h');
    expect([said, s.connected.value]).toEqual([['Redis sadece masaüstünde'], false]);
  });

  it('connects, scans, holds a job whose cancel disconnects, and closes once', async () => {
    const b = bridge({ redis_connect: ok, redis_close: ok });
    const l = link();
    const s = useRedisSession(say, l);
    const jobs = useJobsStore();
    await s.connect({ host: '' }, 'x');
    expect(said).toEqual(['Host gerekli']);
    await s.connectSaved({ id: 1, name: '', connectionData: { host: 'r.test', port: 6380, db: 2 } });
    expect([s.connected.value, s.label.value, s.connHost.value, s.connecting.value]).toEqual([true, 'r.test', 'r.test', false]);
    expect(b.of('redis_connect')[0]).toMatchObject({ host: 'r.test', port: 6380, db: 2, cluster: false });
    expect(l.scan).toHaveBeenCalledOnce();
    expect(jobs.running.map((j) => [j.id, j.label])).toEqual([[JOB_ID, 'Redis: r.test']]);
    s.listFlag.value = false;
    await jobs.running[0].cancel!();
    expect([s.sessionId.value, s.connected.value, s.listFlag.value]).toEqual([null, false, true]);
    expect(l.clear).toHaveBeenCalledOnce();
    expect(jobs.running).toEqual([]);
    expect(b.of('redis_close')).toHaveLength(1);
    s.drop();
    expect(b.of('redis_close')).toHaveLength(1);
  });

  it('a refused connection says the native text and stays disconnected; a failed close still disconnects', async () => {
    const b = bridge({ redis_connect: refuse('Connection refused (os error 111)'), redis_close: refuse('gone') });
    const l = link();
    const s = useRedisSession(say, l);
    await s.connectForm({ host: 'h', port: 1 });
    expect([said, s.connected.value, s.connecting.value, l.scan.mock.calls.length]).toEqual([['Connection refused (os error 111)'], false, false, 0]);
    b.answer('redis_connect', null);
    await s.connectForm({ host: 'h', port: 1 });
    expect(s.label.value).toBe('h:1');
    await s.disconnect();
    expect([s.connected.value, l.clear.mock.calls.length]).toEqual([false, 1]);
  });
});

describe('keys', () => {
  it('scans by pattern and asks the types of the first 2,000', async () => {
    const keys = Array.from({ length: 2001 }, (_, i) => `k:${i}`);
    const b = bridge({ redis_keys: () => keys, redis_types: () => ({ 'k:0': 'hash' }) });
    const sid = ref<string | null>(null);
    const f = useRedisKeys(say, sid);
    await f.scan();
    expect(b.calls).toEqual([]);
    sid.value = 's';
    f.pattern.value = 'k:*';
    await f.scan();
    expect(b.of('redis_keys')).toEqual([{ sessionId: 's', pattern: 'k:*' }]);
    expect(b.of('redis_types')[0].keys).toHaveLength(2000);
    expect([f.keys.value.length, f.types.value, f.tree.value.map((x) => x.name), f.scanning.value]).toEqual([2001, { 'k:0': 'hash' }, ['k'], false]);
  });

  it('failed types give no badges and no message; a failed scan keeps the list and says why', async () => {
    const b = bridge({ redis_keys: () => ['a'], redis_types: refuse('x') });
    const f = useRedisKeys(say, ref('s'));
    await f.scan();
    expect([f.keys.value, f.types.value, said]).toEqual([['a'], {}, []]);
    b.answer('redis_keys', refuse('NOAUTH Authentication required.'));
    await f.scan();
    expect([f.keys.value, said, f.scanning.value]).toEqual([['a'], ['NOAUTH Authentication required.'], false]);
    expect(b.calls.map((c) => c.cmd)).toEqual(['redis_keys', 'redis_types', 'redis_keys']);
  });
});

describe('key view', () => {
  function view(values: Record<string, KeyValue>, more: ShellScript = {}) {
    const b = bridge({ redis_get: (a) => values[a.key as string] ?? { keyType: 'none', ttl: -2, value: null }, redis_command: ok, redis_set: ok, redis_expire: ok, redis_del: ok, ...more });
    const keys = ref(Object.keys(values).sort());
    const onSelect = vi.fn();
    const ask = asker();
    const v = useRedisKeyView(say, { sessionId: ref('s'), keys, ask, onSelect });
    return { b, keys, onSelect, ask, v };
  }

  it('a JSON string shows as JSON, saves with its TTL and reformats', async () => {
    const { b, onSelect, v } = view({ j: { keyType: 'string', ttl: 30, value: '{"a":1}' } });
    await v.select('j');
    expect(onSelect).toHaveBeenCalledOnce();
    expect([v.view.value, v.text.value, v.ttlField.value, v.jsonNote.value]).toEqual(['json', '{\n  "a": 1\n}', 30, 'geçerli JSON']);
    v.reformat(false);
    expect(v.text.value).toBe('{"a":1}');
    await v.saveString();
    expect(b.of('redis_set')).toEqual([{ sessionId: 's', key: 'j', value: '{"a":1}', ttl: 30 }]);
    v.text.value = '{';
    v.reformat(true);
    expect(v.jsonNote.value).toBe('geçersiz JSON');
    v.ttlField.value = 0;
    await v.applyTtl();
    expect(b.of('redis_expire')).toEqual([{ sessionId: 's', key: 'j', ttl: 0 }]);
    expect(said).toEqual(['Kaydedildi', 'Geçersiz JSON', 'TTL güncellendi']);
  });

  it('collections add through commands and clear their fields only on success', async () => {
    const { b, v } = view({ l: { keyType: 'list', ttl: -1, value: ['a'] }, h: { keyType: 'hash', ttl: -1, value: { f: 'v' } } });
    await v.select('l');
    v.addItem.value = 'b';
    await v.listAdd();
    expect([b.of('redis_command').at(-1).args, v.addItem.value]).toEqual([['RPUSH', 'l', 'b'], '']);
    await v.select('h');
    expect(v.hashRows.value).toEqual({ fields: ['f'], values: ['v'] });
    await v.hashAdd();
    expect(b.of('redis_command')).toHaveLength(1);
    Object.assign(v.addField, { f: 'g', v: '2' });
    b.answer('redis_command', refuse('WRONGTYPE'));
    await v.hashAdd();
    expect([said, v.addField]).toEqual([['WRONGTYPE'], { f: 'g', v: '2' }]);
    expect(await v.change(['HDEL', 'h', 'f'])).toBe(false);
  });

  it('renames to a new sorted place, reading the new key; a cancelled prompt sends nothing', async () => {
    const { b, keys, v } = view({ a: { keyType: 'string', ttl: -1, value: 'x' }, c: { keyType: 'string', ttl: -1, value: 'y' } });
    await v.select('a');
    const prompt = window.prompt;
    window.prompt = vi.fn().mockReturnValueOnce(null).mockReturnValueOnce('a').mockReturnValueOnce('d');
    await v.rename();
    await v.rename();
    expect(b.of('redis_command')).toEqual([]);
    await v.rename();
    expect(b.of('redis_command')).toEqual([{ sessionId: 's', args: ['RENAME', 'a', 'd'] }]);
    expect([keys.value, v.selected.value, said]).toEqual([['c', 'd'], 'd', ['Yeniden adlandırıldı']]);
    expect(v.kv.value?.keyType).toBe('none');
    window.prompt = prompt;
  });

  it('deletes after asking, forgetting the selection; a refused delete keeps the key', async () => {
    const { b, keys, ask, v } = view({ a: { keyType: 'string', ttl: -1, value: 'x' }, b: { keyType: 'string', ttl: -1, value: 'y' } });
    await v.select('a');
    v.askDelete('a');
    expect(ask).toHaveBeenCalledWith('Anahtarı Sil', '“a” silinsin mi?', expect.any(Function));
    await vi.waitFor(() => expect(said).toEqual(['Silindi']));
    expect([keys.value, v.selected.value, v.kv.value]).toEqual([['b'], null, null]);
    b.answer('redis_del', refuse('READONLY'));
    v.askDelete('b');
    await vi.waitFor(() => expect(said).toEqual(['Silindi', 'READONLY']));
    expect(keys.value).toEqual(['b']);
  });

  it('a failed read keeps the last value and says why', async () => {
    const { b, v } = view({ a: { keyType: 'string', ttl: -1, value: 'x' } });
    await v.select('a');
    b.answer('redis_get', refuse('LOADING'));
    await v.select('a');
    expect([v.kv.value?.value, said]).toEqual(['x', ['LOADING']]);
  });
});

describe('new key', () => {
  it('a string is one SET with its TTL; a collection its command then EXPIRE; the keys are scanned again', async () => {
    const b = bridge({ redis_set: ok, redis_command: ok });
    const scan = vi.fn(async () => {});
    const n = useNewKey(say, ref('s'), scan);
    n.openNewKey();
    await n.createKey();
    expect(said).toEqual(['Anahtar adı gerekli']);
    Object.assign(n.dlg, { name: 'k', value: 'v', ttl: 5 });
    await n.createKey();
    expect(b.of('redis_set')).toEqual([{ sessionId: 's', key: 'k', value: 'v', ttl: 5 }]);
    expect([n.dlg.open, scan.mock.calls.length]).toEqual([false, 1]);
    n.openNewKey();
    Object.assign(n.dlg, { name: 'z', type: 'zset', ttl: 9 });
    n.dlg.zset = [{ m: 'a', s: 2 }, { m: '', s: 0 }];
    n.dropRow(n.dlg.zset, 1, { m: '', s: 0 });
    await n.createKey();
    expect(b.of('redis_command').map((c) => c.args)).toEqual([['ZADD', 'z', '2', 'a'], ['EXPIRE', 'z', '9']]);
    expect(said.slice(1)).toEqual(['Anahtar oluşturuldu', 'Anahtar oluşturuldu']);
  });

  it('a failed command keeps the dialog open with its text', async () => {
    bridge({ redis_command: refuse('OOM command not allowed') });
    const scan = vi.fn(async () => {});
    const n = useNewKey(say, ref('s'), scan);
    n.openNewKey();
    Object.assign(n.dlg, { name: 'l', type: 'list', items: ['a'] });
    await n.createKey();
    expect([said, n.dlg.open, scan.mock.calls.length]).toEqual([['OOM command not allowed'], true, 0]);
    n.dropRow(n.dlg.items, 0, '');
    expect(n.dlg.items).toEqual(['']);
  });
});

describe('console', () => {
  it('logs answers and errors, clears the line, rescans after writes only', async () => {
    const b = bridge({ redis_command: (a) => (a.args[0] === 'BAD' ? Promise.reject('ERR unknown command') : a.args[0] === 'GET' ? { a: 1 } : 'OK') });
    const scan = vi.fn(async () => {});
    const c = useRedisConsole(ref('s'), scan);
    for (const line of ['GET "a b"', 'BAD x', 'set k v', '  ']) {
      c.consoleLine.value = line;
      await c.run();
    }
    expect(b.of('redis_command').map((x) => x.args)).toEqual([['GET', 'a b'], ['BAD', 'x'], ['set', 'k', 'v']]);
    expect(c.log.value).toEqual([
      { cmd: 'GET "a b"', result: '{\n  "a": 1\n}' },
      { cmd: 'BAD x', result: 'ERR unknown command', error: true },
      { cmd: 'set k v', result: 'OK' },
    ]);
    expect(scan).toHaveBeenCalledOnce();
    expect(c.consoleLine.value).toBe('  ');
  });
});
