// A long table drawn a window at a time: only the rows in sight (and a margin
// for scrolling and keyboard focus) are made; the rows above and below are
// room of the same height, so the scroll bar stays the whole table's.
import { computed, ref, type Ref } from 'vue';

// One row's height in pixels: every row of the table is made exactly this high.
export const ROW_PX = 30;
const MARGIN = 12;

export interface RowWindow {
  start: number;
  end: number;
  // room left for the rows not drawn, above and below, in pixels
  before: number;
  after: number;
}

// The rows to draw of `count` for a box scrolled to `top` and `height` pixels high.
export function rowWindow(count: number, top: number, height: number): RowWindow {
  const start = Math.min(count, Math.max(0, Math.floor(top / ROW_PX) - MARGIN));
  const end = Math.min(count, Math.ceil((top + height) / ROW_PX) + MARGIN);
  return { start, end: Math.max(start, end), before: start * ROW_PX, after: Math.max(0, count - end) * ROW_PX };
}

export function useRowWindow(count: () => number) {
  const scroller: Ref<HTMLElement | null> = ref(null);
  const top = ref(0);
  // The box is never higher than the window: a window's worth of rows fills it.
  const view = computed(() => rowWindow(count(), top.value, window.innerHeight));
  const onScroll = () => {
    top.value = scroller.value?.scrollTop ?? 0;
  };
  return { scroller, view, onScroll };
}
