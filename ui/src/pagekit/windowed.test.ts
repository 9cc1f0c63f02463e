import { describe, expect, it } from 'vitest';
import { windowOf } from './windowed';

describe('the window over a long list', () => {
  it('draws the lines in view and a margin, the spacers making up the whole height', () => {
    // count, per line, line px, scrolled, view px, margin -> start, end, before, after
    const cases: [number, number, number, number, number, number, [number, number, number, number]][] = [
      [1000, 1, 20, 0, 200, 5, [0, 15, 0, 19700]],
      [1000, 1, 20, 1000, 200, 5, [45, 65, 900, 18700]],
      // the end: the last line drawn, nothing after it
      [1000, 1, 20, 19800, 200, 5, [985, 1000, 19700, 0]],
      // scrolled past the end (an overscroll) draws the end, not nothing
      [1000, 1, 20, 25000, 200, 5, [985, 1000, 19700, 0]],
      // a grid of 4 to a line: whole lines, the last one short
      [1001, 4, 100, 1000, 300, 1, [36, 56, 900, 23700]],
    ];
    for (const [n, per, px, top, view, margin, want] of cases) {
      const w = windowOf(n, per, px, top, view, margin);
      expect([w.start, w.end, w.before, w.after], `${n} ${top}`).toEqual(want);
    }
  });

  it('a list taller than an element may be stands for its lines at a scale, its last line reachable', () => {
    const n = 1_000_000;
    const max = 8_000_000;
    const view = 600;
    for (const top of [0, 1234, max / 2, max - view - 1, max - view]) {
      const w = windowOf(n, 1, 25, top, view, 10, max);
      const drawn = (w.end - w.start) * 25;
      expect(w.before + drawn + w.after, String(top)).toBe(max);
      // the view is covered by drawn lines
      expect(w.before, String(top)).toBeLessThanOrEqual(top);
      expect(w.before + drawn, String(top)).toBeGreaterThanOrEqual(Math.min(max, top + view));
    }
    const end = windowOf(n, 1, 25, max - view, view, 10, max);
    expect([end.end, end.after]).toEqual([n, 0]);
    const middle = windowOf(n, 1, 25, (max - view) / 2, view, 10, max);
    expect(middle.start + 10).toBe(Math.floor((n - view / 25) / 2));
  });
});
