// Where a context menu opened at (x, y) is placed so that it stays in the window.
export const MENU_W = 190;
export const MENU_ITEM_H = 34;
export const MENU_PAD = 12;

export function clampMenu(x: number, y: number, items: number, winW?: number, winH?: number): { left: number; top: number } {
  const w = winW || 1280;
  const h = winH || 800;
  const height = items * MENU_ITEM_H + MENU_PAD;
  return {
    left: Math.max(8, Math.min(x, w - MENU_W - 8)),
    top: Math.max(8, Math.min(y, h - height - 8)),
  };
}
