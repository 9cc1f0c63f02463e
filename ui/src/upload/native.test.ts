import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { apiClient, API_BASE } from '../session/api';
import { fakeShell, nativeFailure, noShell, type ShellScript } from '../test/shell';
import { UPLOAD_SLICE, hasSingleFile, newUploadId, uploadViaNative } from './native';

// The shared test shell with the session token in the store and the upload
// commands answering as the native side does, unless `script` says otherwise.
function shell(script: ShellScript = {}) {
  const sh = fakeShell({
    'plugin:store|load': 1,
    'plugin:store|get': 'tok',
    upload_open: null,
    upload_chunk: (bytes) => (bytes as unknown as Uint8Array).byteLength,
    upload_cancel: null,
    ...script,
  });
  return {
    ...sh,
    // a raw payload recorded as its length
    rows: () => sh.calls.map((c) => [c.cmd, ArrayBuffer.isView(c.args) ? (c.args as Uint8Array).byteLength : c.args, c.headers]),
    listening: () => sh.listening(PROGRESS),
    names: () => sh.calls.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:')),
  };
}
const PROGRESS = 'upload://progress';

const fileOf = (size: number, name = 'a.bin', type = 'application/x-test') => new File([new Uint8Array(size).map((_, i) => i % 251)], name, { type });

afterEach(() => noShell());

describe('uploadViaNative', () => {
  let written = 0;
  beforeEach(() => (written = 0));

  it('opens, sends 4 MiB slices one after another, then the send arguments, and reports progress of its own id', async () => {
    const seen: [number, number][] = [];
    let inFlight = 0;
    const s = shell({
      upload_chunk: async (bytes) => {
        expect(++inFlight).toBe(1);
        await new Promise((r) => setTimeout(r, 5));
        inFlight--;
        return (written += (bytes as unknown as Uint8Array).byteLength);
      },
      upload_send: () => {
        s.emit(PROGRESS, { id: 'other', sent: 1, total: 2 });
        s.emit(PROGRESS, { id: 'u-1', sent: 1_048_576, total: 2 * UPLOAD_SLICE + 1 });
        s.emit(PROGRESS, { id: 'u-1', sent: 5, total: 0 });
        return { status: 201, body: '{"id":1}' };
      },
    });
    const form = new FormData();
    form.append('receiverId', '7');
    form.append('upload', fileOf(2 * UPLOAD_SLICE + 1, 'rapor.pdf', ''));
    form.append('note', 'x');
    const r = await uploadViaNative(form, { url: 'http://127.0.0.1:1/api/x', headers: { Authorization: 'Bearer t' }, onProgress: (a, b) => seen.push([a, b]), id: 'u-1' });
    expect(r).toStrictEqual({ status: 201, body: '{"id":1}' });
    expect(s.rows()).toEqual([
      ['upload_open', { id: 'u-1' }, undefined],
      ['upload_chunk', UPLOAD_SLICE, { 'x-upload-id': 'u-1' }],
      ['upload_chunk', UPLOAD_SLICE, { 'x-upload-id': 'u-1' }],
      ['upload_chunk', 1, { 'x-upload-id': 'u-1' }],
      ['upload_send', { args: {
        id: 'u-1', url: 'http://127.0.0.1:1/api/x', method: 'POST', field: 'upload', fileName: 'rapor.pdf', mime: null,
        fields: [['receiverId', '7'], ['note', 'x']], headers: [['Authorization', 'Bearer t']],
      } }, undefined],
    ]);
    const size = 2 * UPLOAD_SLICE + 1;
    expect(seen).toEqual([[1_048_576, size], [5, size], [size, size]]);
    expect(s.listening()).toBe(0);
  });

  it('an empty file needs no slice and still reports 0 of 0 once', async () => {
    const seen: [number, number][] = [];
    const s = shell({ upload_send: () => ({ status: 200, body: '' }) });
    const form = new FormData();
    form.append('file', fileOf(0, 'bos.txt', 'text/plain'));
    await uploadViaNative(form, { url: 'u', method: 'PUT', onProgress: (a, b) => seen.push([a, b]) });
    expect(s.names()).toEqual(['upload_open', 'upload_send']);
    const send = s.calls.find((c) => c.cmd === 'upload_send')!.args.args;
    expect([send.method, send.mime, send.field, send.headers]).toEqual(['PUT', 'text/plain', 'file', []]);
    expect(send.id).toBe(s.calls[0].args.id);
    expect(seen).toEqual([[0, 0]]);
  });

  it.each([
    ['a slice', 'upload_chunk'],
    ['the send', 'upload_send'],
  ])('a failure of %s cancels the upload and passes the first failure on, even when the cancel fails', async (_n, failing) => {
    const s = shell({
      upload_chunk: (b) => (written += (b as unknown as Uint8Array).byteLength),
      [failing as 'upload_chunk' | 'upload_send']: () => Promise.reject(nativeFailure('yükleme bulunamadı', 'not_found')),
      upload_cancel: () => Promise.reject('other'),
    });
    const form = new FormData();
    form.append('file', fileOf(10));
    await expect(uploadViaNative(form, { url: 'u', id: 'k', onProgress: () => {} })).rejects.toMatchObject({ message: 'yükleme bulunamadı', code: 'not_found' });
    expect(s.names().slice(-1)).toEqual(['upload_cancel']);
    expect(s.calls.at(-1)!.args).toEqual({ id: 'k' });
    expect(s.listening()).toBe(0);
  });

  it('a refused open is passed on unchanged and nothing is cancelled; a form without a file never reaches the native side', async () => {
    const s = shell({ upload_open: () => Promise.reject(nativeFailure('geçersiz id', 'invalid_argument')) });
    const form = new FormData();
    form.append('file', fileOf(3));
    await expect(uploadViaNative(form, { url: 'u', id: 'a.b' })).rejects.toMatchObject({ message: 'geçersiz id', code: 'invalid_argument' });
    expect(s.names()).toEqual(['upload_open']);
    const noFile = new FormData();
    noFile.append('file', 'text only');
    await expect(uploadViaNative(noFile, { url: 'u' })).rejects.toThrow('Dosya yok');
    expect(s.names()).toEqual(['upload_open']);
  });

  it('ids are UUIDs that pass the native id rule; one file entry is a single-file form', () => {
    const ids = new Set(Array.from({ length: 50 }, newUploadId));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const f = new FormData();
    f.append('a', 'x');
    expect(hasSingleFile(f)).toBe(false);
    f.append('file', fileOf(1));
    expect(hasSingleFile(f)).toBe(true);
    f.append('file2', fileOf(1));
    expect(hasSingleFile(f)).toBe(false);
  });
});

