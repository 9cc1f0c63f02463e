import { beforeEach, describe, expect, it } from 'vitest';
import { mailApi } from '../mail/api';
import { clearFaults, clearLog, fault, requestLog } from '../test/service';
import { notesApi } from './api';

beforeEach(async () => {
  await clearFaults();
  await clearLog();
});

async function line(call: () => Promise<unknown>) {
  await fault({ prefix: '/api/', status: 200, body: {} });
  await call();
  const [r] = await requestLog();
  const q = Object.entries(r.query).map(([k, v]) => `${k}=${v}`).join('&');
  return `${r.method} ${r.path}${q ? '?' + q : ''} ${r.body}`.trim();
}

describe('notes and mail facades', () => {
  it.each([
    [() => notesApi.getAll(), 'GET /api/notes'],
    [() => notesApi.getById(4), 'GET /api/notes/4'],
    [() => notesApi.create({ title: 't', content: 'c', color: '#1a1a2e' }), 'POST /api/notes {"title":"t","content":"c","color":"#1a1a2e"}'],
    [() => notesApi.togglePin(4), 'POST /api/notes/4/pin'],
    [() => notesApi.move(4, null), 'POST /api/notes/4/move {"folderId":null}'],
    [() => notesApi.getFolderNotes(2), 'GET /api/notes/folders/2/notes'],
    [() => notesApi.deleteImage(4, 9), 'DELETE /api/notes/4/images/9'],
    [() => notesApi.imageBlob(9), 'GET /api/notes/images/9/view'],
    [() => notesApi.deleteReminder(3), 'DELETE /api/notes/reminders/3'],
    [() => notesApi.verifyTelegram('ABCDE'), 'POST /api/notes/telegram/verify-code {"code":"ABCDE"}'],
    [() => notesApi.trackVisit(), 'POST /api/notes/visit'],
    [() => notesApi.trackLeave(), 'POST /api/notes/leave'],
    [() => mailApi.createMailbox(), 'POST /api/mailbox {}'],
    [() => mailApi.connectSaved(7), 'POST /api/mail/connect-saved/7'],
    [() => mailApi.messages('s1', 'Arşiv/2026', 2, 50), 'GET /api/mail/messages/s1?folder=Arşiv/2026&page=2&pageSize=50'],
    [() => mailApi.message('s1', 'A/B', 'u 1'), 'GET /api/mail/message/s1/A%2FB/u%201'],
    [() => mailApi.remove('s1', 'INBOX', 5), 'DELETE /api/mail/message/s1/INBOX/5'],
    [() => mailApi.send('s1', { to: 'a@b', subject: 's', body: 'b', isHtml: false }), 'POST /api/mail/send/s1 {"to":"a@b","subject":"s","body":"b","isHtml":false}'],
  ])('%#', async (call, want) => {
    expect(await line(call)).toBe(want);
  });
});
