import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useJobsStore } from '../shell/jobs';
import { useAuthStore } from '../session/auth';
import type { ConnParams } from './db';
import { flashLine, hosted, leaveShell, scriptedShell, settle, type Script } from './fakes';
import { useDbSession } from './useDbSession';

const form: ConnParams = { name: '', dbType: 'postgresql', host: 'h', port: '', database: 'd', username: 'u', password: '' };

function start(script: Script) {
  const shell = scriptedShell(script);
  const flash = flashLine();
  const hooks: string[] = [];
  const h = hosted(() =>
    useDbSession(flash, {
      opened: async () => void hooks.push('opened'),
      closed: () => void hooks.push('closed'),
    }),
  );
  return { shell, flash, hooks, s: h.part, unmount: h.unmount };
}
const job = () => useJobsStore().running.find((j) => j.id === 'db-session');

beforeEach(() => setActivePinia(createPinia()));
afterEach(leaveShell);

describe('the database session', () => {
  it('outside the application, or without host, database and user, nothing is asked', async () => {
    const f = flashLine();
    const outside = hosted(() => useDbSession(f, { opened: async () => {}, closed: () => {} })).part;
    await outside.connect(form);
    const { s, shell, flash } = start({});
    for (const missing of ['host', 'database', 'username'] as const) await s.connect({ ...form, [missing]: '' });
    expect([outside.inApp, f.shown]).toEqual([false, ['Veritabanı sadece masaüstünde']]);
    expect([flash.shown, s.connectError.value]).toEqual([[], { text: 'Host, veritabanı ve kullanıcı gerekli', from: 'form' }]);
    expect(shell.calls).toEqual([]);
  });

  it('connects with the form, names the session and its job, then reads the catalog', async () => {
    const { s, shell, hooks } = start({ db_connect: null });
    const going = s.connect(form);
    expect(s.connecting.value).toBe(true);
    await going;
    const [args] = shell.argsOf('db_connect');
    expect(args).toEqual({ sessionId: expect.stringMatching(/^[0-9a-f-]{36}$/), dbType: 'postgresql', host: 'h', port: 5432, database: 'd', username: 'u', password: null });
    expect([s.sessionId.value, s.connected.value, s.connecting.value, s.display.value, s.connHost.value]).toEqual([args.sessionId, true, false, 'd@h', 'h']);
    expect([s.params.value, s.dialect.value, hooks]).toEqual([form, 'pg', ['opened']]);
    expect(job()).toMatchObject({ label: 'Veritabanı: d@h', path: '/server/database', icon: 'pi pi-database' });
  });

  it('a refused connection opens nothing and its error stays, beside what asked for it, until the next try', async () => {
    let tries = 0;
    const { s, flash, hooks } = start({ db_connect: () => (tries++ ? null : Promise.reject('Bağlantı hatası: no')) });
    await s.connect({ ...form, dbType: 'mysql' }, 'saved-7');
    expect([s.sessionId.value, s.connected.value, s.connecting.value, flash.shown, hooks, job()]).toEqual([null, false, false, [], [], undefined]);
    expect(s.connectError.value).toEqual({ text: 'Bağlantı hatası: no', from: 'saved-7' });
    await s.connect(form);
    expect([s.connected.value, s.connectError.value]).toEqual([true, null]);
  });

  it('disconnects, even when the close fails, and the job ends', async () => {
    let closes = 0;
    const { s, shell, hooks } = start({ db_connect: null, db_close: () => (closes++ ? null : Promise.reject('gone')) });
    for (let i = 0; i < 2; i++) {
      await s.connect(form);
      const id = s.sessionId.value;
      await s.disconnect();
      expect(shell.argsOf('db_close').at(-1)).toEqual({ sessionId: id });
      expect([s.sessionId.value, s.connected.value, job()]).toEqual([null, false, undefined]);
    }
    expect(hooks).toEqual(['opened', 'closed', 'opened', 'closed']);
    // the rail's cancel is the disconnect
    await s.connect(form);
    await job()!.cancel!();
    expect([s.connected.value, shell.argsOf('db_close').length]).toEqual([false, 3]);
  });

  it('switching databases reconnects to the other one only', async () => {
    const { s, shell } = start({ db_connect: null, db_close: null });
    await s.switchDb('d');
    await s.connect({ ...form, name: 'prod' });
    await s.switchDb('d');
    expect(shell.names()).toEqual(['db_connect']);
    await s.switchDb('other');
    expect(shell.names()).toEqual(['db_connect', 'db_close', 'db_connect']);
    expect(shell.argsOf('db_connect')[1]).toMatchObject({ database: 'other' });
    expect([s.display.value, s.params.value?.name]).toEqual(['other@h', '']);
  });

  it('closes with the page and at sign-out', async () => {
    const auth = useAuthStore();
    auth.token = 't';
    const a = start({ db_connect: null, db_close: null });
    await a.s.connect(form);
    a.unmount();
    expect([a.shell.names(), a.s.sessionId.value, job()]).toEqual([['db_connect', 'db_close'], null, undefined]);
    const b = start({ db_connect: null, db_close: null });
    await b.s.connect(form);
    auth.token = null;
    await settle();
    expect([b.shell.names(), b.s.connected.value, b.hooks]).toEqual([['db_connect', 'db_close'], false, ['opened', 'closed']]);
  });
});
