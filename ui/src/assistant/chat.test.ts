// @vitest-environment jsdom
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ApiResult } from '../session/api';
import { useAuthStore } from '../session/auth';
import * as sanitize from '../shell/sanitize';
import { assistantApi, type AgentAnswer } from './api';
import AssistantChat from './AssistantChat.vue';
import ChatMessageItem from './ChatMessageItem.vue';
import { previewRows, toolProgressLabels, workingLabels } from './labels';
import { useAssistantStore } from './store';

vi.mock('../shell/sanitize', async (orig) => {
  const m = await orig<typeof import('../shell/sanitize')>();
  return { ...m, renderMarkdownView: vi.fn(m.renderMarkdownView) };
});

const KEYS = `activate_tools, list_storage, organize_storage, move_file, create_folder, undo_last_organize, save_uploaded_to_storage, share_uploaded_file, delete_file, delete_folder, rename_file, rename_folder, search_files, storage_usage, list_trash, restore_from_trash, permanent_delete, zip_files, extract_archive, create_share_link, list_share_links, revoke_share_link, set_share_link_password, share_with_friend, list_friend_shares, update_friend_share_permissions, revoke_friend_share, list_shared_with_me, set_shared_item_hidden, browse_shared_folder, add_to_shared_folder, remove_from_shared_folder, send_email, list_recent_mails, read_mail, list_mail_accounts, mark_mail_read, delete_mail, move_mail, list_notes, read_note, create_note, update_note, delete_note, archive_note, list_note_folders, create_note_folder, move_note_to_folder, create_note_reminder, list_note_reminders, delete_note_reminder, list_ssh_servers, ssh_run, sftp_list, sftp_read, sftp_write, sftp_delete, sftp_mkdir, sftp_rename, list_db_servers, db_tables, db_columns, db_query, list_redis_servers, redis_keys, redis_get, redis_command, create_watch_party, list_watch_parties, set_watch_party_video, watch_party_members, manage_watch_party_member, watch_party_playback, send_watch_party_message, read_watch_party_messages, close_watch_party, remove_background, compress_image, http_request, list_saved_requests, run_saved_request, list_servers, server_metrics, list_server_alerts, list_voice_projects, create_voice_project, delete_voice_project, regenerate_voice_keys, list_game_projects, create_game_project, delete_game_project, update_game_project, regenerate_game_api_key, update_game_languages, update_game_platforms, list_game_versions, create_game_version, update_game_version, delete_game_version, get_game_maintenance, set_game_maintenance, set_game_maintenance_bypass_ips, list_game_errors, add_game_error, update_game_error, delete_game_error, list_game_warnings, add_game_warning, update_game_warning, delete_game_warning, list_game_members, add_game_member, remove_game_member, search_community_scripts, read_community_script, publish_script, list_my_community_scripts, search_community_apps, list_app_categories, create_community_app, add_app_version, add_app_file, add_app_media, set_app_icon, set_app_cover, list_my_community_apps, list_vpn_regions, create_vpn, list_vpns, extend_vpn, delete_vpn, share_vpn_config, vps_status, vps_resources, vps_power, vps_extend, vps_reset, vps_run, vps_create, vps_delete, create_container, delete_container, list_containers, container_status, container_power, container_extend, container_reset, vscode_create, vscode_delete, vscode_status, vscode_power, vscode_extend, vscode_reset`.split(', ');

