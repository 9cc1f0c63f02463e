// A big collection in the key view: drawn a window of rows at a time, each row still edited,
// deleted and told apart by its place in the whole value; and only the last key read shows.
import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick, ref } from 'vue';
import { fakeShell, jsonText, noShell } from '../test/shell';
import type { KeyValue } from './redis';
import RedisItems from './RedisItems.vue';
import { REDIS_PAGE, type RedisPage } from './useRedisPage';
import { useRedisKeyView } from './useRedisKeyView';
import { readKeyValue } from './keyValueText';
import { ROW_PX, rowWindow } from './windowRows';

const N = 100_000;
const hash = Object.fromEntries(Array.from({ length: N }, (_, i) => [`f:${i}`, `v${i}`]));
const list = Array.from({ length: N }, (_, i) => `e${i}`);
const zset = Array.from({ length: N }, (_, i) => ({ member: `m${i}`, score: i / 2 }));
const VALUES: Record<string, KeyValue> = {
  h: { keyType: 'hash', ttl: -1, value: hash },
  l: { keyType: 'list', ttl: -1, value: list },
  s: { keyType: 'set', ttl: -1, value: list },
  z: { keyType: 'zset', ttl: -1, value: zset },
};

let said: string[];
beforeEach(() => {
  setActivePinia(createPinia());
  said = [];
});
afterEach(() => noShell());

function page(more: Parameters<typeof fakeShell>[0] = {}) {
  const sh = fakeShell({ redis_get: (a) => VALUES[a.key as string], redis_command: null, ...more });
  const keyView = useRedisKeyView((t) => said.push(t), { sessionId: ref('s'), keys: ref(Object.keys(VALUES)), ask: vi.fn(), onSelect: vi.fn() });
  return { sh, keyView };
}

async function shown(key: string, more: Parameters<typeof fakeShell>[0] = {}) {
  const p = page(more);
  await p.keyView.select(key);
  const w = mount(RedisItems, { props: { kv: p.keyView.kv.value! }, global: { provide: { [REDIS_PAGE as symbol]: { keyView: p.keyView } as unknown as RedisPage } } });
  const box = w.get('[data-test=value-rows]').element as HTMLElement;
  const scrollTo = async (top: number) => {
    box.scrollTop = top;
    await w.get('[data-test=value-rows]').trigger('scroll');
    await nextTick();
  };
  // a cell edited and not left
  const type = async (cell: ReturnType<typeof w.get>, text: string) => {
    (cell.element as HTMLInputElement).value = text;
    await cell.trigger('input');
  };
  const cellOf = (test: string, text: string) => {
    const row = w.findAll('tr').find((r) => r.find(`[data-test=${test}]`).exists() && r.get(`[data-test=${test}]`).text() === text)!;
    return row.get('[data-test=cell]');
  };
  return { ...p, w, scrollTo, type, cellOf };
}

describe('the rows drawn of a long value', () => {
  it.each([
    // count, scrolled to, box height: the first and last row drawn
    [0, 0, 600, 0, 0],
    [5, 0, 600, 0, 5],
    [N, 0, 600, 0, 32],
    [N, 3000 * ROW_PX, 600, 2988, 3032],
    [N, (N - 10) * ROW_PX, 600, N - 22, N],
    // a box scrolled past a value that shrank meanwhile
    [10, 500 * ROW_PX, 600, 10, 10],
  ])('%i rows at %i px, %i px high', (count, top, height, start, end) => {
    const w = rowWindow(count, top, height);
    expect([w.start, w.end]).toEqual([start, end]);
    // the rows not drawn keep their room: the box scrolls as the whole value
    expect(w.before + (w.end - w.start) * ROW_PX + w.after).toBe(count * ROW_PX);
  });
});

