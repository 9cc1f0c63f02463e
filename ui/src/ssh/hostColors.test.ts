import { beforeEach, describe, expect, it, vi } from 'vitest';

async function fresh(stored?: string) {
  localStorage.clear();
  if (stored !== undefined) localStorage.setItem('sshHostColors', stored);
  vi.resetModules();
  return await import('./hostColors');
}

describe('host colours', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ['', '#2DD4BF', null],
    ['a', '#60A5FA', 97],
    ['192.168.1.10', '#38BDF8', 1734945211],
  ])('%j gives %s', async (host, colour, hash) => {
    const m = await fresh();
    expect(m.hostColor(host)).toBe(colour);
    if (hash !== null) expect(m.hostHash(host)).toBe(hash);
  });

  it('keeps the hash an unsigned 32-bit number over UTF-16 units', async () => {
    const m = await fresh();
    const long = 'ğ'.repeat(40) + '😀';
    let v = 0n;
    for (let i = 0; i < long.length; i++) v = (v * 31n + BigInt(long.charCodeAt(i))) % 2n ** 32n;
    expect(m.hostHash(long)).toBe(Number(v));
  });

  it('a chosen colour wins, is written back whole and read at the next load', async () => {
    const m = await fresh(JSON.stringify({ other: '#F97316' }));
    expect(m.hostColor('other')).toBe('#F97316');
    m.setHostColor('a', '#FB7185');
    m.setHostColor('', '#FB7185');
    expect(m.hostColor('a')).toBe('#FB7185');
    expect(JSON.parse(localStorage.getItem('sshHostColors')!)).toEqual({ other: '#F97316', a: '#FB7185' });
    const again = await fresh(localStorage.getItem('sshHostColors')!);
    expect(again.hostColor('a')).toBe('#FB7185');
  });

  it.each(['not json', '[1]', '7', 'null'])('unreadable %j counts as nothing chosen', async (raw) => {
    const m = await fresh(raw);
    expect(m.hostColor('a')).toBe('#60A5FA');
    expect({ ...m.hostChoices }).toEqual({});
  });
});
