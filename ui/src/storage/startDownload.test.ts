import { describe, expect, it } from 'vitest';
import { safeFileName } from './startDownload';

describe('outside file names', () => {
  it.each([
    ['../../.bashrc', '.bashrc'],
    ['a/../../x', 'x'],
    ['..\\..\\win.ini', 'win.ini'],
    ['..', 'indirilen-dosya'],
    ['.', 'indirilen-dosya'],
    ['dir/', 'indirilen-dosya'],
    ['', 'indirilen-dosya'],
    [null, 'indirilen-dosya'],
    ['ra\u0000por\u001f.pdf', 'rapor.pdf'],
    ['rapor 2026.pdf', 'rapor 2026.pdf'],
    ['ğüşİ.txt', 'ğüşİ.txt'],
  ])('%j gives %j', (name, want) => {
    expect(safeFileName(name)).toBe(want);
  });
  it('caps the length and keeps the extension', () => {
    const s = safeFileName('a'.repeat(500) + '.tar');
    expect(s.length).toBe(200);
    expect(s.endsWith('.tar')).toBe(true);
  });
});