const GIVEN: Record<string, string> = {
  activate_tools: '🧰 Araçları hazırlıyorum…',
  list_storage: '📂 Dosyalarına bakıyorum…',
  undo_last_organize: '↩️ Eski hâline çeviriyorum…',
  permanent_delete: '⛔ Kalıcı siliyorum…',
  send_email: '✉️ Mailini gönderiyorum…',
  list_ssh_servers: '🖥️ Sunucularına bakıyorum…',
  ssh_run: '⚡ Sunucuda komut çalıştırıyorum…',
  sftp_list: '📁 Uzak dizine bakıyorum…',
  sftp_read: '📄 Uzak dosyayı okuyorum…',
  sftp_write: '💾 Uzak dosyaya yazıyorum…',
  sftp_delete: '🗑️ Uzak dosyayı siliyorum…',
  sftp_mkdir: '📁 Uzak klasör oluşturuyorum…',
  sftp_rename: '✏️ Uzak dosyayı taşıyorum…',
  list_db_servers: '🗄️ Veritabanlarına bakıyorum…',
  db_tables: '🗄️ Tablolara bakıyorum…',
  db_columns: '🧬 Tablo yapısına bakıyorum…',
  db_query: '🔎 Sorguyu çalıştırıyorum…',
  list_redis_servers: '🧰 Redis bağlantılarına bakıyorum…',
  redis_keys: '🔑 Redis anahtarlarına bakıyorum…',
  redis_get: '📥 Redis değerini getiriyorum…',
  redis_command: '⚙️ Redis komutu çalıştırıyorum…',
  http_request: '🌐 HTTP isteği atıyorum…',
};

