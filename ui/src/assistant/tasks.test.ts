import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../session/auth';
import { useNotificationsStore } from '../session/notifications';
import { control, requestLog, clearLog } from '../test/service';
import AssistantPanel from './AssistantPanel.vue';
import AssistantTasks from './AssistantTasks.vue';
import { assistantPanel, installAssistantReplyWatcher } from './panel';
import { useAssistantStore } from './store';

const SERVICE = process.env.QUORIN_FAKE_SERVICE as string;
let user = '';
let n = 0;

async function signIn() {
  user = `gorev${Date.now().toString(36)}${++n}`;
  await control('POST', '/account', { username: user });
  const res = await fetch(SERVICE + '/api/auth/login', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username: user, password: 'secret123' }),
  });
  const token = (await res.json()).token as string;
  localStorage.setItem('authToken', token);
  useAuthStore().token = token;
}
const seed = (what: string, rec: Record<string, unknown>) => control('POST', '/assistant/' + what, { user, ...rec }).then((r) => r.id as number);
const idle = async (w: ReturnType<typeof mount>) =>
  vi.waitFor(async () => {
    await flushPromises();
    expect(w.find('.pi-spinner').exists() && !w.find('[data-test=task]').exists() && !w.find('[data-test=no-tasks]').exists()).toBe(false);
  });

beforeEach(async () => {
  setActivePinia(createPinia());
  localStorage.clear();
  assistantPanel.panelMin = true;
  assistantPanel.docked = false;
  assistantPanel.unseen = 0;
  await signIn();
});
afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

