import { afterEach, describe, expect, it } from 'vitest';
import { invoke, invokeRaw, isCommandFailure, type InvokeError } from './core';
import { fakeShell, nativeFailure, noShell, takeMissed } from '../test/shell';

afterEach(() => {
  noShell();
});

// The calls below are checked by the type-check against the native command
// table; each @ts-expect-error line is a call the table refuses.
function refusedCalls() {
  // @ts-expect-error: no such command
  void invoke('db_qurey', { sessionId: 's', sql: 'SELECT 1' });
  // @ts-expect-error: a required argument left out
  void invoke('db_query', { sessionId: 's' });
  // @ts-expect-error: an argument under a wrong name
  void invoke('db_query', { sessionId: 's', sql: 'SELECT 1', sq: 'x' });
  // @ts-expect-error: an optional argument under a wrong name
  void invoke('voice_join', { roomId: 'r', pasword: 'p' });
  // @ts-expect-error: the arguments left out where one is required
  void invoke('ssh_close');
  // @ts-expect-error: a wrong type
  void invoke('ssh_resize', { sessionId: 's', cols: '80', rows: 24 });
  // @ts-expect-error: arguments for a command that takes none
  void invoke('app_platform', { verbose: true });
  // @ts-expect-error: an answer type other than the command's
  void invoke<number>('app_platform');
  // @ts-expect-error: the answer read as another type
  const port: Promise<number> = invoke('app_hostname');
  // the declared answers
  const host: Promise<string> = invoke('app_hostname');
  const rows: Promise<{ columns: string[] }> = invoke('db_query', { sessionId: 's', sql: 'SELECT 1' });
  return [port, host, rows];
}

// Record arguments are typed by the records' field lists, as answers are.
function refusedRecordCalls() {
  const root = { localPath: '/home/u/Docs', relPath: 'Docs', kind: 'dir', mode: 'rw', enabled: true };
  // @ts-expect-error: a record with none of its fields
  void invoke('sync_set_roots', { roots: [{ bogus: 1 }] });
  // @ts-expect-error: a required field left out
  void invoke('sync_set_roots', { roots: [{ localPath: '/a', relPath: 'a', kind: 'dir', mode: 'rw' }] });
  // @ts-expect-error: a field of a wrong type
  void invoke('sync_set_mirrors', { mirrors: [{ sourceDeviceId: '2', sourcePath: '', enabled: true }] });
  // @ts-expect-error: a record where a list of them is wanted
  void invoke('sync_register', { token: 't', api: 'a', name: 'n', platform: 'linux', roots: root });
  // @ts-expect-error: a clipboard item without its kind
  void invoke('clip_received', { item: { id: 1, deviceId: 2 } });
  // @ts-expect-error: a job's time-out is a number
  void invoke('agent_run_job', { job: { jobId: 'j', kind: 'db_query', timeoutSeconds: '60' } });
  // @ts-expect-error: an upload without its file name
  void invoke('upload_send', { args: { id: 'u', url: 'http://127.0.0.1/' } });
  // @ts-expect-error: a column under a wrong key
  void invoke('db_create_table', { sessionId: 's', schema: 'p', table: 't', columns: [{ name: 'id', type: 'int' }] });
  // the declared records; fields the native reader may go without left out
  void invoke('sync_set_roots', { roots: [root] });
  void invoke('clip_received', { item: { id: 1, deviceId: 2, kind: 'text', text: 'x' } });
  void invoke('agent_run_job', { job: { jobId: 'j', kind: 'db_query' } });
  void invoke('upload_send', { args: { id: 'u', url: 'http://127.0.0.1/', fileName: 'a.bin' } });
  void invoke('db_create_table', {
    sessionId: 's', schema: 'p', table: 't', columns: [{ name: 'id', dataType: 'int', nullable: false, isPk: true }],
  });
}

// The shell's plug-in commands are typed by their rows in the same way.
function refusedPluginCalls() {
  // @ts-expect-error: no such plug-in command
  void invoke('plugin:fs|read_dir', { path: '/tmp' });
  // @ts-expect-error: a required argument left out
  void invoke('plugin:store|get', { rid: 1 });
  // @ts-expect-error: a resource id is a number
  void invoke('plugin:store|save', { rid: '1' });
  // @ts-expect-error: an argument under a wrong name
  void invoke('plugin:opener|open_url', { href: 'https://example.test' });
  // @ts-expect-error: an option the record does not have
  void invoke('plugin:fs|mkdir', { path: '/tmp/a', options: { recursve: true } });
  // @ts-expect-error: an option of a wrong type
  void invoke('plugin:dialog|open', { options: { multiple: 'yes' } });
  // @ts-expect-error: bytes are numbers
  void invoke('plugin:http|fetch', { clientConfig: { url: 'http://127.0.0.1/', data: ['a'] } });
  // @ts-expect-error: the answer read as another type
  const exists: Promise<string> = invoke('plugin:fs|exists', { path: '/tmp' });
  // @ts-expect-error: an update offer may be null
  const offer: Promise<{ rid: number }> = invoke('plugin:updater|check', { timeout: 1000 });
  // @ts-expect-error: a raw call of a command that answers something else
  const written: Promise<string> = invokeRaw('plugin:fs|write', new Uint8Array([1]), { rid: '1' });
  // the declared answers
  const info: Promise<{ isFile: boolean; size: number }> = invoke('plugin:fs|stat', { path: '/tmp' });
  const head: Promise<{ status: number; headers: [string, string][] }> = invoke('plugin:http|fetch_send', { rid: 1 });
  const chosen: Promise<string | string[] | null> = invoke('plugin:dialog|open', { options: { directory: true } });
  const links: Promise<string[] | null> = invoke('plugin:deep-link|get_current');
  const count: Promise<number> = invokeRaw('plugin:fs|write', new Uint8Array([1]), { rid: '1' });
  return [exists, offer, written, info, head, chosen, links, count];
}