describe('a collection of 100,000 in the key view', () => {
  it.each([
    ['h', 'field', 'f:0', 'f:50000'],
    ['l', 'cell', 'e0', 'e50000'],
    ['s', 'member', 'e0', 'e50000'],
    ['z', 'member', 'm0', 'm50000'],
  ])('%s: a window of rows, moved by scrolling, the whole count told', async (key, test, first, middle) => {
    const { w, scrollTo } = await shown(key);
    const texts = () => w.findAll(`[data-test=${test}]`).map((e) => (test === 'cell' ? (e.element as HTMLInputElement).value : e.text()));
    expect(texts()[0]).toBe(first);
    expect(texts().length).toBeLessThan(100);
    expect(w.get('[data-test=value-table]').attributes('aria-rowcount')).toBe(String(N + 1));
    await scrollTo(50_000 * ROW_PX);
    expect(texts()).toContain(middle);
    expect(texts().length).toBeLessThan(100);
    w.unmount();
  });

  it('a row far down is edited and deleted by its own field, index or member', async () => {
    const h = await shown('h');
    await h.scrollTo(70_000 * ROW_PX);
    const row = h.w.findAll('tr').find((r) => r.find('[data-test=field]').exists() && r.get('[data-test=field]').text() === 'f:70000')!;
    const cell = row.get('[data-test=cell]');
    (cell.element as HTMLInputElement).value = 'new';
    await cell.trigger('change');
    await row.get('[data-test=row-del]').trigger('click');
    await vi.waitFor(() => expect(h.sh.of('redis_command').map((c) => c.args.args)).toEqual([['HSET', 'h', 'f:70000', 'new'], ['HDEL', 'h', 'f:70000']]));

    const l = await shown('l');
    await l.scrollTo(70_000 * ROW_PX);
    const at = l.w.findAll('[data-test=cell]').find((c) => (c.element as HTMLInputElement).value === 'e70000')!;
    expect(at.element.closest('tr')!.querySelector('td')!.textContent).toBe('70000');
    (at.element as HTMLInputElement).value = 'x';
    await at.trigger('change');
    await vi.waitFor(() => expect(l.sh.of('redis_command').at(-1)!.args.args).toEqual(['LSET', 'l', '70000', 'x']));
    h.w.unmount();
    l.w.unmount();
  });
});

describe('reading keys one after another', () => {
  it('an answer that comes after another key was chosen is dropped, its failure too', async () => {
    let letA: (v: KeyValue) => void = () => {};
    let failA: (e: Error) => void = () => {};
    const answers = [
      () => new Promise<KeyValue>((r) => (letA = r)),
      () => Promise.resolve({ keyType: 'string', ttl: -1, value: 'b' } as KeyValue),
      () => new Promise<KeyValue>((_, f) => (failA = f)),
      () => Promise.resolve({ keyType: 'string', ttl: -1, value: 'b2' } as KeyValue),
    ];
    const { keyView: v } = page({ redis_get: () => answers.shift()!() });
    const a = v.select('a');
    await v.select('b');
    letA({ keyType: 'hash', ttl: -1, value: { x: '1' } });
    await a;
    expect([v.selected.value, v.kv.value?.value, v.text.value]).toEqual(['b', 'b', 'b']);
    const a2 = v.select('a');
    await v.select('b');
    failA(new Error('LOADING'));
    await a2;
    expect([v.kv.value?.value, said]).toEqual(['b2', []]);
  });

  it("while another key is read, the last one's rows are not shown under its name; the same key keeps them", async () => {
    let letB: (v: KeyValue) => void = () => {};
    const answers = [
      () => Promise.resolve({ keyType: 'hash', ttl: -1, value: { x: '1' } } as KeyValue),
      () => new Promise<KeyValue>((r) => (letB = r)),
      () => Promise.resolve({ keyType: 'hash', ttl: -1, value: { x: '2' } } as KeyValue),
      () => new Promise<KeyValue>(() => {}),
    ];
    const { keyView: v } = page({ redis_get: () => answers.shift()!() });
    await v.select('a');
    expect(v.hashRows.value.fields).toEqual(['x']);
    const b = v.select('b');
    expect([v.selected.value, v.kv.value, v.hashRows.value.fields]).toEqual(['b', null, []]);
    letB({ keyType: 'list', ttl: -1, value: ['y'] });
    await b;
    expect(v.kv.value?.value).toEqual(['y']);
    await v.select('a');
    void v.select('a');
    expect([v.kv.value?.keyType, v.hashRows.value.values]).toEqual(['hash', ['2']]);
  });

  it('a read still out when the session closes leaves nothing behind', async () => {
    let answer: (v: KeyValue) => void = () => {};
    const { keyView: v } = page({ redis_get: () => new Promise<KeyValue>((r) => (answer = r)) });
    const read = v.select('h');
    v.clear();
    answer(VALUES.h);
    await read;
    expect([v.selected.value, v.kv.value]).toEqual([null, null]);
  });
});

