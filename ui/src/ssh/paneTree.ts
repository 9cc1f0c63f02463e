// The stage's pane tree: pure operations (only a divider drag writes `ratio`).
export type Dir = 'row' | 'col';
export interface Leaf {
  kind: 'leaf';
  paneId: string;
}
export interface Split {
  kind: 'split';
  dir: Dir;
  ratio: number;
  a: PaneNode;
  b: PaneNode;
}
export type PaneNode = Leaf | Split;
export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}
export interface Divider {
  node: Split;
  dir: Dir;
  bounds: Rect;
  pos: Rect;
}
export type Zone = 'left' | 'right' | 'top' | 'bottom' | 'center';

export const leafNode = (paneId: string): Leaf => ({ kind: 'leaf', paneId });

export function splitPane(tree: PaneNode, target: string, dir: Dir, newId: string, before = false): PaneNode {
  if (tree.kind === 'leaf') {
    if (tree.paneId !== target) return tree;
    const fresh = leafNode(newId);
    return { kind: 'split', dir, ratio: 0.5, a: before ? fresh : tree, b: before ? tree : fresh };
  }
  const a = splitPane(tree.a, target, dir, newId, before);
  const b = a === tree.a ? splitPane(tree.b, target, dir, newId, before) : tree.b;
  return a === tree.a && b === tree.b ? tree : { ...tree, a, b };
}

export function removePane(tree: PaneNode, id: string): PaneNode | null {
  if (tree.kind === 'leaf') return tree.paneId === id ? null : tree;
  const a = removePane(tree.a, id);
  const b = removePane(tree.b, id);
  if (!a) return b;
  if (!b) return a;
  return a === tree.a && b === tree.b ? tree : { ...tree, a, b };
}

export function paneIds(tree: PaneNode): string[] {
  return tree.kind === 'leaf' ? [tree.paneId] : [...paneIds(tree.a), ...paneIds(tree.b)];
}

export function swapPanes(tree: PaneNode, x: string, y: string): PaneNode {
  if (tree.kind === 'leaf') return tree.paneId === x ? leafNode(y) : tree.paneId === y ? leafNode(x) : tree;
  return { ...tree, a: swapPanes(tree.a, x, y), b: swapPanes(tree.b, x, y) };
}

export function layoutPanes(tree: PaneNode): { panes: { id: string; rect: Rect }[]; dividers: Divider[] } {
  const panes: { id: string; rect: Rect }[] = [];
  const dividers: Divider[] = [];
  const walk = (n: PaneNode, r: Rect) => {
    if (n.kind === 'leaf') {
      panes.push({ id: n.paneId, rect: r });
      return;
    }
    if (n.dir === 'row') {
      const wa = r.w * n.ratio;
      dividers.push({ node: n, dir: 'row', bounds: r, pos: { x: r.x + wa, y: r.y, w: 0, h: r.h } });
      walk(n.a, { x: r.x, y: r.y, w: wa, h: r.h });
      walk(n.b, { x: r.x + wa, y: r.y, w: r.w - wa, h: r.h });
    } else {
      const ha = r.h * n.ratio;
      dividers.push({ node: n, dir: 'col', bounds: r, pos: { x: r.x, y: r.y + ha, w: r.w, h: 0 } });
      walk(n.a, { x: r.x, y: r.y, w: r.w, h: ha });
      walk(n.b, { x: r.x, y: r.y + ha, w: r.w, h: r.h - ha });
    }
  };
  walk(tree, { x: 0, y: 0, w: 100, h: 100 });
  return { panes, dividers };
}

// The split ratio for a pointer at `pointer` px over a split spanning start..start+size px.
export const dragRatio = (pointer: number, start: number, size: number) =>
  Math.min(0.9, Math.max(0.1, size > 0 ? (pointer - start) / size : 0.5));

export function zoneAt(x: number, y: number): Zone {
  if (x < 0.25) return 'left';
  if (x > 0.75) return 'right';
  if (y < 0.25) return 'top';
  if (y > 0.75) return 'bottom';
  return 'center';
}

// Where a conn dropped on a pane goes; the page applies it.
export interface StageState {
  tree: PaneNode;
  conns: Record<string, unknown>;
  active: string;
}

function sideSplit(tree: PaneNode, target: string, zone: Zone, newId: string): PaneNode {
  const dir: Dir = zone === 'left' || zone === 'right' ? 'row' : 'col';
  return splitPane(tree, target, dir, newId, zone === 'left' || zone === 'top');
}

export function dropAt(s: StageState, target: string, conn: unknown, zone: Zone, newId: string): StageState {
  if (zone === 'center') {
    if (s.conns[target] == null) return { ...s, conns: { ...s.conns, [target]: conn } };
    return { tree: splitPane(s.tree, target, 'row', newId), conns: { ...s.conns, [newId]: conn }, active: newId };
  }
  return { tree: sideSplit(s.tree, target, zone, newId), conns: { ...s.conns, [newId]: conn }, active: newId };
}

export function moveAt(s: StageState, moved: string, target: string, zone: Zone): StageState {
  if (moved === target) return s;
  if (zone === 'center') return { ...s, tree: swapPanes(s.tree, moved, target), active: moved };
  const rest = removePane(s.tree, moved);
  if (!rest) return s;
  return { ...s, tree: sideSplit(rest, target, zone, moved), active: moved };
}
