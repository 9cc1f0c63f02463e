import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CARET_REST_MS, RESTING_CLASS, installCaretRest } from './caretRest';

describe('the editors\' caret at rest', () => {
  let uninstall: () => void;
  const resting = () => document.documentElement.classList.contains(RESTING_CLASS);
  beforeEach(() => {
    vi.useFakeTimers();
    uninstall = installCaretRest();
  });
  afterEach(() => {
    uninstall();
    document.documentElement.classList.remove(RESTING_CLASS);
    vi.useRealTimers();
  });

  it('rests after the time with no input, from the start on', () => {
    vi.advanceTimersByTime(CARET_REST_MS - 1);
    expect(resting()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(resting()).toBe(true);
  });

  it.each([
    ['a key', () => new KeyboardEvent('keydown', { key: 'a', bubbles: true })],
    ['a pointer press', () => new Event('pointerdown', { bubbles: true })],
    ['typed input', () => new Event('input', { bubbles: true })],
  ])('wakes on %s and rests again the full time after it', (_what, make) => {
    vi.advanceTimersByTime(CARET_REST_MS);
    document.body.dispatchEvent(make());
    expect(resting()).toBe(false);
    vi.advanceTimersByTime(CARET_REST_MS - 1);
    expect(resting()).toBe(false);
    vi.advanceTimersByTime(1);
    expect(resting()).toBe(true);
  });
});
