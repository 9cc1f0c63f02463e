import { describe, expect, it } from 'vitest';
import {
  buildKeyTree, connectionDataOf, dbFieldValue, needsRescan, newKeyPlan, recordNameOf, recordSummary, redisApi,
  resultText, selectionOf, sortedAfterRename, splitWords, ttlText, type KeyNode, type NewKeyDraft, type RedisForm,
  hexOfText, nameText, sameName, type RedisName,
} from './redis';
import { fakeShell, noShell } from '../test/shell';

const form = (f: Partial<RedisForm>): RedisForm => ({ host: 'h', port: 6379, username: '', password: '', db: 0, cluster: false, nodes: [], ...f });

describe('saved record', () => {
  it.each<[Partial<RedisForm>, Record<string, unknown>]>([
    [{ port: '' }, { host: 'h', port: 6379, db: 0 }],
    [{ port: 'abc' }, { host: 'h', port: 6379, db: 0 }],
    [{ port: 0 }, { host: 'h', port: 6379, db: 0 }],
    [{ port: '6380' }, { host: 'h', port: 6380, db: 0 }],
    [{ username: 'u' }, { host: 'h', port: 6379, username: 'u', db: 0 }],
    [{ password: '  ' }, { host: 'h', port: 6379, password: '  ', db: 0 }],
    [{ db: '' }, { host: 'h', port: 6379, db: 0 }],
    [{ db: 'x' }, { host: 'h', port: 6379, db: 0 }],
    [{ db: 3 }, { host: 'h', port: 6379, db: 3 }],
    [{ cluster: false, nodes: ['10.0.0.2:6379'] }, { host: 'h', port: 6379, db: 0 }],
    [{ cluster: true, nodes: [' 10.0.0.2:6379 ', '', '   '] }, { host: 'h', port: 6379, db: 0, cluster: true, nodes: ['10.0.0.2:6379'] }],
    [{ cluster: true, nodes: ['', '  '] }, { host: 'h', port: 6379, db: 0, cluster: true }],
  ])('%j', (f, data) => {
    expect(connectionDataOf(form(f))).toStrictEqual(data);
  });

  it('names the record host:port as typed and summarises it', () => {
    expect(recordNameOf(form({ port: '' }))).toBe('h:');
    expect(recordNameOf(form({ port: 6380 }))).toBe('h:6380');
    expect(recordSummary({ host: 'h', port: 1 })).toBe('h:1 · db 0');
    expect(recordSummary({ host: 'h', port: 1, cluster: true, nodes: ['a', ' ', 'b'] })).toBe('h:1 · cluster · 3 düğüm');
  });
});

describe('redisApi', () => {
  it('connect sends the argument rules', async () => {
    const sh = fakeShell({
      redis_connect: null,
      redis_set: null,
      redis_get: () => {
        throw 'WRONGPASS invalid';
      },
    });
    try {
      await redisApi.connect('s1', { host: 'h', port: 0, username: '', password: 'p', cluster: false, nodes: ['x'] });
      await redisApi.connect('s2', { host: 'h', port: '7000', db: 4, cluster: true, nodes: [' a:1 ', ''] });
      expect(sh.calls).toEqual([
        { cmd: 'redis_connect', args: { sessionId: 's1', host: 'h', port: 6379, username: null, password: 'p', db: 0, cluster: false, nodes: [] } },
        { cmd: 'redis_connect', args: { sessionId: 's2', host: 'h', port: 7000, username: null, password: null, db: 4, cluster: true, nodes: ['a:1'] } },
      ]);
      await expect(redisApi.get('s1', 'k')).rejects.toMatchObject({ message: 'WRONGPASS invalid', code: 'other' });
      await redisApi.set('s1', 'k', 'v');
      expect(sh.calls.at(-1)).toEqual({ cmd: 'redis_set', args: { sessionId: 's1', key: 'k', value: 'v', ttl: null } });
    } finally {
      noShell();
    }
  });
});

const shape = (nodes: KeyNode[]): unknown[] =>
  nodes.map((n) => (n.children.length ? { [n.name]: shape(n.children), ...(n.fullKey !== undefined ? { key: n.fullKey } : {}) } : n.fullKey));

describe('key tree', () => {
  it.each<[string[], unknown[]]>([
    [['a::b'], [{ a: [{ '': ['a::b'] }] }]],
    [['a', 'a:b'], [{ a: ['a:b'], key: 'a' }]],
    [['b:1', 'a:1', 'b:2'], [{ b: ['b:1', 'b:2'] }, { a: ['a:1'] }]],
    [['a:'], [{ a: ['a:'] }]],
    [['x', 'y', 'x'], ['x', 'y']],
  ])('%j', (keys, tree) => {
    expect(shape(buildKeyTree(keys))).toEqual(tree);
  });
  it('a folder that is also a key counts its direct children only', () => {
    const [a] = buildKeyTree(['a', 'a:b']);
    expect(a.children.length).toBe(1);
    expect(a.fullKey).toBe('a');
  });
});

describe('console', () => {
  it.each<[string, string[]]>([
    ['SET k "a b"', ['SET', 'k', 'a b']],
    ["SET k 'a b'", ['SET', 'k', 'a b']],
    ['SET k a"b', ['SET', 'k', 'a"b']],
    ['GET "open', ['GET', '"open']],
    ['SET k ""', ['SET', 'k', '']],
    ['SET\tk \t v ', ['SET', 'k', 'v']],
  ])('%j', (line, words) => expect(splitWords(line)).toEqual(words));

  it.each([
    ['set a 1', true], ['SETEX a 10 x', true], ['hsetnx h f v', true], ['Del a', true], ['FLUSHALL', true],
    ['INCR a', false], ['GET a', false], ['ttl a', false],
  ])('%j rescans: %s', (line, yes) => expect(needsRescan(line)).toBe(yes));

  it.each<[unknown, string]>([[null, 'null'], ['OK', 'OK'], [3, '3'], [{ a: '1' }, '{\n  "a": "1"\n}'], [['x'], '[\n  "x"\n]']])(
    'result %j', (v, t) => expect(resultText(v)).toBe(t),
  );
});

