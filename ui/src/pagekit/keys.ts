// Arrow-key movement among a set of items (menus, lists, trees, tab bars): the
// focused item moves to the next or previous one, Home and End to the ends.
// Answers whether the key was used.
export function moveFocus(e: KeyboardEvent, items: HTMLElement[], axis: 'vertical' | 'horizontal'): boolean {
  if (!items.length) return false;
  const next = axis === 'vertical' ? 'ArrowDown' : 'ArrowRight';
  const prev = axis === 'vertical' ? 'ArrowUp' : 'ArrowLeft';
  const at = items.findIndex((i) => i === document.activeElement || i.contains(document.activeElement));
  let to: number;
  if (e.key === next) to = at < 0 ? 0 : (at + 1) % items.length;
  else if (e.key === prev) to = at < 0 ? items.length - 1 : (at - 1 + items.length) % items.length;
  else if (e.key === 'Home') to = 0;
  else if (e.key === 'End') to = items.length - 1;
  else return false;
  items[to].focus();
  return true;
}

// Opens a context menu from the keyboard: the menu key or Shift+F10.
export const isMenuKey = (e: KeyboardEvent) => e.key === 'ContextMenu' || (e.shiftKey && e.key === 'F10');

// Where a context menu opens: at the pointer, or beside the element for a menu
// opened from the keyboard (whose event has no pointer position).
export function menuPoint(e: Event): { x: number; y: number } {
  if (e instanceof MouseEvent && (e.clientX || e.clientY)) return { x: e.clientX, y: e.clientY };
  const r = (e.currentTarget instanceof Element ? e.currentTarget : null)?.getBoundingClientRect();
  return r ? { x: r.left + Math.min(r.width / 2, 40), y: r.top + r.height / 2 } : { x: 0, y: 0 };
}
