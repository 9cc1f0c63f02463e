// Texts of the assistant's views: what the chat shows while the service runs
// one of its tools, and the labels of task previews and task states.

export const DEFAULT_PROGRESS_LABEL = '🔧 İşlem yapıyorum…';

export const workingLabels = ['🤖 Asistan çalışıyor…', '🔧 Araçları kullanıyor…', '⏳ İşlem yapılıyor…', '✨ Neredeyse hazır…'];

export const WORKING_EVERY_MS = 2500;
export const CONTINUING_LABEL = '⏩ Devam ediyor…';

export const toolProgressLabels: Record<string, string> = {
  activate_tools: '🧰 Araçları hazırlıyorum…',
  list_storage: '📂 Dosyalarına bakıyorum…',
  organize_storage: '🗂️ Dosyalarını düzenliyorum…',
  move_file: '📦 Dosyayı taşıyorum…',
  create_folder: '📁 Klasör oluşturuyorum…',
  undo_last_organize: '↩️ Eski hâline çeviriyorum…',
  save_uploaded_to_storage: '💾 Dosyayı depolamana kaydediyorum…',
  share_uploaded_file: '🔗 Yüklenen dosyayı paylaşıyorum…',
  delete_file: '🗑️ Dosyayı siliyorum…',
  delete_folder: '🗑️ Klasörü siliyorum…',
  rename_file: '✏️ Dosyayı yeniden adlandırıyorum…',
  rename_folder: '✏️ Klasörü yeniden adlandırıyorum…',
  search_files: '🔍 Dosyalarında arıyorum…',
  storage_usage: '📊 Depolama kullanımına bakıyorum…',
  list_trash: '🗑️ Çöp kutusuna bakıyorum…',
  restore_from_trash: '♻️ Çöpten geri alıyorum…',
  permanent_delete: '⛔ Kalıcı siliyorum…',
  zip_files: '🗜️ Dosyaları sıkıştırıyorum…',
  extract_archive: '📦 Arşivi açıyorum…',
  create_share_link: '🔗 Paylaşım bağlantısı oluşturuyorum…',
  list_share_links: '🔗 Paylaşım bağlantılarına bakıyorum…',
  revoke_share_link: '🚫 Paylaşım bağlantısını kaldırıyorum…',
  set_share_link_password: '🔒 Bağlantıya şifre koyuyorum…',
  share_with_friend: '🤝 Arkadaşınla paylaşıyorum…',
  list_friend_shares: '🤝 Paylaşımlarına bakıyorum…',
  update_friend_share_permissions: '🛡️ Paylaşım izinlerini güncelliyorum…',
  revoke_friend_share: '🚫 Paylaşımı kaldırıyorum…',
  list_shared_with_me: '📥 Seninle paylaşılanlara bakıyorum…',
  set_shared_item_hidden: '🙈 Paylaşılan öğeyi gizliyorum…',
  browse_shared_folder: '📂 Paylaşılan klasöre bakıyorum…',
  add_to_shared_folder: '➕ Paylaşılan klasöre ekliyorum…',
  remove_from_shared_folder: '➖ Paylaşılan klasörden çıkarıyorum…',
  send_email: '✉️ Mailini gönderiyorum…',
  list_recent_mails: '📬 Son maillerine bakıyorum…',
  read_mail: '📖 Maili okuyorum…',
  list_mail_accounts: '📧 Mail hesaplarına bakıyorum…',
  mark_mail_read: '✅ Maili okundu işaretliyorum…',
  delete_mail: '🗑️ Maili siliyorum…',
  move_mail: '📨 Maili taşıyorum…',
  list_notes: '🗒️ Notlarına bakıyorum…',
  read_note: '📖 Notu okuyorum…',
  create_note: '📝 Not oluşturuyorum…',
  update_note: '✏️ Notu güncelliyorum…',
  delete_note: '🗑️ Notu siliyorum…',
  archive_note: '🗄️ Notu arşivliyorum…',
  list_note_folders: '📁 Not klasörlerine bakıyorum…',
  create_note_folder: '📁 Not klasörü oluşturuyorum…',
  move_note_to_folder: '📦 Notu klasöre taşıyorum…',
  create_note_reminder: '⏰ Hatırlatıcı kuruyorum…',
  list_note_reminders: '⏰ Hatırlatıcılarına bakıyorum…',
  delete_note_reminder: '🗑️ Hatırlatıcıyı siliyorum…',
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
  create_watch_party: '🎬 İzleme odası açıyorum…',
  list_watch_parties: '🎬 İzleme odalarına bakıyorum…',
  set_watch_party_video: '🎞️ Odanın videosunu ayarlıyorum…',
  watch_party_members: '👥 Oda üyelerine bakıyorum…',
  manage_watch_party_member: '👤 Oda üyesini düzenliyorum…',
  watch_party_playback: '⏯️ Oynatmayı yönetiyorum…',
  send_watch_party_message: '💬 Odaya mesaj gönderiyorum…',
  read_watch_party_messages: '💬 Oda mesajlarını okuyorum…',
  close_watch_party: '🚪 İzleme odasını kapatıyorum…',
  remove_background: '🖼️ Arka planı kaldırıyorum…',
  compress_image: '🗜️ Görseli sıkıştırıyorum…',
  http_request: '🌐 HTTP isteği atıyorum…',
  list_saved_requests: '📑 Kayıtlı isteklere bakıyorum…',
  run_saved_request: '▶️ Kayıtlı isteği çalıştırıyorum…',
  list_servers: '🖥️ Sunucu listesine bakıyorum…',
  server_metrics: '📈 Sunucu ölçümlerine bakıyorum…',
  list_server_alerts: '🚨 Sunucu uyarılarına bakıyorum…',
  list_voice_projects: '🎙️ Ses projelerine bakıyorum…',
  create_voice_project: '🎙️ Ses projesi oluşturuyorum…',
  delete_voice_project: '🗑️ Ses projesini siliyorum…',
  regenerate_voice_keys: '🔑 Ses anahtarlarını yeniliyorum…',
  list_game_projects: '🎮 Oyun projelerine bakıyorum…',
  create_game_project: '🎮 Oyun projesi oluşturuyorum…',
  delete_game_project: '🗑️ Oyun projesini siliyorum…',
  update_game_project: '✏️ Oyun projesini güncelliyorum…',
  regenerate_game_api_key: '🔑 Oyun API anahtarını yeniliyorum…',
  update_game_languages: '🌍 Oyunun dillerini güncelliyorum…',
  update_game_platforms: '🕹️ Oyunun platformlarını güncelliyorum…',
  list_game_versions: '🏷️ Oyun sürümlerine bakıyorum…',
  create_game_version: '🏷️ Oyun sürümü oluşturuyorum…',
  update_game_version: '✏️ Oyun sürümünü güncelliyorum…',
  delete_game_version: '🗑️ Oyun sürümünü siliyorum…',
  get_game_maintenance: '🛠️ Bakım durumuna bakıyorum…',
  set_game_maintenance: '🛠️ Bakım modunu ayarlıyorum…',
  set_game_maintenance_bypass_ips: '🛡️ Bakım istisna IP’lerini ayarlıyorum…',
  list_game_errors: '🐞 Oyun hatalarına bakıyorum…',
  add_game_error: '🐞 Oyun hatası ekliyorum…',
  update_game_error: '✏️ Oyun hatasını güncelliyorum…',
  delete_game_error: '🗑️ Oyun hatasını siliyorum…',
  list_game_warnings: '⚠️ Oyun uyarılarına bakıyorum…',
  add_game_warning: '⚠️ Oyun uyarısı ekliyorum…',
  update_game_warning: '✏️ Oyun uyarısını güncelliyorum…',
  delete_game_warning: '🗑️ Oyun uyarısını siliyorum…',
  list_game_members: '👥 Oyun ekibine bakıyorum…',
  add_game_member: '➕ Oyun ekibine üye ekliyorum…',
  remove_game_member: '➖ Oyun ekibinden üye çıkarıyorum…',
  search_community_scripts: '🔍 Topluluk betiklerinde arıyorum…',
  read_community_script: '📜 Topluluk betiğini okuyorum…',
  publish_script: '📤 Betiği yayınlıyorum…',
  list_my_community_scripts: '📜 Betiklerine bakıyorum…',
  search_community_apps: '🔍 Topluluk uygulamalarında arıyorum…',
  list_app_categories: '🏷️ Uygulama kategorilerine bakıyorum…',
  create_community_app: '🧩 Topluluk uygulaması oluşturuyorum…',
  add_app_version: '🏷️ Uygulama sürümü ekliyorum…',
  add_app_file: '📎 Uygulamaya dosya ekliyorum…',
  add_app_media: '🖼️ Uygulamaya görsel ekliyorum…',
  set_app_icon: '🎨 Uygulama simgesini ayarlıyorum…',
  set_app_cover: '🖼️ Uygulama kapağını ayarlıyorum…',
  list_my_community_apps: '🧩 Uygulamalarına bakıyorum…',
  list_vpn_regions: '🌐 VPN bölgelerine bakıyorum…',
  create_vpn: '🔐 VPN oluşturuyorum…',
  list_vpns: '🔐 VPN’lerine bakıyorum…',
  extend_vpn: '⏳ VPN süresini uzatıyorum…',
  delete_vpn: '🗑️ VPN’i siliyorum…',
  share_vpn_config: '📤 VPN ayarını paylaşıyorum…',
  vps_status: '🖥️ Sanal sunucunun durumuna bakıyorum…',
  vps_resources: '📊 Sanal sunucunun kaynaklarına bakıyorum…',
  vps_power: '🔌 Sanal sunucuyu açıp kapatıyorum…',
  vps_extend: '⏳ Sanal sunucunun süresini uzatıyorum…',
  vps_reset: '🔄 Sanal sunucuyu sıfırlıyorum…',
  vps_run: '⚡ Sanal sunucuda komut çalıştırıyorum…',
  vps_create: '🖥️ Sanal sunucu oluşturuyorum…',
  vps_delete: '🗑️ Sanal sunucuyu siliyorum…',
  create_container: '📦 Konteyner oluşturuyorum…',
  delete_container: '🗑️ Konteyneri siliyorum…',
  list_containers: '📦 Konteynerlerine bakıyorum…',
  container_status: '📦 Konteynerin durumuna bakıyorum…',
  container_power: '🔌 Konteyneri açıp kapatıyorum…',
  container_extend: '⏳ Konteynerin süresini uzatıyorum…',
  container_reset: '🔄 Konteyneri sıfırlıyorum…',
  vscode_create: '💻 Kod editörü ortamı oluşturuyorum…',
  vscode_delete: '🗑️ Kod editörü ortamını siliyorum…',
  vscode_status: '💻 Kod editörü ortamının durumuna bakıyorum…',
  vscode_power: '🔌 Kod editörü ortamını açıp kapatıyorum…',
  vscode_extend: '⏳ Kod editörü ortamının süresini uzatıyorum…',
  vscode_reset: '🔄 Kod editörü ortamını sıfırlıyorum…',
};

