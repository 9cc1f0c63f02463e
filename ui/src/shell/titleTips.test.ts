import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { installTitleTips } from './titleTips';

const tip = () => document.querySelector('[data-test=title-tip]');
const over = (el: Element) => el.dispatchEvent(new MouseEvent('pointerover', { bubbles: true }));
function button(title: string) {
  const b = document.createElement('button');
  b.title = title;
  b.innerHTML = '<i class="pi pi-power-off"></i>';
  document.body.append(b);
  return b;
}
// A mutation is seen after the current task.
const observed = () => new Promise((r) => setTimeout(r, 0));

beforeAll(() => installTitleTips());
afterEach(() => {
  window.dispatchEvent(new MouseEvent('pointerdown'));
  document.body.innerHTML = '';
  vi.useRealTimers();
});

describe('title tooltips', () => {
  it('shows the title after a rest of the pointer, also over a child of the element', () => {
    vi.useFakeTimers();
    const b = button('Bağlantıyı kes');
    over(b.querySelector('i')!);
    vi.advanceTimersByTime(400);
    expect(tip()).toBeNull();
    vi.advanceTimersByTime(200);
    expect(tip()?.textContent).toBe('Bağlantıyı kes');
    expect(tip()?.getAttribute('role')).toBe('tooltip');
    // the title stays on the element (its accessible name)
    expect(b.title).toBe('Bağlantıyı kes');
  });

  it.each([
    ['its element is removed (the button a click took away)', (b: HTMLElement) => b.remove()],
    ['its title is removed', (b: HTMLElement) => b.removeAttribute('title')],
    ['an ancestor is replaced', (b: HTMLElement) => { const box = document.createElement('div'); document.body.append(box); box.append(b); box.remove(); }],
  ])('goes when %s', async (_n, act) => {
    vi.useFakeTimers();
    const b = button('Bağlantıyı kes');
    over(b);
    vi.advanceTimersByTime(600);
    expect(tip()).not.toBeNull();
    vi.useRealTimers();
    act(b);
    await observed();
    expect(tip()).toBeNull();
  });

  it.each([
    ['a press', () => window.dispatchEvent(new MouseEvent('pointerdown'))],
    ['a key', () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }))],
    ['the pointer leaving', (b: HTMLElement) => b.dispatchEvent(new MouseEvent('pointerout', { bubbles: true, relatedTarget: document.body }))],
  ])('goes with %s, and one that was not shown yet never comes', (_n, act) => {
    vi.useFakeTimers();
    const b = button('Çık');
    over(b);
    vi.advanceTimersByTime(600);
    act(b);
    expect(tip()).toBeNull();
    over(document.body);
    over(b);
    act(b);
    vi.advanceTimersByTime(600);
    expect(tip()).toBeNull();
  });

  it('a changed title reads anew; moving to another titled element shows that one alone', async () => {
    vi.useFakeTimers();
    const a = button('Yol kilidi kapalı');
    const c = button('Kapat');
    over(a);
    vi.advanceTimersByTime(600);
    a.title = 'Yol kilidi açık';
    vi.useRealTimers();
    await observed();
    expect(tip()?.textContent).toBe('Yol kilidi açık');
    vi.useFakeTimers();
    over(c);
    vi.advanceTimersByTime(600);
    expect(document.querySelectorAll('[data-test=title-tip]').length).toBe(1);
    expect(tip()?.textContent).toBe('Kapat');
  });
});
