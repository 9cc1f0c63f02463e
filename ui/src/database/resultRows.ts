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

  // A part as it came: the JSON text of an array of rows. Read once here for
  // its count (and kept made: the first screen draws from the first part).
  addText(text: string) {
    const rows: unknown = JSON.parse(text);
    if (!Array.isArray(rows)) throw new Error('a part of the rows is no array');
    if (!rows.length) return;
    this.push(text, rows.length);
    this.keep(this.parts.length - 1, rows as Row[]);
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
