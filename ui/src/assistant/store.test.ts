import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiResult } from '../session/api';
import { assistantApi, type AgentAnswer, type AgentBody } from './api';
import { EMPTY_ANSWER, NO_ANSWER, STEP_LIMIT, STOPPED, useAssistantStore } from './store';

type Step = Partial<ApiResult<AgentAnswer>> | ((body: AgentBody, signal: AbortSignal) => Promise<ApiResult<AgentAnswer>>);

let bodies: AgentBody[];
// The service's answers, in order; a function answers by itself.
function script(...steps: Step[]) {
  bodies = [];
  const queue = [...steps];
  vi.spyOn(assistantApi, 'agent').mockImplementation(async (body, signal) => {
    bodies.push(JSON.parse(JSON.stringify(body)));
    const s = queue.shift() ?? { ok: true, status: 200, data: { status: 'done', message: 'son' } };
    if (typeof s === 'function') return s(body, signal);
    return { ok: true, status: 200, ...s } as ApiResult<AgentAnswer>;
  });
}
const ok = (data: AgentAnswer) => ({ ok: true, status: 200, data });
// A request that stays in flight until the exchange is stopped.
const hang = (_b: AgentBody, signal: AbortSignal) =>
  new Promise<ApiResult<AgentAnswer>>((resolve) => signal.addEventListener('abort', () => resolve({ ok: false, status: 0, error: 'The user aborted a request.' })));

const texts = () => useAssistantStore().messages.map((m) => [m.role, m.text, !!m.error]);
const CLOCK = ['clientTime', 'timeZone'];

