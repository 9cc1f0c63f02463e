// Keyboard for trees: the rows are `role="treeitem"` elements in document order
// inside one `role="tree"`, each with `aria-level` and, for folders,
// `aria-expanded`. Up and Down move, Right opens a closed folder or enters an
// open one, Left closes an open folder or goes to the parent, Home and End go to
// the ends, Enter (and Space) acts. One row at a time is in the Tab order (the
// last one focused, else the first); the other rows' own buttons leave it too.
import { onBeforeUnmount, onMounted, type Ref } from 'vue';

export type TreeRow = { level: number; expanded: boolean | null };
export type TreeStep = { focus: number } | { do: 'open' | 'close' | 'act' } | null;

// What a key does on row `at` of the visible rows.
export function treeStep(key: string, rows: TreeRow[], at: number): TreeStep {
  const row = rows[at];
  if (!row) return null;
  switch (key) {
    case 'ArrowDown':
      return at + 1 < rows.length ? { focus: at + 1 } : null;
    case 'ArrowUp':
      return at > 0 ? { focus: at - 1 } : null;
    case 'Home':
      return at > 0 ? { focus: 0 } : null;
    case 'End':
      return at < rows.length - 1 ? { focus: rows.length - 1 } : null;
    case 'ArrowRight':
      if (row.expanded === false) return { do: 'open' };
      if (row.expanded && rows[at + 1]?.level > row.level) return { focus: at + 1 };
      return null;
    case 'ArrowLeft': {
      if (row.expanded) return { do: 'close' };
      for (let i = at - 1; i >= 0; i--) if (rows[i].level < row.level) return { focus: i };
      return null;
    }
    case 'Enter':
    case ' ':
      return { do: 'act' };
    default:
      return null;
  }
}

const ITEM = '[role="treeitem"]';
const items = (tree: Element) => Array.from(tree.querySelectorAll<HTMLElement>(ITEM));
const rowOf = (el: HTMLElement): TreeRow => {
  const x = el.getAttribute('aria-expanded');
  return { level: Number(el.getAttribute('aria-level')) || 1, expanded: x === null ? null : x === 'true' };
};

export type TreeActs = { open?: () => void; close?: () => void; act?: () => void };

// The key handler of one row (bound on the treeitem). Keys pressed on the row's
// own buttons are theirs.
export function onTreeKey(e: KeyboardEvent, acts: TreeActs): void {
  const item = e.currentTarget as HTMLElement;
  if (e.target !== item || e.altKey || e.ctrlKey || e.metaKey) return;
  const tree = item.closest('[role="tree"]');
  if (!tree) return;
  const all = items(tree);
  const step = treeStep(e.key, all.map(rowOf), all.indexOf(item));
  if (!step) return;
  e.preventDefault();
  if ('focus' in step) {
    const to = all[step.focus];
    to.focus();
    to.scrollIntoView?.({ block: 'nearest' });
  } else acts[step.do]?.();
}

// A row's own controls: buttons and fields inside it that are not in a row below it.
function controls(item: HTMLElement): HTMLElement[] {
  return Array.from(item.querySelectorAll<HTMLElement>('button, input, select, textarea, a[href]')).filter(
    (c) => c.closest(ITEM) === item && !c.hasAttribute('data-tree-skip'),
  );
}

// Keeps one row of `tree` in the Tab order: the one focused last, while it is in
// the document (a windowed list drops rows), else the first. Returns a stop function.
export function rovingTree(tree: HTMLElement): () => void {
  let current: HTMLElement | null = null;
  const set = (el: HTMLElement, on: boolean) => {
    const v = on ? '0' : '-1';
    if (el.getAttribute('tabindex') !== v) el.setAttribute('tabindex', v);
  };
  const apply = () => {
    const all = items(tree);
    if (!current || !current.isConnected || !tree.contains(current)) current = all[0] ?? null;
    for (const el of all) {
      set(el, el === current);
      for (const c of controls(el)) set(c, el === current);
    }
  };
  const onFocus = (e: FocusEvent) => {
    const item = (e.target as HTMLElement).closest<HTMLElement>(ITEM);
    if (item && item !== current && tree.contains(item)) {
      current = item;
      apply();
    }
  };
  const watch = new MutationObserver(apply);
  watch.observe(tree, { childList: true, subtree: true });
  tree.addEventListener('focusin', onFocus);
  apply();
  return () => {
    watch.disconnect();
    tree.removeEventListener('focusin', onFocus);
  };
}

// rovingTree for a component's tree element, for the component's lifetime.
export function useRovingTree(el: Ref<HTMLElement | null>): void {
  let stop: (() => void) | null = null;
  onMounted(() => {
    if (el.value) stop = rovingTree(el.value);
  });
  onBeforeUnmount(() => stop?.());
}
