import { describe, expect, it } from 'vitest';
import type { Row } from './db';
import { ResultRows, elementCount } from './resultRows';

// Rows whose texts hold what a cut between parts could trip on.
const row = (i: number): Row => ({ n: i, t: i % 3 ? `r${i}` : `a,]"[${i}`, z: i % 4 ? null : { k: [i] } });
// Parts of these sizes, texts and rows given whole alternating; empty parts too.
function held(sizes: number[]) {
  const r = new ResultRows();
  const rows: Row[] = [];
  sizes.forEach((size, k) => {
    const part = Array.from({ length: size }, (_, j) => row(rows.length + j));
    rows.push(...part);
    if (k % 2) r.addRows(part);
    else r.addText(JSON.stringify(part));
  });
  return { r, rows };
}

describe('the rows of a result held as the texts they came in', () => {
  it('any slice is the rows of that slice, across parts, empty ones and the end', () => {
    const { r, rows } = held([3, 0, 1, 4, 0, 2, 5]);
    expect(r.length).toBe(15);
    for (let start = 0; start <= 17; start++)
      for (let end = start; end <= 17; end++) expect([start, end, r.slice(start, end)]).toEqual([start, end, rows.slice(start, end)]);
  });

  it('every row and the rows text are the whole answer, as JSON.stringify writes it', () => {
    for (const sizes of [[], [0], [1], [2, 3], [4, 0, 1, 0]]) {
      const { r, rows } = held(sizes);
      expect([sizes, r.all(), r.json()]).toEqual([sizes, rows, JSON.stringify(rows)]);
    }
  });

  it('rows read one by one up and down many parts come right, whichever parts are kept made', () => {
    const { r, rows } = held(Array(12).fill(7));
    const order = [...rows.keys(), ...[...rows.keys()].reverse(), 0, 83, 1, 82, 40];
    for (const i of order) expect([i, r.slice(i, i + 1)]).toEqual([i, [rows[i]]]);
  });

  it('a part is counted as JSON.parse would count it, whatever its strings and nested values hold', () => {
    const texts = [
      '[]',
      '[ ]',
      '[{}]',
      '[{},{}]',
      '[1,"a",null,true,[2,3],{"k":[4,{"l":5}]}]',
      String.raw`[{"t":"a,b]}{[\"q\" \\"},{"t":"\\\\"},{"t":"\\\"\\"}]`,
      String.raw`[{"t":"ü€😀 \u2028 \n"},{"":""}]`,
      JSON.stringify(Array.from({ length: 40 }, (_, i) => row(i))),
    ];
    for (const t of texts) expect([t, elementCount(t)]).toEqual([t, (JSON.parse(t) as unknown[]).length]);
    for (const bad of ['', '{"a":1}', '[{"a":1}', '[1]2', '["a]', '[1]]']) expect(() => elementCount(bad)).toThrow(/no JSON array/);
  });

  it('a part that is no array of rows is refused, the rows held so far kept', () => {
    const r = ResultRows.of([{ a: 1 }]);
    for (const bad of ['{"a":1}', '[{"a":1}', '']) expect(() => r.addText(bad)).toThrow();
    expect(r.all()).toEqual([{ a: 1 }]);
  });
});