let release: ((r: ApiResult<AgentAnswer>) => void) | null;
beforeEach(() => {
  setActivePinia(createPinia());
  useAuthStore().token = 't';
  release = null;
  vi.spyOn(assistantApi, 'conversations').mockResolvedValue({ ok: true, status: 200, data: [] });
  // every request waits until the test answers it
  vi.spyOn(assistantApi, 'agent').mockImplementation(
    (_b, signal) =>
      new Promise((r) => {
        release = r;
        signal.addEventListener('abort', () => r({ ok: false, status: 0, error: 'aborted' }));
      }),
  );
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const line = (w: ReturnType<typeof mount>) => w.get('[data-test=working-line]').text();

describe('tool progress labels', () => {
  it('the 153 keys, the given rows word for word, the rest in their pattern', () => {
    expect(KEYS).toHaveLength(153);
    expect(Object.keys(toolProgressLabels).sort()).toEqual([...KEYS].sort());
    for (const [k, v] of Object.entries(GIVEN)) expect(toolProgressLabels[k]).toBe(v);
    for (const v of Object.values(toolProgressLabels)) expect(v).toMatch(/^\P{L}+ \p{Lu}[^…]* [^\s…]+…$/u);
  });
});

describe('the working line', () => {
  it('rotates the four labels every 2.5 s, then shows a known key, an unknown key, and "continue"', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    const w = mount(AssistantChat, { props: { mode: 'panel' } });
    const s = useAssistantStore();
    const run = s.send('başla');
    await flushPromises();
    const seen = [line(w)];
    for (let i = 0; i < 4; i++) {
      await vi.advanceTimersByTimeAsync(2500);
      seen.push(line(w));
    }
    expect(seen).toEqual([...workingLabels, workingLabels[0]]);
    s.onProgress('db_query');
    await flushPromises();
    expect(line(w)).toBe('🔎 Sorguyu çalıştırıyorum…');
    s.onProgress('yeni_arac');
    await flushPromises();
    expect(line(w)).toBe('🔧 İşlem yapıyorum…');
    release!({ ok: true, status: 200, data: { status: 'continue', conversationId: 1 } });
    await flushPromises();
    expect(line(w)).toBe('⏩ Devam ediyor…');
    release!({ ok: true, status: 200, data: { status: 'done', message: 'ok' } });
    await run;
    await flushPromises();
    expect(w.find('[data-test=working]').exists()).toBe(false);
    // a new exchange starts again from the first label
    const again = s.send('yine');
    await vi.advanceTimersByTimeAsync(2500);
    await flushPromises();
    expect(line(w)).toBe(workingLabels[1]);
    s.stop();
    await again;
    w.unmount();
  });
});

describe('the chat', () => {
  it('the conversation column is shown in page mode and hidden in panel mode until asked for', async () => {
    const page = mount(AssistantChat, { props: { mode: 'page' } });
    await flushPromises();
    expect(page.find('[data-test=conv-column]').exists()).toBe(true);
    expect(page.text()).toContain('Henüz konuşma yok.');
    await page.get('[data-test=conv-hide]').trigger('click');
    expect(page.find('[data-test=conv-column]').exists()).toBe(false);
    page.unmount();

    const panel = mount(AssistantChat, { props: { mode: 'panel' } });
    await flushPromises();
    expect(panel.find('[data-test=conv-column]').exists()).toBe(false);
    expect(panel.get('[data-test=panel-head]').text()).toBe('Yeni konuşma · riskli işlemler onay ister');
    const calls = (assistantApi.conversations as any).mock.calls.length;
    await panel.get('[data-test=conv-show]').trigger('click');
    expect(panel.find('[data-test=conv-column]').exists()).toBe(true);
    expect((assistantApi.conversations as any).mock.calls.length).toBe(calls + 1);
    panel.unmount();
  });

  it('lists today by time and older days by date; a failed open says so for 3 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    vi.setSystemTime(new Date('2025-03-07T12:00:00Z'));
    (assistantApi.conversations as any).mockResolvedValue({
      ok: true,
      status: 200,
      data: [
        { id: 1, title: 'Bugün', updatedAt: '2025-03-07T06:05:00Z', messageCount: 4 },
        { id: 2, title: '', updatedAt: '2025-02-01T06:05:00Z', messageCount: 1 },
      ],
    });
    vi.spyOn(assistantApi, 'conversation').mockResolvedValue({ ok: false, status: 404, error: 'yok' });
    const w = mount(AssistantChat, { props: { mode: 'page' } });
    await flushPromises();
    expect(w.findAll('[data-test=conv]').map((c) => c.text())).toEqual(['Bugün09:05 · 4', 'Adsız konuşma01.02 · 1']);
    await w.get('[data-test=conv-open]').trigger('click');
    await flushPromises();
    expect(w.get('[data-test=chat-note]').text()).toBe('Konuşma açılamadı');
    await vi.advanceTimersByTimeAsync(3000);
    expect(w.find('[data-test=chat-note]').exists()).toBe(false);
    w.unmount();
  });

  it('Enter sends and empties the input, Shift+Enter does not; a pasted file is uploaded and attached', async () => {
    vi.spyOn(assistantApi, 'upload').mockResolvedValue({ ok: true, status: 200, data: { id: 5, fileName: 'ekran.png', contentType: 'image/png' } });
    const w = mount(AssistantChat, { props: { mode: 'panel' } });
    await flushPromises();
    const box = w.get('[data-test=composer]');
    expect(w.get('[data-test=send]').attributes('disabled')).toBeDefined();
    await box.setValue('merhaba');
    await box.trigger('keydown', { key: 'Enter', shiftKey: true });
    expect(assistantApi.agent).not.toHaveBeenCalled();
    await box.trigger('keydown', { key: 'Enter' });
    expect(assistantApi.agent).toHaveBeenCalledTimes(1);
    expect((box.element as HTMLTextAreaElement).value).toBe('');
    expect(w.find('[data-test=stop]').exists()).toBe(true);
    release!({ ok: true, status: 200, data: { status: 'done', message: 'selam' } });
    await flushPromises();

    const file = new File([new Uint8Array([137, 80])], 'image.png', { type: 'image/png' });
    const paste = new Event('paste', { bubbles: true, cancelable: true }) as any;
    paste.clipboardData = { items: [{ kind: 'string', getAsFile: () => null }, { kind: 'file', getAsFile: () => file }] };
    box.element.dispatchEvent(paste);
    expect(paste.defaultPrevented).toBe(true);
    await flushPromises();
    expect(assistantApi.upload).toHaveBeenCalledWith(file);
    expect(w.get('[data-test=attach-name]').text()).toBe('ekran.png');
    expect(w.get('[data-test=send]').attributes('disabled')).toBeUndefined();
    w.unmount();
  });

  it('an upload failure shows under the composer for 4 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    vi.spyOn(assistantApi, 'upload').mockResolvedValue({ ok: false, status: 413, error: 'Dosya çok büyük' });
    const w = mount(AssistantChat, { props: { mode: 'panel' } });
    await flushPromises();
    const input = w.get('[data-test=file-input]');
    Object.defineProperty(input.element, 'files', { value: [new File(['x'], 'a.bin')], configurable: true });
    await input.trigger('change');
    await flushPromises();
    expect(w.get('[data-test=chat-note]').text()).toBe('Dosya çok büyük');
    await vi.advanceTimersByTimeAsync(3999);
    expect(w.find('[data-test=chat-note]').exists()).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(w.find('[data-test=chat-note]').exists()).toBe(false);
    w.unmount();
  });

  it('a pending confirmation locks the composer and the file button', async () => {
    const w = mount(AssistantChat, { props: { mode: 'page' } });
    const s = useAssistantStore();
    const run = s.send('mail');
    await flushPromises();
    release!({ ok: true, status: 200, data: { status: 'confirmation', message: 'Gönderilsin mi?', resumeToken: 'r', preview: { to: 'a@b.c', subject: 'Konu A', body: 'Metin' } } });
    await run;
    await flushPromises();
    const box = w.get('[data-test=composer]');
    expect(box.attributes('disabled')).toBeDefined();
    expect(box.attributes('placeholder')).toBe('Önce yukarıdaki onayı yanıtla…');
    expect(w.get('[data-test=attach]').attributes('disabled')).toBeDefined();
    const card = w.get('[data-test=confirm-card]');
    expect(card.text()).toContain('Onayın gerekiyor');
    expect((w.get('[data-test=edit-subject]').element as HTMLInputElement).value).toBe('Konu A');
    expect(w.get('[data-test=rewrite-go]').attributes('disabled')).toBeDefined();
    w.unmount();
  });

  it('appending a message renders no older message again', async () => {
    const s = useAssistantStore();
    s.messages.push({ id: 1, at: 0, role: 'assistant', text: '**bir**' }, { id: 2, at: 0, role: 'assistant', text: '| a |\n|---|\n| 1 |' });
    const render = vi.mocked(sanitize.renderMarkdownView);
    const w = mount(AssistantChat, { props: { mode: 'panel' } });
    await flushPromises();
    const first = w.get('[data-id="1"]').element;
    render.mockClear();
    s.messages.push({ id: 3, at: 0, role: 'assistant', text: 'üç' });
    await flushPromises();
    expect(render.mock.calls.map((c) => c[0])).toEqual(['üç']);
    expect(w.get('[data-id="1"]').element).toBe(first);
    w.unmount();
  });
});