export function progressLabel(key: string): string {
  return Object.prototype.hasOwnProperty.call(toolProgressLabels, key) ? toolProgressLabels[key] : DEFAULT_PROGRESS_LABEL;
}

export const taskPreviewLabels: Record<string, string> = {
  title: 'Görev',
  schedule: 'Zamanlama',
  timezone: 'Saat dilimi',
  localNow: 'Cihaz saati',
  firstRun: 'İlk çalışma',
  preapproved: 'Sormadan yapacağı işlemler',
  notifyEmail: 'E-posta bildirimi',
};

export interface PreviewRow {
  key: string;
  label: string;
  value: string;
}

const asText = (v: unknown) => (typeof v === 'string' ? v : JSON.stringify(v));
const blank = (v: unknown) => v == null || v === '' || (Array.isArray(v) && v.length === 0);

export const isTaskPreview = (p: Record<string, unknown> | undefined) => !!p && p.kind === 'assistant_task';

// The rows of a preview; a task preview hides its empty fields and names the known ones.
export function previewRows(p: Record<string, unknown>, editSubject?: string, editBody?: string): PreviewRow[] {
  if (isTaskPreview(p)) {
    return Object.entries(p)
      .filter(([k, v]) => k !== 'kind' && k !== 'warning' && !blank(v))
      .map(([k, v]) => ({ key: k, label: taskPreviewLabels[k] ?? k, value: Array.isArray(v) ? v.map(asText).join(', ') : asText(v) }));
  }
  const rows = Object.entries(p)
    .filter(([k]) => k !== 'subject' && k !== 'body')
    .map(([k, v]) => ({ key: k, label: k, value: asText(v) }));
  if (editSubject != null) rows.push({ key: 'subject', label: 'subject', value: editSubject });
  if (editBody != null) rows.push({ key: 'body', label: 'body', value: editBody });
  return rows;
}

