import { afterEach, describe, expect, it } from 'vitest';
import { fakeShell, noShell } from '../test/shell';
import { writeTextFile } from './files';

afterEach(() => noShell());

const failure = (message: string, code: string) => () => {
  throw Object.assign(new Error(message), { code });
};

describe('writeTextFile', () => {
  it.each([
    ['a refused path names the place', 'plugin:fs|write_file not allowed: path /srv/x.csv is outside the command\'s scope', 'denied', 'Buraya kaydetme izni yok: /srv/x.csv'],
    ['an unwritable folder is a refusal too', 'cannot write /srv/x.csv: Permission denied', 'denied', 'Buraya kaydetme izni yok: /srv/x.csv'],
    ['any other failure keeps the native text after the lead-in', 'cannot write /srv/x.csv: No space left on device', 'io', 'Kaydedilemedi: cannot write /srv/x.csv: No space left on device'],
  ])('%s, its kind kept', async (_n, native, code, said) => {
    fakeShell({ 'plugin:fs|write_file': failure(native, code) });
    const e = await writeTextFile('/srv/x.csv', 'a,b\n').then(() => null, (x) => x);
    expect(e).toBeInstanceOf(Error);
    expect([e.message, e.code]).toEqual([said, code]);
  });

  it('a text past 1 MiB goes in parts through one open file; a failing part is said the same way and the file closed', async () => {
    let parts = 0;
    const sh = fakeShell({
      'plugin:fs|open': 7,
      'plugin:fs|write': () => {
        if (++parts === 2) throw Object.assign(new Error('write failed: Read-only file system'), { code: 'denied' });
        return 1 << 20;
      },
      'plugin:resources|close': null,
    });
    const e = await writeTextFile('/media/usb/x.csv', 'x'.repeat((1 << 20) * 2 + 5)).then(() => null, (x) => x);
    expect([e.message, e.code]).toEqual(['Buraya kaydetme izni yok: /media/usb/x.csv', 'denied']);
    expect(sh.calls.map((c) => c.cmd)).toEqual(['plugin:fs|open', 'plugin:fs|write', 'plugin:fs|write', 'plugin:resources|close']);
  });

  it('a written text answers nothing', async () => {
    const sh = fakeShell({ 'plugin:fs|write_file': null });
    await expect(writeTextFile('/tmp/x.csv', 'a')).resolves.toBeUndefined();
    expect(sh.of('plugin:fs|write_file')).toHaveLength(1);
  });
});