// The test shell's scripts are typed by the same table: each @ts-expect-error
// line is an answer no native command gives.
function refusedScripts() {
  // @ts-expect-error: an answer of another type than the command's
  fakeShell({ app_hostname: 42 });
  // @ts-expect-error: an answer record missing a field
  fakeShell({ voice_devices: { inputs: [], outputs: [] } });
  // @ts-expect-error: an answer function of another type
  fakeShell({ voice_connect: () => null });
  // @ts-expect-error: an answer function reading an argument the command lacks
  fakeShell({ voice_join: (a) => (a.room ? null : null) });
  // @ts-expect-error: no such command
  fakeShell({ voice_jion: null });
  // the declared answers
  fakeShell({ app_hostname: 'h', voice_join: (a) => (a.roomId ? null : null), 'plugin:store|load': 1 });
}

// A failure's code is one the native side answers.
function refusedCodes(e: InvokeError) {
  // @ts-expect-error: no such code
  const lost = e.code === 'notfound';
  // @ts-expect-error: no such code for a script to fail with
  nativeFailure('x', 'gone');
  return [lost, e.code === 'not_found', nativeFailure('x', 'denied')];
}

describe('typed invoke', () => {
  it('sends the name and the arguments as given, optional ones left out or null', async () => {
    const sh = fakeShell({ voice_join: null, voice_leave: null, 'plugin:store|get': null });
    await invoke('voice_join', { roomId: 'r' });
    await invoke('voice_join', { roomId: 'r', password: null, maxUsers: 16 });
    await invoke('voice_leave');
    await invoke('plugin:store|get', { rid: 1, key: 'k' });
    expect(sh.calls).toEqual([
      { cmd: 'voice_join', args: { roomId: 'r' } },
      { cmd: 'voice_join', args: { roomId: 'r', password: null, maxUsers: 16 } },
      { cmd: 'voice_leave', args: {} },
      { cmd: 'plugin:store|get', args: { rid: 1, key: 'k' } },
    ]);
    expect(typeof refusedCalls).toBe('function');
    expect(typeof refusedPluginCalls).toBe('function');
    expect(typeof refusedRecordCalls).toBe('function');
  });

  it('the test shell refuses a command it was not given, naming it, and the test is told', async () => {
    fakeShell({ voice_leave: null });
    await expect(invoke('voice_join', { roomId: 'r' })).rejects.toThrow('voice_join');
    // taken here: otherwise the check every suite runs fails this test by the command's name
    expect(takeMissed()).toEqual(['voice_join']);
    expect(typeof refusedScripts).toBe('function');
  });
});

describe('the test shell fails as the window does', () => {
  it.each([
    ['a thrown text', () => { throw 'Bağlı değil'; }, { message: 'Bağlı değil', code: 'other' }],
    ['a rejected text', () => Promise.reject('Bağlı değil'), { message: 'Bağlı değil', code: 'other' }],
    ['an Error', () => { throw new Error('boom'); }, { message: 'boom', code: 'other' }],
    ['a failure with its code', () => Promise.reject(nativeFailure('Oturum yok', 'not_found')), { message: 'Oturum yok', code: 'not_found' }],
    ['an empty text', () => { throw ''; }, { message: '', code: 'other' }],
  ])('%s rejects with an Error of its text and code', async (_n, answer, want) => {
    fakeShell({ voice_leave: answer });
    const e = await invoke('voice_leave').catch((x: unknown) => x);
    expect(e).toBeInstanceOf(Error);
    expect(e).toMatchObject(want);
    expect(isCommandFailure(e)).toBe(true);
    expect(typeof refusedCodes).toBe('function');
  });

  it('a script that fails with neither a text nor an Error is a fault of the test', async () => {
    fakeShell({ voice_leave: () => Promise.reject({ code: 3 }) });
    await expect(invoke('voice_leave')).rejects.toThrow('a script fails with a text or an Error');
  });

  it("arguments cross as the window's plain data, and what it cannot send is refused before anything is asked", async () => {
    const sh = fakeShell({ voice_join: null });
    await invoke('voice_join', { roomId: 'r', password: undefined, maxUsers: NaN as unknown as number });
    expect(sh.calls).toStrictEqual([{ cmd: 'voice_join', args: { roomId: 'r', maxUsers: null } }]);
    const e = await invoke('voice_join', { roomId: (() => 'r') as unknown as string }).catch((x: unknown) => x);
    // the window rejects with the text itself, not with a failure of the native side
    expect(e).toBe('argument `args.roomId` is a function; only plain data can be sent');
    expect(isCommandFailure(e)).toBe(false);
    expect(sh.calls).toHaveLength(1);
  });

  it('a page error that is not a command failure is told apart from one', () => {
    expect(isCommandFailure(new Error('Uygulama dışında çalışıyor'))).toBe(false);
    expect(isCommandFailure(new DOMException('okunamadı', 'NotReadableError'))).toBe(false);
    expect(isCommandFailure('metin')).toBe(false);
  });
});
