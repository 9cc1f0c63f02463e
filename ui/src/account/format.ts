// Rules and texts of the account pages, kept apart from the components so they
// can be checked on their own.
import { ago, byteSize } from '../pagekit/format';

export interface Profile {
  id?: number;
  username?: string;
  email?: string;
  bio?: string | null;
  avatarFileId?: string | number | null;
  badge?: string | null;
  isAdmin?: boolean;
  isProfilePublic?: boolean;
  allowGroupInvites?: boolean;
  allowWorkspaceInvites?: boolean;
  createdAt?: string | null;
  lastLoginAt?: string | null;
  twoFactorEnabled?: boolean;
}
export interface Session {
  id: number | string;
  deviceName?: string | null;
  platform?: string | null;
  isCurrent?: boolean;
  isFrozen?: boolean;
  online?: boolean;
  lastSeenAt?: string | null;
  ip?: string | null;
  userAgent?: string | null;
  syncDevice?: { name?: string; status?: string } | null;
}
export interface ActivityEntry { action: string; ipAddress?: string | null; createdAt?: string }
export interface TwoFactorState { enabled?: boolean; recoveryCodesLeft?: number }
export interface TwoFactorSetup { secret: string; otpauthUrl: string; issuer?: string; account?: string }
export interface RecoveryCodes { recoveryCodes?: string[] }

// The month's usage; a `...Text` key is the service's own rendering of the byte count beside it.
type Num = number | null;
type Txt = string | null;
export interface Usage {
  storage?: { bytes?: Num; text?: Txt; files?: Num; percent?: Num; quotaMb?: Num; trashFiles?: Num; trashBytes?: Num };
  sync?: {
    storedBytes?: Num; storedText?: Txt; devices?: Num; files?: Num; logicalBytes?: Num; logicalText?: Txt;
    versions?: Num; historyBytes?: Num; historyText?: Txt; uniqueBlocks?: Num;
  };
  month?: {
    from?: Txt; to?: Txt;
    uploads?: { count?: Num; bytes?: Num; text?: Txt };
    downloads?: { count?: Num; bytes?: Num; text?: Txt };
    sync?: { commits?: Num; bytes?: Num; text?: Txt };
    transferBytes?: Num; transferText?: Txt;
  };
  shares?: { activeLinks?: Num; linkDownloads?: Num; guestFiles?: Num; guestBytes?: Num; friendSyncShares?: Num };
  clipboard?: { items?: Num; bytes?: Num; text?: Txt };
}

export interface ProfileForm {
  username: string;
  bio: string;
  isProfilePublic: boolean;
  allowGroupInvites: boolean;
  allowWorkspaceInvites: boolean;
}

export const USERNAME_MAX = 32;
export const BIO_MAX = 500;
export const AVATAR_MAX_BYTES = 5 * 1024 * 1024;
export const AVATAR_TYPES = ['image/png', 'image/jpeg', 'image/gif', 'image/webp'];
export const FLASH_MS = 4000;

export function formOf(p: Profile | null): ProfileForm {
  return {
    username: p?.username ?? '',
    bio: p?.bio ?? '',
    isProfilePublic: p?.isProfilePublic ?? true,
    allowGroupInvites: p?.allowGroupInvites ?? true,
    allowWorkspaceInvites: p?.allowWorkspaceInvites ?? true,
  };
}

export function profileChanged(p: Profile | null, f: ProfileForm): boolean {
  const o = formOf(p);
  return (Object.keys(o) as (keyof ProfileForm)[]).some((k) => o[k] !== f[k]);
}

// The body of a profile save, or the refusal text.
export function profileBody(f: ProfileForm): { error: string } | { body: ProfileForm } {
  const username = f.username.trim();
  if (username.length < 3) return { error: 'Kullanıcı adı en az 3 karakter' };
  return {
    body: {
      username,
      bio: f.bio.trim(),
      isProfilePublic: f.isProfilePublic,
      allowGroupInvites: f.allowGroupInvites,
      allowWorkspaceInvites: f.allowWorkspaceInvites,
    },
  };
}