describe('an edit whose row leaves before the cell is left', () => {
  it('is saved when the row is scrolled out of the window, a list row by its index', async () => {
    const h = await shown('h');
    await h.type(h.cellOf('field', 'f:3'), 'kept');
    await h.scrollTo(50_000 * ROW_PX);
    await vi.waitFor(() => expect(h.sh.of('redis_command').map((c) => c.args.args)).toEqual([['HSET', 'h', 'f:3', 'kept']]));
    expect(said).toContain('Kaydedildi');
    h.w.unmount();

    const l = await shown('l');
    const cell = l.w.findAll('[data-test=cell]').find((c) => (c.element as HTMLInputElement).value === 'e5')!;
    await l.type(cell, 'x');
    await l.scrollTo(90_000 * ROW_PX);
    await vi.waitFor(() => expect(l.sh.of('redis_command').map((c) => c.args.args)).toEqual([['LSET', 'l', '5', 'x']]));
    l.w.unmount();
  });

  it('is saved to its own key when another key is chosen; a cell left is saved once, one not edited never', async () => {
    const h = await shown('h');
    await h.type(h.cellOf('field', 'f:1'), 'once');
    await h.cellOf('field', 'f:1').trigger('change');
    await h.type(h.cellOf('field', 'f:2'), 'mine');
    await h.keyView.select('l');
    h.w.unmount();
    await vi.waitFor(() =>
      expect(h.sh.of('redis_command').map((c) => c.args.args)).toEqual([
        ['HSET', 'h', 'f:1', 'once'],
        ['HSET', 'h', 'f:2', 'mine'],
      ]),
    );
  });
});

describe("a hash in the server's order", () => {
  it('fields that look like integers stay where the server put them, escapes read', async () => {
    const text = '{"keyType":"hash","ttl":7,"value":{"10":"a","2":"b","x\\"y":"c\\u00e7","1":"d","":"e"}}';
    const h = await shown('n', { redis_get: () => jsonText(text) });
    expect(h.w.findAll('[data-test=field]').map((f) => f.text())).toEqual(['10', '2', 'x"y', '1', '']);
    expect(h.w.findAll('[data-test=cell]').map((c) => (c.element as HTMLInputElement).value)).toEqual(['a', 'b', 'cç', 'd', 'e']);
    expect(h.keyView.ttlField.value).toBe(7);
    await h.type(h.cellOf('field', '2'), 'B');
    await h.cellOf('field', '2').trigger('change');
    await vi.waitFor(() => expect(h.sh.of('redis_command').at(-1)!.args.args).toEqual(['HSET', 'n', '2', 'B']));
    h.w.unmount();
  });

  it('a long one read in slices, the same rows; a read overtaken by another key is dropped', async () => {
    const fields = Array.from({ length: N }, (_, i) => String(N - i));
    const text = JSON.stringify({ keyType: 'hash', ttl: -1, value: 0 }).replace('0}', `{${fields.map((f) => `"${f}":"v${f}"`).join(',')}}}`);
    const got = await readKeyValue(text);
    expect([got!.rows!.fields.slice(0, 3), got!.rows!.values.at(-1), got!.rows!.fields.length]).toEqual([[String(N), String(N - 1), String(N - 2)], 'v1', N]);
    expect(await readKeyValue(text, () => false)).toBeNull();
  });
});

describe('bytes that are not UTF-8', () => {
  const ff = { text: '\ufffd', hex: 'ff' };
  it.each<[string, string, { fields: unknown[]; values: unknown[] }]>([
    ['a value as bytes, in the object read a slice at a time', '{"f":{"text":"\ufffdv","hex":"ff76"},"g":"w"}', { fields: ['f', 'g'], values: [{ hex: 'ff76' }, 'w'] }],
    ['a field as bytes: the pairs', `[[${JSON.stringify(ff)},"1"],["g",${JSON.stringify(ff)}]]`, { fields: [ff, 'g'], values: ['1', ff] }],
  ])('a hash: %s', async (_, value, rows) => {
    const got = await readKeyValue(`{"keyType":"hash","ttl":-1,"value":${value}}`);
    expect(got!.rows).toEqual(rows);
    expect(got!.kv.value).toBeNull();
  });

  it('rows that are not text are shown as bytes, not edited, and deleted by their bytes', async () => {
    const text = '{"keyType":"list","ttl":-1,"value":["ok",{"text":"\ufffdx","hex":"ff78"}]}';
    const h = await shown('l', { redis_get: () => jsonText(text) });
    expect(h.w.findAll('[data-test=cell]').map((c) => (c.element as HTMLInputElement).value)).toEqual(['ok']);
    expect(h.w.findAll('[data-test=cell-bytes]').map((c) => c.text())).toEqual(['\\xffx']);
    await h.w.findAll('[data-test=row-del]')[1].trigger('click');
    await vi.waitFor(() => expect(h.sh.of('redis_command').at(-1)!.args.args).toEqual(['LREM', 'l', '1', { text: '\ufffdx', hex: 'ff78' }]));
    h.w.unmount();
  });
});