describe('key view', () => {
  it.each([[-1, '∞', 0], [-2, '∞', 0], [42, '42s', 42]])('ttl %d', (ttl, head, field) => {
    expect(ttlText(ttl)).toBe(head);
    expect(selectionOf({ keyType: 'list', ttl, value: [] }).ttlField).toBe(field);
  });
  it.each<[unknown, string, string]>([
    ['{"x":1}', 'json', '{\n  "x": 1\n}'],
    ['[1]', 'json', '[\n  1\n]'],
    ['"x"', 'plain', '"x"'],
    ['12', 'plain', '12'],
    ['', 'plain', ''],
    [null, 'plain', ''],
  ])('string %j', (value, view, text) => {
    expect(selectionOf({ keyType: 'string', ttl: -1, value })).toEqual({ ttlField: 0, view, text });
  });
  it('other types empty the editor', () => {
    expect(selectionOf({ keyType: 'hash', ttl: 5, value: { a: 'b' } })).toEqual({ ttlField: 5, view: 'plain', text: '' });
  });
  it('rename replaces and sorts with the default order', () => {
    expect(sortedAfterRename(['b', 'a', 'Z', 'c'], 'c', 'B')).toEqual(['B', 'Z', 'a', 'b']);
  });
  it.each<[unknown, number]>([['3.7', 3], ['-2', 0], ['abc', 0], ['300', 255], [5, 5]])('db field %j', (v, n) => expect(dbFieldValue(v)).toBe(n));
});

const draft = (d: Partial<NewKeyDraft>): NewKeyDraft => ({ name: 'k', type: 'string', value: '', ttl: 0, items: [''], hash: [{ f: '', v: '' }], zset: [{ m: '', s: 0 }], ...d });

describe('new key', () => {
  it.each<[Partial<NewKeyDraft>, unknown]>([
    [{ name: '  ' }, { error: 'Anahtar adı gerekli' }],
    [{ name: ' s ', value: 'v', ttl: 0 }, { set: { key: 's', value: 'v', ttl: null } }],
    [{ value: 'v', ttl: 9 }, { set: { key: 'k', value: 'v', ttl: 9 } }],
    [{ type: 'zset', zset: [{ m: 'a', s: 1.5 }, { m: '  ', s: 2 }] }, { commands: [['ZADD', 'k', '1.5', 'a']] }],
    [{ type: 'hash', hash: [{ f: ' f ', v: ' v ' }, { f: ' ', v: 'x' }] }, { commands: [['HSET', 'k', ' f ', ' v ']] }],
    [{ type: 'list', items: ['', ' ', 'a'] }, { commands: [['RPUSH', 'k', ' ', 'a']] }],
    [{ type: 'set', items: ['a'], ttl: 30 }, { commands: [['SADD', 'k', 'a'], ['EXPIRE', 'k', '30']] }],
    [{ type: 'list', items: [''] }, { error: 'En az bir öğe gir' }],
    [{ type: 'hash' }, { error: 'En az bir alan gir' }],
    [{ type: 'zset' }, { error: 'En az bir üye gir' }],
  ])('%j', (d, plan) => expect(newKeyPlan(draft(d))).toEqual(plan));
});

describe('names and values that are not UTF-8', () => {
  const b = (hex: string): RedisName => ({ text: '', hex });
  it.each<[RedisName, string]>([
    ['plain', 'plain'],
    [b('62696e3affe6'), 'bin:\\xff\\xe6'],
    // a backslash and controls are escaped too, so a text that reads \xff never looks alike
    [b('5c78ff00'), '\\x5cx\\xff\\x00'],
    // whole sequences stay text; a surrogate, an overlong form and a cut one do not
    [b('c3a7eda080c0aff09f98'), 'ç\\xed\\xa0\\x80\\xc0\\xaf\\xf0\\x9f\\x98'],
    [b('f09f9880ff'), '😀\\xff'],
  ])('%j shows as %s', (n, label) => expect(nameText(n)).toBe(label));

  it.each<[string, string | null]>([
    ['00 01 ff FE', '0001fffe'],
    ['', ''],
    ['0 0', '00'],
    ['abc', null],
    ['zz', null],
  ])('hex field %j is %j', (text, hex) => expect(hexOfText(text)).toBe(hex));

  it('a string that is not UTF-8 is shown as its bytes; names match by their bytes', () => {
    expect(selectionOf({ keyType: 'string', ttl: -1, value: { text: '\ufffd', hex: '00ff' } })).toEqual({ ttlField: 0, text: '00 ff', view: 'bytes' });
    expect(sameName(b('ff'), b('ff'))).toBe(true);
    expect(sameName(b('ff'), b('fe'))).toBe(false);
    expect(sameName('ff', b('6666'))).toBe(false);
    expect(buildKeyTree(['a:x', b('613aff')]).map((n) => n.children.map((c) => c.name))).toEqual([['x', '\\xff']]);
    expect(sortedAfterRename([b('ff'), 'b', 'a'], b('ff'), 'c')).toEqual(['a', 'b', 'c']);
  });
});
