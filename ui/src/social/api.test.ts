import { beforeEach, describe, expect, it } from 'vitest';
import { clearFaults, clearLog, fault, requestLog } from '../test/service';
import { chatApi, friendsApi } from './api';

beforeEach(async () => {
  await clearFaults();
  await clearLog();
});

describe('friends and chat facades', () => {
  it.each([
    ['list', () => friendsApi.list(), 'GET /api/friends', ''],
    ['search encodes', () => friendsApi.search('a b&c'), 'GET /api/friends/search?q=a b&c', ''],
    ['send request', () => friendsApi.sendRequest(4), 'POST /api/friends/requests', '{"userId":4}'],
    ['accept, no body', () => friendsApi.accept(9), 'POST /api/friends/requests/9/accept', ''],
    ['reject', () => friendsApi.reject(9), 'POST /api/friends/requests/9/reject', ''],
    ['cancel', () => friendsApi.cancel(9), 'DELETE /api/friends/requests/9', ''],
    ['remove', () => friendsApi.remove(4), 'DELETE /api/friends/4', ''],
    ['status', () => friendsApi.status(4), 'GET /api/friends/status/4', ''],
    ['newest messages', () => chatApi.messages(4), 'GET /api/chat/messages/4?limit=50', ''],
    ['older messages', () => chatApi.messages(4, 50, 120), 'GET /api/chat/messages/4?limit=50&beforeId=120', ''],
    ['send', () => chatApi.send(4, 'selam'), 'POST /api/chat/messages', '{"receiverId":4,"content":"selam"}'],
    ['read mark', () => chatApi.markRead(4), 'POST /api/chat/read/4', ''],
    ['typing mark', () => chatApi.typing(4), 'POST /api/chat/typing/4', ''],
    ['delete', () => chatApi.delete(31), 'DELETE /api/chat/messages/31', ''],
    ['file', () => chatApi.fileBlob('a/b'), 'GET /api/chat/file/a%2Fb', ''],
  ])('%s', async (_n, call, line, body) => {
    await fault({ prefix: '/api/', status: 200, body: {} });
    await call();
    const [r] = await requestLog();
    const q = new URLSearchParams(r.query);
    expect(`${r.method} ${r.path}${[...q].length ? '?' + [...q].map(([k, v]) => `${k}=${v}`).join('&') : ''}`).toBe(line);
    expect(r.body).toBe(body);
  });

  it('sends a file as receiverId then file', async () => {
    await fault({ path: '/api/chat/messages/file', status: 200, body: {} });
    await chatApi.sendFile(4, new File(['abc'], 'a.txt', { type: 'text/plain' }));
    const [r] = await requestLog();
    expect(r.body.match(/; name="[^"]*"/g)).toEqual(['; name="receiverId"', '; name="file"']);
  });
});