// Words and colours of a task's or a run's state.
export function statusWord(s: unknown): string {
  return s === 'ok' ? 'başarılı' : s === 'error' ? 'hata' : s === 'running' ? 'çalışıyor' : 'hiç çalışmadı';
}
export function statusTone(s: unknown): string {
  return s === 'ok' ? 'ok' : s === 'error' ? 'err' : s === 'running' ? 'run' : 'none';
}

export const FLASH_MS = 3500;
export const SUMMARY_MAX = 140;
export function cutSummary(s: unknown): string {
  const t = typeof s === 'string' ? s : '';
  return t.length > SUMMARY_MAX ? t.slice(0, SUMMARY_MAX) + '…' : t;
}

const pad = (n: number) => String(n).padStart(2, '0');

// Day, month, hours and minutes, two digits each; "—" without a date.
export function shortDateTime(v: unknown): string {
  const t = typeof v === 'string' || typeof v === 'number' ? new Date(v).getTime() : NaN;
  if (!Number.isFinite(t)) return '—';
  const d = new Date(t);
  return `${pad(d.getDate())}.${pad(d.getMonth() + 1)} ${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

export function clockTime(ms: number): string {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// A conversation's time: hours and minutes today, else day and month.
export function listTime(v: unknown, now: Date = new Date()): string {
  const t = typeof v === 'string' ? Date.parse(v) : NaN;
  if (!Number.isFinite(t)) return '';
  const d = new Date(t);
  const today = d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
  return today ? clockTime(t) : `${pad(d.getDate())}.${pad(d.getMonth() + 1)}`;
}
