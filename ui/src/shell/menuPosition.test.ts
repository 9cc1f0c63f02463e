import { describe, expect, it } from 'vitest';
import { clampMenu } from './menuPosition';

describe('clampMenu', () => {
  it.each([
    ['bottom right of 1280x800, five entries', [1270, 790, 5, 1280, 800], { left: 1082, top: 610 }],
    ['top left corner', [0, 0, 3, 1280, 800], { left: 8, top: 8 }],
    ['inside', [100, 200, 2, 1280, 800], { left: 100, top: 200 }],
    ['no window size known', [5000, 5000, 1, 0, 0], { left: 1082, top: 746 }],
    ['window smaller than the menu', [50, 50, 30, 150, 100], { left: 8, top: 8 }],
  ])('%s', (_n, [x, y, n, w, h], want) => {
    expect(clampMenu(x, y, n, w, h)).toEqual(want);
  });
});