export function avatarRefusal(file: { type: string; size: number }): string | null {
  if (!AVATAR_TYPES.includes((file.type || '').toLowerCase())) return 'Avatar yalnız PNG, JPG, WEBP ya da GIF olabilir';
  if (file.size > AVATAR_MAX_BYTES) return 'Avatar en fazla 5 MB olabilir';
  return null;
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
export const emailLooksValid = (typed: string) => EMAIL.test(typed);

export function passwordRefusal(next: string, again: string): string | null {
  if (next.length < 8) return 'Yeni şifre en az 8 karakter';
  if (next !== again) return 'Yeni şifreler eşleşmiyor';
  return null;
}

export const initialOf = (name?: string | null) => (name ? name.charAt(0).toLocaleUpperCase('tr-TR') : '?');

// --- dates and times -------------------------------------------------------------

function dateOf(v?: string | number | Date | null): Date | null {
  if (v === null || v === undefined || v === '') return null;
  const d = v instanceof Date ? v : new Date(v);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function dateTimeText(v?: string | null): string {
  const d = dateOf(v);
  return d ? d.toLocaleString('tr-TR', { dateStyle: 'medium', timeStyle: 'short' }) : '—';
}
export function dateText(v?: string | null): string {
  const d = dateOf(v);
  return d ? d.toLocaleDateString('tr-TR', { dateStyle: 'medium' }) : '—';
}

export function timeSince(v: string | null | undefined, now = Date.now()): string {
  const d = dateOf(v);
  return d ? ago(d.getTime(), now, { justNow: 'az önce', older: () => dateTimeText(v) }) : '—';
}

// --- labels ----------------------------------------------------------------------

export const ACTIVITY_LABELS: Record<string, string> = {
  login: 'Giriş yapıldı',
  logout: 'Çıkış yapıldı',
  register: 'Hesap oluşturuldu',
  profile_update: 'Profil güncellendi',
  avatar_upload: 'Avatar yüklendi',
  avatar_delete: 'Avatar silindi',
  password_reset: 'Şifre sıfırlandı',
  password_change: 'Şifre değiştirildi',
  session_revoke: 'Cihaz çıkarıldı',
  session_freeze: 'Cihaz donduruldu',
  session_unfreeze: 'Cihaz çözüldü',
  session_delete: 'Cihaz silindi',
  '2fa_enable': 'İki adımlı doğrulama açıldı',
  '2fa_disable': 'İki adımlı doğrulama kapatıldı',
  '2fa_recovery_regen': 'Kurtarma kodları yenilendi',
  two_factor_enabled: 'İki adımlı doğrulama açıldı',
  two_factor_disabled: 'İki adımlı doğrulama kapatıldı',
  ip_verified: 'Yeni IP doğrulandı',
  save_connection: 'Bağlantı kaydedildi',
  delete_connection: 'Bağlantı silindi',
  update_connection: 'Bağlantı güncellendi',
  email_verified: 'E-posta doğrulandı',
  email_change: 'E-posta değiştirildi',
  account_delete: 'Hesap silme istendi',
  token_refresh: 'Oturum yenilendi',
};
export const activityLabel = (action: string) =>
  Object.prototype.hasOwnProperty.call(ACTIVITY_LABELS, action) ? ACTIVITY_LABELS[action] : action;

const PLATFORMS: Record<string, [string, string]> = {
  windows: ['pi-microsoft', 'Windows'],
  linux: ['pi-desktop', 'Linux'],
  macos: ['pi-apple', 'macOS'],
  android: ['pi-android', 'Android'],
  ios: ['pi-mobile', 'iOS'],
  web: ['pi-globe', 'Web'],
};
export function platformOf(p?: string | null): { icon: string; label: string } {
  const k = p ?? '';
  if (Object.prototype.hasOwnProperty.call(PLATFORMS, k)) return { icon: PLATFORMS[k][0], label: PLATFORMS[k][1] };
  return { icon: 'pi-desktop', label: k || '?' };
}

export function cutAgent(ua?: string | null): string {
  const s = ua ?? '';
  return s.length > 40 ? s.slice(0, 40) + '…' : s;
}

export function badgeColour(badge?: string | null): { color: string; border: string } {
  const hex: Record<string, string> = { gold: '#e9b949', silver: '#c0c4cc', bronze: '#cd7f32' };
  const b = badge || 'none';
  if (hex[b]) return { color: hex[b], border: hex[b] + '66' };
  if (b === 'platinum') return { color: 'var(--accent)', border: 'color-mix(in srgb, var(--accent) 40%, transparent)' };
  return { color: 'var(--text-secondary)', border: 'color-mix(in srgb, var(--text-secondary) 40%, transparent)' };
}

// --- usage -----------------------------------------------------------------------

export const bytesText = (n?: number | null) =>
  n === null || n === undefined || !Number.isFinite(n) ? '—' : byteSize(n, { tenths: true });

// The service's own rendering of a byte count, when it sent one.
export const sizeOf = (text: string | null | undefined, bytes: number | null | undefined) =>
  typeof text === 'string' && text !== '' ? text : bytesText(bytes);

export function quotaShare(s: { percent?: number | null; quotaMb?: number | null; bytes?: number | null }): number | null {
  if (typeof s.percent === 'number' && Number.isFinite(s.percent)) return Math.min(100, Math.max(0, s.percent));
  if (!s.quotaMb || s.quotaMb <= 0) return null;
  return Math.min(100, ((s.bytes ?? 0) / (s.quotaMb * 1048576)) * 100);
}
export const quotaLevel = (share: number) => (share > 95 ? 'danger' : share > 80 ? 'warning' : 'ok');

export function quotaLine(s: { percent?: number | null; quotaMb?: number | null; bytes?: number | null }): string {
  const share = quotaShare(s);
  if (share === null) return 'Kota: sınırsız';
  let line = `Kotanın %${Math.round(share)}'i`;
  if (s.quotaMb) line += ` (${bytesText(s.quotaMb * 1048576)})`;
  return line;
}

export function savingLine(sync: { storedBytes?: number | null; logicalBytes?: number | null }): string | null {
  const stored = sync.storedBytes ?? 0;
  const logical = sync.logicalBytes ?? 0;
  if (!(logical > stored)) return null;
  const diff = logical - stored;
  return `Blok tekilleştirme kazancı: ${bytesText(diff)} (%${Math.round((diff / logical) * 100)})`;
}

// This month and the five before it, newest first.
export function monthChoices(now = new Date()): { value: string; label: string }[] {
  const out: { value: string; label: string }[] = [];
  for (let i = 0; i < 6; i++) {
    const d = new Date(now.getFullYear(), now.getMonth() - i, 1);
    const value = `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}`;
    out.push({ value, label: d.toLocaleDateString('tr-TR', { month: 'long', year: 'numeric' }) });
  }
  return out;
}

export const spanText = (from?: string | null, to?: string | null) => `${(from ?? '').slice(0, 10)} – ${(to ?? '').slice(0, 10)}`;

// The 2FA code as typed: blanks go.
export const normaliseCode = (c: string) => c.replace(/\s+/g, '');