describe('REST uploads inside the window', () => {
  it.each([
    ['a 2xx body as data', { status: 200, body: '{"fileId":"f1"}' }, { ok: true, status: 200, data: { fileId: 'f1' } }],
    ['an empty 2xx body', { status: 204, body: '' }, { ok: true, status: 204 }],
    ['the JSON error of a 4xx', { status: 404, body: '{"error":"Klasör yok"}' }, { ok: false, status: 404, error: 'Klasör yok' }],
    ['its message', { status: 500, body: '{"message":"boom"}' }, { ok: false, status: 500, error: 'boom' }],
    ['a redirect is not followed and reads as its status', { status: 302, body: '<html>moved</html>' }, { ok: false, status: 302, error: 'HTTP 302' }],
  ])('%s', async (_n, res, want) => {
    const s = shell({ upload_send: () => res });
    const form = new FormData();
    form.append('file', fileOf(4));
    expect(await apiClient.upload('/storage/upload', form)).toStrictEqual(want);
    const send = s.calls.find((c) => c.cmd === 'upload_send')!.args.args;
    expect([send.url, send.headers]).toEqual([API_BASE + '/storage/upload', [['Authorization', 'Bearer tok']]]);
  });

  it.each([
    ['a slice', { upload_chunk: () => Promise.reject('No space left on device (os error 28)') }],
    ['the send, with its kind', { upload_send: () => Promise.reject(nativeFailure('Bağlantı hatası: reset', 'network')) }],
  ])('a failure of the native side in %s is said as the page says it', async (_n, script) => {
    const s = shell(script as ShellScript);
    const one = new FormData();
    one.append('file', fileOf(4));
    expect(await apiClient.uploadPut('/x', one)).toStrictEqual({ ok: false, status: 0, error: 'Yükleme başarısız' });
    expect(s.names().at(-1)).toBe('upload_cancel');
  });

  it("the page's own failure keeps its text; PUT and several files choose their own ways", async () => {
    const s = shell();
    // the file cannot be read: nothing the native side said
    const unreadable = fileOf(4);
    unreadable.slice = () => Object.assign(new Blob(), { arrayBuffer: () => Promise.reject(new DOMException('Dosya okunamadı', 'NotReadableError')) });
    const one = new FormData();
    one.append('file', unreadable);
    expect(await apiClient.uploadPut('/x', one)).toStrictEqual({ ok: false, status: 0, error: 'Dosya okunamadı' });
    expect(s.calls.find((c) => c.cmd === 'upload_cancel')).toBeTruthy();
    const two = new FormData();
    two.append('a', fileOf(1));
    two.append('b', fileOf(1));
    s.calls.length = 0;
    // several files go through the HTTP plug-in, here out of reach
    s.answerPlugin('plugin:http|fetch', () => Promise.reject('bağlantı yok'));
    await apiClient.upload('/x', two);
    expect(s.calls.map((c) => c.cmd)).toContain('plugin:http|fetch');
    expect(s.names()).not.toContain('upload_open');
  });
});
