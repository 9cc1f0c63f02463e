import { afterEach, describe, expect, it, vi } from 'vitest';
import { onTreeKey, rovingTree, treeStep, type TreeRow } from './tree';

// a (open) > a1, a2 (closed folder); b (closed folder); c (file)
const rows: TreeRow[] = [
  { level: 1, expanded: true },
  { level: 2, expanded: null },
  { level: 2, expanded: false },
  { level: 1, expanded: false },
  { level: 1, expanded: null },
];

describe('treeStep', () => {
  it.each([
    ['ArrowDown', 0, { focus: 1 }],
    ['ArrowDown', 4, null], // no wrapping at the ends
    ['ArrowUp', 0, null],
    ['ArrowUp', 3, { focus: 2 }],
    ['Home', 3, { focus: 0 }],
    ['Home', 0, null],
    ['End', 1, { focus: 4 }],
    ['ArrowRight', 0, { focus: 1 }], // open folder: enters it
    ['ArrowRight', 2, { do: 'open' }], // closed folder: opens
    ['ArrowRight', 4, null], // file: nothing
    ['ArrowLeft', 0, { do: 'close' }],
    ['ArrowLeft', 2, { focus: 0 }], // closed folder inside: goes to its parent
    ['ArrowLeft', 1, { focus: 0 }],
    ['ArrowLeft', 4, null], // top level: no parent
    ['Enter', 4, { do: 'act' }],
    [' ', 1, { do: 'act' }],
    ['a', 1, null],
  ] as const)('%s on row %i', (key, at, want) => {
    expect(treeStep(key, rows, at)).toEqual(want);
  });

  it('an open folder with no rows below it stays put on ArrowRight', () => {
    expect(treeStep('ArrowRight', [{ level: 1, expanded: true }, { level: 1, expanded: null }], 0)).toBeNull();
  });

  it('a row not in the list does nothing', () => {
    expect(treeStep('ArrowDown', rows, -1)).toBeNull();
  });
});

// The same tree in the document, nested as recursive components draw it.
function draw(): HTMLElement {
  const tree = document.createElement('div');
  tree.setAttribute('role', 'tree');
  tree.innerHTML = `
    <div role="treeitem" aria-level="1" aria-expanded="true" id="a">a <button id="a-del">x</button></div>
    <div role="group">
      <div role="treeitem" aria-level="2" id="a1">a1 <button id="a1-del">x</button><button id="a1-chev" data-tree-skip>&gt;</button></div>
      <div role="treeitem" aria-level="2" aria-expanded="false" id="a2">a2</div>
    </div>
    <div role="treeitem" aria-level="1" id="c">c</div>`;
  document.body.append(tree);
  return tree;
}
const byId = (id: string) => document.getElementById(id)!;
const press = (el: HTMLElement, key: string) => {
  const e = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  el.dispatchEvent(e);
  return e;
};

afterEach(() => {
  document.body.innerHTML = '';
});

describe('onTreeKey and rovingTree', () => {
  it('moves focus through the rows of nested groups and calls the row\'s own acts', () => {
    const tree = draw();
    const acts = { open: vi.fn(), close: vi.fn(), act: vi.fn() };
    for (const el of tree.querySelectorAll<HTMLElement>('[role=treeitem]')) el.addEventListener('keydown', (e) => onTreeKey(e, acts));
    byId('a').focus();
    expect(press(byId('a'), 'ArrowDown').defaultPrevented).toBe(true);
    expect(document.activeElement?.id).toBe('a1');
    press(byId('a1'), 'End');
    expect(document.activeElement?.id).toBe('c');
    press(byId('c'), 'ArrowUp');
    press(byId('a2'), 'ArrowRight');
    expect(acts.open).toHaveBeenCalledTimes(1);
    press(byId('a2'), 'ArrowLeft');
    expect(document.activeElement?.id).toBe('a');
    press(byId('a'), 'ArrowLeft');
    expect(acts.close).toHaveBeenCalledTimes(1);
    // a key the tree does not use keeps its default
    expect(press(byId('a'), 'x').defaultPrevented).toBe(false);
  });

  it('keys pressed on a row\'s own button are the button\'s', () => {
    const tree = draw();
    const act = vi.fn();
    byId('a1').addEventListener('keydown', (e) => onTreeKey(e, { act }));
    byId('a1-del').focus();
    const e = press(byId('a1-del'), 'Enter');
    expect(act).not.toHaveBeenCalled();
    expect(e.defaultPrevented).toBe(false);
    expect(document.activeElement?.id).toBe('a1-del');
    void tree;
  });

  it('keeps one row and its own buttons in the Tab order, following focus and rows that go away', async () => {
    const tree = draw();
    const stop = rovingTree(tree);
    const tab = (id: string) => byId(id).getAttribute('tabindex');
    expect([tab('a'), tab('a-del'), tab('a1'), tab('a1-del'), tab('c')]).toEqual(['0', '0', '-1', '-1', '-1']);
    // a skipped control is left to its own tabindex
    expect(byId('a1-chev').hasAttribute('tabindex')).toBe(false);
    byId('a1').focus();
    expect([tab('a'), tab('a-del'), tab('a1'), tab('a1-del')]).toEqual(['-1', '-1', '0', '0']);
    // the focused row is taken away (a folder closed, a list scrolled): the first row takes the stop
    byId('a1').remove();
    await new Promise((r) => setTimeout(r, 0));
    expect(tab('a')).toBe('0');
    // a row drawn later comes in out of the Tab order
    const d = document.createElement('div');
    d.setAttribute('role', 'treeitem');
    d.innerHTML = '<button id="d-del">x</button>';
    tree.append(d);
    await new Promise((r) => setTimeout(r, 0));
    expect([d.getAttribute('tabindex'), tab('d-del')]).toEqual(['-1', '-1']);
    stop();
  });
});