beforeEach(() => {
  setActivePinia(createPinia());
  vi.spyOn(assistantApi, 'conversations').mockResolvedValue({ ok: true, status: 200, data: [] });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the exchange', () => {
  it('"continue" adds a tool line and the next body holds only the conversation, the token and the clock', async () => {
    script(ok({ conversationId: 7, status: 'continue', message: 'Dosyalara bakılıyor', resumeToken: 'r1' }), ok({ status: 'done', message: 'Bitti' }));
    const s = useAssistantStore();
    await s.send('  düzenle  ');
    expect(bodies[0]).toMatchObject({ message: 'düzenle' });
    expect(Object.keys(bodies[0]).sort()).toEqual(['message', ...CLOCK].sort());
    expect(Object.keys(bodies[1]).sort()).toEqual(['conversationId', 'resumeToken', ...CLOCK].sort());
    expect(bodies[1]).toMatchObject({ conversationId: 7, resumeToken: 'r1' });
    expect(texts()).toEqual([['user', 'düzenle', false], ['tool', 'Dosyalara bakılıyor', false], ['assistant', 'Bitti', false]]);
    expect(s.conversationId).toBe(7);
    expect([s.loading, s.continuing, s.progressKey]).toEqual([false, false, '']);
    expect(assistantApi.conversations).toHaveBeenCalled();
  });

  it('40 "continue" answers end with the step limit and no 41st request', async () => {
    script(...Array.from({ length: 45 }, () => ok({ status: 'continue' })));
    const s = useAssistantStore();
    await s.send('uzun iş');
    expect(bodies).toHaveLength(40);
    expect(texts().at(-1)).toEqual(['assistant', STEP_LIMIT, true]);
    expect(s.continuing).toBe(false);
  });

  it.each([
    ['no Retry-After waits 10 s', undefined, 10],
    ['Retry-After 120 waits at most 60 s', 120, 60],
  ])('429 %s', async (_n, retryAfter, wait) => {
    vi.useFakeTimers();
    script({ ok: false, status: 429, error: 'x', retryAfter }, ok({ status: 'done', message: 'tamam' }));
    const s = useAssistantStore();
    const run = s.send('a');
    await vi.advanceTimersByTimeAsync(0);
    expect(texts().at(-1)).toEqual(['tool', `Hız sınırı: ${wait} sn bekleniyor…`, false]);
    await vi.advanceTimersByTimeAsync(wait * 1000 - 1);
    expect(bodies).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await run;
    expect(bodies).toHaveLength(2);
    expect(bodies[1].message).toBe('a');
    expect(texts().at(-1)).toEqual(['assistant', 'tamam', false]);
  });

  it('stop during a rate-limit wait ends it at once; stop in flight says the same', async () => {
    vi.useFakeTimers();
    script({ ok: false, status: 429, error: 'x' });
    const s = useAssistantStore();
    const run = s.send('a');
    await vi.advanceTimersByTimeAsync(1000);
    s.stop();
    await run;
    expect(texts().at(-1)).toEqual(['assistant', STOPPED, false]);
    expect(bodies).toHaveLength(1);
    vi.useRealTimers();

    script(hang);
    const second = s.send('b');
    await vi.waitFor(() => expect(bodies).toHaveLength(1));
    s.stop();
    await second;
    expect(texts().at(-1)).toEqual(['assistant', STOPPED, false]);
    expect(s.loading).toBe(false);
  });

  it.each([
    ['with the service text', { ok: false, status: 500, error: 'Kota doldu' }, ['assistant', 'Kota doldu', true]],
    ['without one', { ok: false, status: 502, error: '' }, ['assistant', NO_ANSWER, true]],
    ['a network failure', { ok: false, status: 0, error: '' }, ['assistant', NO_ANSWER, true]],
    ['a final answer without text', ok({ status: 'done', message: '' }), ['assistant', EMPTY_ANSWER, false]],
    ['an "error" answer', ok({ status: 'error', message: 'Olmadı' }), ['assistant', 'Olmadı', true]],
  ])('a failure or an answer %s', async (_n, answer, last) => {
    script(answer);
    const s = useAssistantStore();
    await s.send('x');
    expect(texts().at(-1)).toEqual(last);
    expect(s.pendingToken).toBeNull();
  });

  it('a success without a body ends the exchange quietly', async () => {
    script({ ok: true, status: 200, data: undefined });
    const s = useAssistantStore();
    await s.send('x');
    expect(texts()).toEqual([['user', 'x', false]]);
    expect(s.loading).toBe(false);
  });

  it('a confirmation: editable subject and body, approve sends the edits, refuse sends none, rewrite sends the directive', async () => {
    const confirmation = ok({ conversationId: 3, status: 'confirmation', message: 'Gönderilsin mi?', resumeToken: 'tok', preview: { to: 'a@b.c', subject: 'Merhaba', body: 'Selam' } });
    script(confirmation, ok({ status: 'done', message: 'Gönderildi' }));
    const s = useAssistantStore();
    await s.send('mail at');
    const card = s.messages.at(-1)!;
    expect([card.confirm, card.editSubject, card.editBody, s.pendingToken]).toEqual([true, 'Merhaba', 'Selam', 'tok']);
    // a pending confirmation locks sending
    await s.send('başka');
    expect(bodies).toHaveLength(1);
    card.editSubject = 'Merhaba Ali';
    card.editBody = 'Yarın görüşelim';
    await s.respondConfirm(true, card);
    expect(bodies[1]).toMatchObject({ conversationId: 3, resumeToken: 'tok', confirm: true, edits: { subject: 'Merhaba Ali', body: 'Yarın görüşelim' } });
    expect(s.messages.some((m) => m.confirm)).toBe(false);
    expect(texts().slice(-2)).toEqual([['user', '✅ Onayladım', false], ['assistant', 'Gönderildi', false]]);

    script(confirmation, ok({ status: 'done', message: 'Vazgeçildi' }));
    await s.send('yine');
    await s.respondConfirm(false, s.messages.at(-1)!);
    expect(bodies[1]).toMatchObject({ resumeToken: 'tok', confirm: false });
    expect(bodies[1]).not.toHaveProperty('edits');
    expect(texts().at(-2)).toEqual(['user', '❌ İptal', false]);

    script(confirmation, ok({ status: 'done', message: 'Yeniden yazdım' }));
    await s.send('bir daha');
    const m = s.messages.at(-1)!;
    m.directive = '   ';
    await s.recompose(m);
    expect(bodies).toHaveLength(1);
    m.directive = ' kısalt ';
    await s.recompose(m);
    expect(bodies[1]).toMatchObject({ message: 'kısalt', resumeToken: 'tok' });
    expect(bodies[1]).not.toHaveProperty('confirm');
    expect(m.confirm).toBe(false);
    expect(texts().at(-2)).toEqual(['user', '↺ kısalt', false]);
  });

  it('a clarification offers options; picking one removes them and sends it', async () => {
    script(ok({ status: 'clarification', message: 'Hangisi?', options: ['A', 'B'] }), ok({ status: 'done', message: 'B seçildi' }));
    const s = useAssistantStore();
    await s.send('seç');
    const m = s.messages.at(-1)!;
    expect(m.options).toEqual(['A', 'B']);
    await s.pickOption('B', m);
    expect(m.options).toBeUndefined();
    expect(bodies[1].message).toBe('B');
    expect(texts().slice(-2)).toEqual([['user', 'B', false], ['assistant', 'B seçildi', false]]);
  });

  it('a file without text sends an empty message with the file; the user line is the paperclip only', async () => {
    vi.spyOn(assistantApi, 'upload').mockResolvedValue({ ok: true, status: 200, data: { id: 91 } });
    script(ok({ status: 'done', message: 'Aldım' }));
    const s = useAssistantStore();
    expect(await s.upload(new File(['x'], 'rapor.pdf', { type: 'application/pdf' }))).toBeUndefined();
    expect(s.attached).toEqual({ fileId: 91, fileName: 'rapor.pdf', contentType: 'application/pdf' });
    await s.send('   ');
    expect(bodies[0]).toMatchObject({ message: '', attachedFile: { fileId: 91, fileName: 'rapor.pdf', contentType: 'application/pdf' } });
    expect(texts()[0]).toEqual(['user', '📎 rapor.pdf', false]);
    expect(s.attached).toBeNull();
  });

  it.each([
    ['the service text', { ok: false, status: 413, error: 'Dosya çok büyük' }, 'Dosya çok büyük'],
    ['no id', { ok: true, status: 200, data: {} }, 'Dosya yüklenemedi'],
  ])('an upload failing with %s attaches nothing', async (_n, answer, text) => {
    vi.spyOn(assistantApi, 'upload').mockResolvedValue(answer as any);
    const s = useAssistantStore();
    s.attached = { fileId: 1, fileName: 'eski', contentType: '' };
    expect(await s.upload(new File(['x'], 'a.txt'))).toBe(text);
    expect(s.attached).toBeNull();
  });

  it('a progress key counts only while an exchange runs', async () => {
    let seen = '';
    script(async () => {
      useAssistantStore().onProgress('db_query');
      seen = useAssistantStore().progressKey;
      return ok({ status: 'done', message: 'ok' }) as ApiResult<AgentAnswer>;
    });
    const s = useAssistantStore();
    await s.send('sorgu');
    expect(seen).toBe('db_query');
    expect(s.progressKey).toBe('');
    s.onProgress('redis_get');
    expect(s.progressKey).toBe('');
  });
});

