// Long lists drawn by window: only the lines in view and a margin are in the
// document; spacers above and below stand for the rest, so the scroll bar
// covers every line and the last one is reachable. Lines have one height,
// measured from a drawn one. Short lists are drawn whole, as before.
import { computed, nextTick, onBeforeUnmount, onUpdated, ref, watch, type Ref } from 'vue';

export type Window = { start: number; end: number; before: number; after: number };

// Taller than this, the spacers stand for the lines at a scale: an element
// far taller than this is cut short by the engine, and its last lines lost.
export const MAX_PX = 8_000_000;

// The items [start, end) to draw and the spacers' heights, for `count` items
// laid `perLine` to a line of `linePx`, scrolled `top` pixels into the list
// with `view` pixels of it visible, `margin` lines drawn beyond each edge.
export function windowOf(count: number, perLine: number, linePx: number, top: number, view: number, margin: number, maxPx = MAX_PX): Window {
  const lines = Math.ceil(count / Math.max(1, perLine));
  const per = Math.max(1, perLine);
  const full = lines * linePx;
  let first: number; // the line at the top of the view, fractional
  let total: number;
  const inView = view / linePx;
  const last = Math.max(0, lines - inView); // the top line once scrolled to the end
  if (full <= maxPx) {
    first = Math.min(last, Math.max(0, top) / linePx);
    total = full;
  } else {
    // the scroll range maps onto the lines: its end shows the last line whole
    first = Math.min(1, Math.max(0, top / Math.max(1, maxPx - view))) * last;
    total = maxPx;
  }
  const startLine = Math.max(0, Math.floor(first) - margin);
  const endLine = Math.min(lines, Math.ceil(first + inView) + margin);
  const drawn = Math.max(0, endLine - startLine) * linePx;
  const before = full <= maxPx ? startLine * linePx : Math.max(0, Math.min(total - drawn, top - (first - startLine) * linePx));
  return { start: startLine * per, end: Math.min(count, endLine * per), before, after: Math.max(0, total - before - drawn) };
}

export type WindowedOptions = {
  count: () => number;
  // Items to a line (a grid's columns); one when not given.
  perLine?: () => number;
  // Windowed from this many items on.
  from?: number;
  margin?: number;
  // The height of a line until one is measured.
  linePx?: number;
};

// The window over a list drawn in `box` (its scroller): `list()` holds the
// spacers and the drawn lines, `line()` is a drawn line, measured for their
// height (with the row gap of its parent, for a grid).
export function useWindowed(box: Readonly<Ref<HTMLElement | null>>, list: () => HTMLElement | null, line: () => HTMLElement | null, o: WindowedOptions) {
  const top = ref(0);
  const height = ref(typeof window !== 'undefined' ? window.innerHeight : 800);
  const linePx = ref(o.linePx ?? 24);
  const per = ref(1);
  const windowed = computed(() => o.count() > (o.from ?? 200));
  const view = computed<Window>(() => {
    const n = o.count();
    if (!windowed.value) return { start: 0, end: n, before: 0, after: 0 };
    return windowOf(n, per.value, linePx.value, top.value, height.value, o.margin ?? 10);
  });
  // Where the list's lines begin inside the scroller's content.
  const listTop = () => {
    const b = box.value;
    const l = list();
    if (!b || !l) return 0;
    return l.getBoundingClientRect().top - b.getBoundingClientRect().top + b.scrollTop;
  };
  function onScroll() {
    const b = box.value;
    if (!b) return;
    per.value = Math.max(1, o.perLine ? o.perLine() : 1);
    top.value = b.scrollTop - listTop();
    height.value = b.clientHeight || window.innerHeight;
  }
  function measure() {
    if (!windowed.value) return;
    const first = line();
    if (!first) return;
    const gap = first.parentElement ? parseFloat(getComputedStyle(first.parentElement).rowGap) || 0 : 0;
    const h = first.getBoundingClientRect().height + gap;
    if (h > 0 && Math.abs(h - linePx.value) > 0.5) {
      linePx.value = h;
      onScroll();
    }
  }
  // Scrolls so that item `i` stands in view (the keyboard's End, a search hit).
  function reveal(i: number) {
    const b = box.value;
    if (!b) return;
    const lines = Math.ceil(o.count() / per.value);
    const line = Math.floor(i / per.value);
    const full = lines * linePx.value;
    const at = full <= MAX_PX ? line * linePx.value : (line / Math.max(1, lines - b.clientHeight / linePx.value)) * (MAX_PX - b.clientHeight);
    b.scrollTop = listTop() + Math.max(0, at - b.clientHeight / 2);
    onScroll();
  }
  // The scroller may come and go (shown with its list): followed while it stands.
  let seen: ResizeObserver | null = null;
  watch(
    box,
    (b, old) => {
      seen?.disconnect();
      seen = null;
      old?.removeEventListener('scroll', onScroll);
      if (!b) return;
      b.addEventListener('scroll', onScroll, { passive: true });
      onScroll();
      measure();
      if (typeof ResizeObserver !== 'undefined') {
        seen = new ResizeObserver(() => onScroll());
        seen.observe(b);
      }
    },
    { flush: 'post' },
  );
  onUpdated(() => void nextTick(measure));
  onBeforeUnmount(() => {
    seen?.disconnect();
    box.value?.removeEventListener('scroll', onScroll);
  });
  return { view, windowed, onScroll, reveal };
}
