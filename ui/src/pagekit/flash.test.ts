import { afterEach, describe, expect, it, vi } from 'vitest';
import { useFlash } from './flash';

describe('flash line', () => {
  afterEach(() => vi.useRealTimers());
  it('a newer message stays its full time; an older timer never clears it', () => {
    vi.useFakeTimers();
    const f = useFlash(2800);
    f.show('bir');
    vi.advanceTimersByTime(2000);
    f.show('iki');
    vi.advanceTimersByTime(2799);
    expect(f.text.value).toBe('iki');
    vi.advanceTimersByTime(1);
    expect(f.text.value).toBe('');
  });
});