describe('previews', () => {
  it('a task preview hides empty fields, names the known ones and joins lists', () => {
    const p = { kind: 'assistant_task', title: 'Sabah maili', schedule: 'her gün 10:00', timezone: 'Europe/Istanbul', localNow: '', firstRun: null, preapproved: ['read_mail', 'list_recent_mails'], notifyEmail: true, extra: { a: 1 }, warning: 'dikkat', empty: [] };
    expect(previewRows(p).map((r) => [r.label, r.value])).toEqual([
      ['Görev', 'Sabah maili'],
      ['Zamanlama', 'her gün 10:00'],
      ['Saat dilimi', 'Europe/Istanbul'],
      ['Sormadan yapacağı işlemler', 'read_mail, list_recent_mails'],
      ['E-posta bildirimi', 'true'],
      ['extra', '{"a":1}'],
    ]);
    const w = mount(ChatMessageItem, { props: { m: { id: 1, at: 0, role: 'assistant', text: 'Kuruldu', preview: p } } });
    expect(w.get('[data-test=preview]').text()).toContain('Zamanlanmış görev');
    expect(w.get('[data-test=preview-warning]').text()).toBe('dikkat');
  });

  it('another preview shows its fields, then subject and body from the edits', () => {
    expect(previewRows({ to: 'a@b.c', n: 2, subject: 'x', body: 'y' }, 'Konu', 'İçerik').map((r) => [r.label, r.value])).toEqual([
      ['to', 'a@b.c'],
      ['n', '2'],
      ['subject', 'Konu'],
      ['body', 'İçerik'],
    ]);
  });
});
