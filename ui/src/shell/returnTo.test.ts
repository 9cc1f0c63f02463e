import { beforeEach, describe, expect, it, vi } from 'vitest';
import { RETURN_TO_KEY, returnPath } from './returnTo';

beforeEach(() => sessionStorage.clear());

describe('returnPath', () => {
  it.each([
    [null, '/home'],
    ['/storage/files?folder=12', '/storage/files?folder=12'],
    ['/login?next=x', '/home'],
    ['/register', '/home'],
    ['/verify/x', '/home'],
    ['/forgot#a', '/forgot#a'],
    ['/loginx', '/loginx'],
    ['/locked', '/locked'],
  ])('stored %s -> %s', (stored, want) => {
    if (stored !== null) sessionStorage.setItem(RETURN_TO_KEY, stored);
    expect(returnPath()).toBe(want);
  });

  it('unreadable storage gives /home', () => {
    const spy = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('blocked');
    });
    expect(returnPath()).toBe('/home');
    spy.mockRestore();
  });
});