describe('conversations', () => {
  it('open is refused while loading; loaded messages get new ids, a bad createdAt takes the load time', async () => {
    const s = useAssistantStore();
    vi.spyOn(assistantApi, 'conversation').mockResolvedValue({
      ok: true,
      status: 200,
      data: { messages: [{ role: 'user', content: 'merhaba', createdAt: '2025-03-07T06:05:00Z' }, { role: 'assistant', content: 'selam', createdAt: 'dün' }] },
    });
    script(hang);
    const run = s.send('a');
    expect(await s.open(5)).toBe(false);
    s.stop();
    await run;
    const before = Math.max(...s.messages.map((m) => m.id));
    const t0 = Date.now();
    expect(await s.open(5)).toBe(true);
    expect(s.conversationId).toBe(5);
    expect(s.messages.map((m) => [m.role, m.text])).toEqual([['user', 'merhaba'], ['assistant', 'selam']]);
    expect(s.messages[0].id).toBeGreaterThan(before);
    expect(s.messages[1].id).toBe(s.messages[0].id + 1);
    expect(s.messages[0].at).toBe(Date.parse('2025-03-07T06:05:00Z'));
    expect(s.messages[1].at).toBeGreaterThanOrEqual(t0);

    vi.spyOn(assistantApi, 'conversation').mockResolvedValue({ ok: false, status: 404, error: 'yok' });
    expect(await s.open(6)).toBe(false);
    expect(s.conversationId).toBe(5);
  });

  it('deleting the open conversation starts a new one; a failed list keeps the old', async () => {
    const s = useAssistantStore();
    s.conversationId = 4;
    s.messages.push({ id: 999, at: 0, role: 'user', text: 'x' });
    vi.spyOn(assistantApi, 'remove').mockResolvedValue({ ok: true, status: 200 });
    vi.spyOn(assistantApi, 'conversations').mockResolvedValue({ ok: true, status: 200, data: [{ id: 2, title: 'b' }] });
    await s.remove(4);
    expect([s.conversationId, s.messages.length]).toEqual([null, 0]);
    expect(s.conversations).toEqual([{ id: 2, title: 'b' }]);
    vi.spyOn(assistantApi, 'conversations').mockResolvedValue({ ok: false, status: 500, error: 'x' });
    await s.loadConversations();
    expect(s.conversations).toEqual([{ id: 2, title: 'b' }]);
  });

  it('a new conversation during an exchange leaves the stopped exchange nothing to write', async () => {
    script(hang);
    const s = useAssistantStore();
    const run = s.send('a');
    await vi.waitFor(() => expect(bodies).toHaveLength(1));
    s.newConversation();
    await run;
    expect(s.messages).toEqual([]);
  });
});
