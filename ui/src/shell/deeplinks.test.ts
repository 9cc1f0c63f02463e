import { describe, expect, it } from 'vitest';
import { routeForLink, serviceLinkCode } from './deeplinks';

describe('routeForLink', () => {
  it.each([
    ['quorin://share/AB12', '/share/AB12'],
    ['quorin://d/', null],
    ['quorin://d/77', '/d/77'],
    ['quorin://watch/XY', '/media/watch-party/XY'],
    ['quorin://profile', '/profile'],
    ['quorin://profile/ali', '/profile/ali'],
    ['quorin://app/sync', '/sync'],
    ['quorin://app', '/'],
    ['quorin://app/storage/files', '/storage/files'],
    ['quorin://s/abc', null],
    ['quorin://other/x', null],
    ['https://quorin.example/share/Q1', '/share/Q1'],
    ['https://quorin.example/s/abc', null],
    ['not a url', null],
    // untrusted pieces stay inside one path segment
    ['quorin://profile/a%3Fb%23c', '/profile/a%3Fb%23c'],
    ['quorin://share/x?next=/login#frag', '/share/x'],
    ['quorin://app/home?tab=%2F..%2F', '/home'],
  ])('%s -> %s', (link, want) => {
    expect(routeForLink(link)).toBe(want);
  });
});

describe('serviceLinkCode', () => {
  it.each([
    ['quorin://s/abc', 'abc'],
    ['https://quorin.example/s/abc', 'abc'],
    ['quorin://share/abc', null],
    ['quorin://s/', null],
    ['::', null],
  ])('%s -> %s', (link, want) => {
    expect(serviceLinkCode(link)).toBe(want);
  });
});