describe('task list', () => {
  it('switch, run (409 when already running), delete after the dialog, and the summary cut at 140', async () => {
    const long = 'ö'.repeat(200);
    const a = await seed('tasks', { title: 'Sabah', enabled: true, scheduleText: 'her gün 10:00', nextRunLocal: 'yarın 10:00', lastRunAt: '2025-03-07T06:05:00Z', lastSummary: long, lastStatus: 'ok' });
    const b = await seed('tasks', { title: 'Klasör', enabled: false, schedule: { kind: 'event', pathPrefix: '/Gelen' }, scheduleText: 'dosya gelince' });
    const w = mount(AssistantTasks, { attachTo: document.body });
    await idle(w);
    const task = (id: number) => w.get(`[data-test=task][data-id="${id}"]`);
    expect(task(a).get('[data-test=task-summary]').text()).toBe('ö'.repeat(140) + '…');
    expect(task(a).text()).toContain('her gün 10:00 · sonraki: yarın 10:00 · son: 07.03 09:05');
    expect(task(a).get('[data-test=task-status]').text()).toBe('başarılı');
    expect(task(b).text()).toContain('dosya gelince · klasör: /Gelen');
    expect(task(b).get('[data-test=task-status]').text()).toBe('hiç çalışmadı');
    expect(task(b).classes()).toContain('task--off');

    await task(b).get('[data-test=task-switch]').trigger('click');
    await vi.waitFor(() => expect(w.get('[data-test=tasks-flash]').text()).toBe('Klasör açıldı'));
    expect(((await control('GET', '/assistant/state?user=' + user)) as any).tasks.find((t: any) => t.id === b).enabled).toBe(true);

    // the service runs b already while the list still shows it idle: the start is refused
    await control('POST', '/assistant/running', { user, taskId: b, running: true });
    await task(b).get('[data-test=task-run]').trigger('click');
    await vi.waitFor(() => expect(w.get('[data-test=tasks-flash]').text()).toBe('Bu görev zaten çalışıyor'));

    await task(a).get('[data-test=task-run]').trigger('click');
    await vi.waitFor(() => expect(w.get('[data-test=tasks-flash]').text()).toBe('Sabah çalıştırılıyor; bitince bildirim gelir'));
    expect(task(a).get('[data-test=task-run]').attributes('disabled')).toBeDefined();
    expect(task(a).get('[data-test=task-status]').text()).toBe('çalışıyor');

    await task(b).get('[data-test=task-delete]').trigger('click');
    expect(document.body.querySelector('[data-test=confirm-dialog]')!.textContent).toContain('Klasör görevi silinsin mi? Konuşması kalır, zamanlama iptal olur.');
    await w.get('[data-test=confirm-ok]').trigger('click');
    await vi.waitFor(() => expect(w.get('[data-test=tasks-flash]').text()).toBe('Görev silindi'));
    expect(w.findAll('[data-test=task]')).toHaveLength(1);

    await task(a).get('[data-test=task-conv]').trigger('click');
    await vi.waitFor(() => expect(w.get('[data-test=tasks-flash]').text()).toBe('Bu görevin konuşması henüz yok'));
    w.unmount();
  });

  it('the history of 20, and approving the last pending action hides the heading', async () => {
    const a = await seed('tasks', { title: 'Rapor' });
    for (let i = 0; i < 22; i++) await seed('runs', { taskId: a, status: i % 2 ? 'ok' : 'error', pendingCount: i === 21 ? 2 : 0, trigger: 'saat', summary: 'çalışma ' + i });
    const one = await seed('actions', { tool: 'send_email', description: 'Mail gönder', preview: { to: 'a@b.c', n: 1 }, taskId: a });
    const two = await seed('actions', { tool: 'delete_file', description: 'Sil' });
    await seed('actions', { tool: 'x', status: 'approved', resolvedAt: '2025-01-01T00:00:00Z' });
    const w = mount(AssistantTasks);
    await idle(w);
    expect(w.get('[data-test=pending]').text()).toContain('Onay bekleyen işlemler 2');
    expect(w.get(`[data-test=action][data-id="${one}"]`).text()).toContain('to: a@b.c');
    expect(w.get(`[data-test=action][data-id="${one}"]`).text()).toContain('n: 1');
    expect(w.get(`[data-test=action][data-id="${one}"]`).text()).toContain(' · görev #' + a);

    await clearLog();
    await w.get('[data-test=task-history]').trigger('click');
    await vi.waitFor(async () => {
      await flushPromises();
      expect(w.findAll('[data-test=run]')).toHaveLength(20);
    });
    expect((await requestLog()).find((r) => r.path.endsWith('/runs'))!.query).toEqual({ limit: '20' });
    expect(w.findAll('[data-test=run]')[0].text()).toContain('2 onay bekliyor · saat');

    await w.get(`[data-test=action][data-id="${one}"] [data-test=approve]`).trigger('click');
    await vi.waitFor(() => expect(w.get('[data-test=tasks-flash]').text()).toBe('Onaylandı, işlem çalıştırılıyor'));
    await w.get(`[data-test=action][data-id="${two}"] [data-test=reject]`).trigger('click');
    await vi.waitFor(() => expect(w.get('[data-test=tasks-flash]').text()).toBe('Reddedildi'));
    expect(w.find('[data-test=pending]').exists()).toBe(false);
    w.unmount();
  });

  it('a newer flash is not cleared by an older timer', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const a = await seed('tasks', { title: 'A' });
    const w = mount(AssistantTasks);
    await vi.waitFor(async () => {
      await flushPromises();
      expect(w.find('[data-test=task]').exists()).toBe(true);
    });
    await w.get('[data-test=task-conv]').trigger('click');
    await vi.advanceTimersByTimeAsync(2000);
    await w.get('[data-test=task-switch]').trigger('click');
    await vi.waitFor(() => expect(w.get('[data-test=tasks-flash]').text()).toBe('A kapatıldı'));
    await vi.advanceTimersByTimeAsync(2000);
    expect(w.get('[data-test=tasks-flash]').text()).toBe('A kapatıldı');
    await vi.advanceTimersByTimeAsync(1500);
    expect(w.find('[data-test=tasks-flash]').exists()).toBe(false);
    vi.useRealTimers();
    void a;
    w.unmount();
  });
});

