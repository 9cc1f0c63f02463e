// The rows of a result as the SQL tab holds them: the JSON texts of the parts
// they came in, a part made into row objects only when rows of it are drawn
// (the last few kept made) or when every row is asked for (an export). A
// million rows x 8 columns held as objects took the web view some 285 MiB
// more than the answer's 85 MiB of text; held as that text, about its size.
// An answer that came whole (a short one) keeps its rows as they are.
import { markRaw } from 'vue';
import type { Row } from './db';

// Parts kept made into rows: a drawn window spans at most two.
const MADE = 3;

export class ResultRows {
  // Each part: the JSON text of an array of rows ('[' … ']', as the bridge
  // hands it), or rows given as they are.
  private readonly parts: (string | Row[])[] = [];
  // The rows up to and with each part.
  private readonly ends: number[] = [];
  // Parts made into rows, the last used last.
  private readonly made = new Map<number, Row[]>();

  constructor() {
    markRaw(this); // plain data: never wrapped, never read through a proxy
  }

  static of(rows: readonly Row[]): ResultRows {
    const r = new ResultRows();
    r.addRows(rows);
    return r;
  }

  get length(): number {
    return this.ends.length ? this.ends[this.ends.length - 1] : 0;
  }

  // A part as it came: the JSON text of an array of rows, counted without
  // being made into rows (made, that is garbage the size of the rows, which
  // the collector lets grow as large as what it keeps before it runs).
  addText(text: string) {
    const n = elementCount(text);
    if (n) this.push(text, n);
  }

  addRows(rows: readonly Row[]) {
    if (rows.length) this.push([...rows], rows.length);
  }

  // Rows [start, end) as objects.
  slice(start: number, end: number): Row[] {
    const to = Math.min(end, this.length);
    const out: Row[] = [];
    for (let i = Math.max(0, start), k = this.partOf(i); i < to; k++) {
      const rows = this.rowsOf(k);
      const from = k ? this.ends[k - 1] : 0;
      const upTo = Math.min(to, this.ends[k]);
      for (; i < upTo; i++) out.push(rows[i - from]);
    }
    return out;
  }

  // Every row as an object, made afresh (none of them kept here).
  all(): Row[] {
    const out: Row[] = [];
    for (const p of this.parts) for (const r of typeof p === 'string' ? (JSON.parse(p) as Row[]) : p) out.push(r);
    return out;
  }

  // The JSON text of every row, as JSON.stringify would write the array.
  json(): string {
    return '[' + this.parts.map((p) => (typeof p === 'string' ? p : JSON.stringify(p)).slice(1, -1)).join(',') + ']';
  }

  private push(part: string | Row[], count: number) {
    this.parts.push(part);
    this.ends.push(this.length + count);
  }

  // The part holding row i (the one past the last for i past the end).
  private partOf(i: number): number {
    let lo = 0;
    let hi = this.ends.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.ends[mid] > i) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  }

  private rowsOf(k: number): Row[] {
    const p = this.parts[k];
    if (typeof p !== 'string') return p;
    const rows = this.made.get(k) ?? (JSON.parse(p) as Row[]);
    this.keep(k, rows);
    return rows;
  }

  private keep(k: number, rows: Row[]) {
    this.made.delete(k);
    this.made.set(k, rows);
    if (this.made.size > MADE) this.made.delete(this.made.keys().next().value!);
  }
}

// The number of elements of the JSON array text `text`, found without making
// them: commas between them, outside strings and nested values. A text that
// does not stand for an array throws.
export function elementCount(text: string): number {
  const fail = () => {
    throw new Error('a part of the rows is no JSON array');
  };
  if (text.charCodeAt(0) !== 91) fail();
  let depth = 0;
  let commas = 0;
  let any = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (depth === 0 && i > 0) fail(); // something after the array's end
    if (c === 34) {
      // to the closing quote: one after an even run of backslashes
      for (;;) {
        i = text.indexOf('"', i + 1);
        if (i < 0) fail();
        let b = i - 1;
        while (text.charCodeAt(b) === 92) b--;
        if ((i - 1 - b) % 2 === 0) break;
      }
      any = true;
    } else if (c === 91 || c === 123) {
      if (depth > 0) any = true;
      depth++;
    } else if (c === 93 || c === 125) {
      depth--;
    } else if (c === 44) {
      if (depth === 1) commas++;
    } else if (c > 32) {
      any = true;
    }
  }
  if (depth !== 0) fail();
  return any ? commas + 1 : 0;
}