describe('floating panel', () => {
  const press = (el: Element, type: string, x: number) => el.dispatchEvent(new PointerEvent(type, { bubbles: true, clientX: x, button: 0, pointerId: 1 }));

  it.each([
    ['30 px springs back and stays a pill', 30, 'pill'],
    ['50 px docks it', 50, 'tab'],
    ['no movement opens it', 0, 'open'],
  ])('a pill drag of %s', async (_n, dx, want) => {
    const w = mount(AssistantPanel, { attachTo: document.body });
    await flushPromises();
    const pill = w.get('[data-test=assistant-fab]').element;
    press(pill, 'pointerdown', 100);
    if (dx) {
      press(pill, 'pointermove', 100 + dx / 2);
      press(pill, 'pointermove', 100 + dx);
      await flushPromises();
      expect((pill as HTMLElement).style.opacity).toBe(dx > 40 ? '0.6' : '1');
    }
    press(pill, 'pointerup', 100 + dx);
    await flushPromises();
    const state = assistantPanel.panelMin ? (assistantPanel.docked ? 'tab' : 'pill') : 'open';
    expect(state).toBe(want);
    if (want === 'pill') expect((w.get('[data-test=assistant-fab]').element as HTMLElement).style.transform).toBe('');
    w.unmount();
  });

  it('a press on the page minimises, one inside a dialog overlay does not; the pending badge counts', async () => {
    await seed('actions', { tool: 'a' });
    await seed('actions', { tool: 'b' });
    const page = document.createElement('div');
    page.innerHTML = '<p class="page">sayfa</p><div class="q-dialog"><button class="inside">evet</button></div>';
    document.body.appendChild(page);
    const w = mount(AssistantPanel, { attachTo: document.body });
    assistantPanel.open();
    await vi.waitFor(async () => {
      await flushPromises();
      expect(w.get('[data-test=pending-badge]').text()).toBe('2');
    });
    press(w.get('[data-test=panel-head]').element, 'pointerdown', 5);
    press(page.querySelector('.inside')!, 'pointerdown', 5);
    expect(assistantPanel.panelMin).toBe(false);
    press(page.querySelector('.page')!, 'pointerdown', 5);
    expect(assistantPanel.panelMin).toBe(true);

    await seed('actions', { tool: 'c' });
    window.dispatchEvent(new CustomEvent('assistant:tasks-changed'));
    assistantPanel.open();
    await vi.waitFor(async () => {
      await flushPromises();
      expect(w.get('[data-test=pending-badge]').text()).toBe('3');
    });
    w.unmount();
  });

  it('the reply watcher: installed once, two answers while minimised give 2 and two notes; a tab opened by assistant:open minimises back to the tab', async () => {
    installAssistantReplyWatcher();
    installAssistantReplyWatcher();
    const s = useAssistantStore();
    const notes = useNotificationsStore();
    const add = vi.spyOn(notes, 'add');
    assistantPanel.dock();
    s.messages.push({ id: 1, at: 0, role: 'user', text: 'soru' });
    await flushPromises();
    s.messages.push({ id: 2, at: 0, role: 'assistant', text: 'bir\n\n  iki   ' + 'x'.repeat(200) });
    await flushPromises();
    s.messages.push({ id: 3, at: 0, role: 'assistant', text: 'hata', error: true });
    await flushPromises();
    expect(assistantPanel.unseen).toBe(2);
    expect(add.mock.calls.map((c) => [c[0].kind, c[0].title, c[0].message, c[0].source])).toEqual([
      ['info', 'Asistan cevap verdi', ('bir iki ' + 'x'.repeat(200)).slice(0, 160), 'assistant'],
      ['error', 'Asistan cevap verdi', 'hata', 'assistant'],
    ]);
    window.dispatchEvent(new CustomEvent('assistant:open'));
    await flushPromises();
    expect([assistantPanel.panelMin, assistantPanel.docked, assistantPanel.unseen]).toEqual([false, true, 0]);
    assistantPanel.minimize();
    const w = mount(AssistantPanel);
    await flushPromises();
    expect(w.find('[data-test=assistant-tab]').exists()).toBe(true);
    // an answer while open is not counted
    assistantPanel.open();
    s.messages.push({ id: 4, at: 0, role: 'assistant', text: 'görüldü' });
    await flushPromises();
    expect(assistantPanel.unseen).toBe(0);
    expect(add).toHaveBeenCalledTimes(2);
    w.unmount();
  });
});
