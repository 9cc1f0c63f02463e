// Texts and lists of the mail page.
import { bytesText } from '../account/format';
import { SERVICE_ORIGIN } from '../config';

// How a part of the page shows a short message.
export type Say = (t: string) => void;
// The service's own reason when it gave one.
export const failText = (r: { error?: string }, t: string) => r.error || t;

export interface Folder {
  name: string;
  isInbox?: boolean;
  isSent?: boolean;
  isDrafts?: boolean;
  isSpam?: boolean;
  isTrash?: boolean;
  unreadCount?: number;
  totalCount?: number;
}
export interface Summary {
  uniqueId: string | number;
  id?: string | number;
  messageId?: string;
  from?: { name?: string; email?: string } | null;
  subject?: string;
  date?: string;
  isRead?: boolean;
  hasAttachments?: boolean;
}
export interface Message extends Summary {
  htmlBody?: string | null;
  textBody?: string | null;
  attachments?: { fileName: string }[];
}
export interface SavedAccount { id: number; email: string; isManaged?: boolean }
export interface MailServer { host?: string; port?: number; security?: string }
// The managed mailbox as the service describes it.
export interface Mailbox {
  address?: string; username?: string; usedBytes?: number; quotaBytes?: number; locked?: boolean; imap?: MailServer; smtp?: MailServer;
}
export interface MailSession { id: string | number; email?: string }
// The mailbox answer: the mailbox when it exists, otherwise whether one may be opened and why not.
export interface MailboxAnswer { exists?: boolean; mailbox?: Mailbox | null; canCreate?: boolean; error?: string; message?: string }
export interface MessagePage { messages?: Summary[] | null; totalCount?: number | null; unreadCount?: number | null }

export const PAGE_SIZE = 50;
export const FLASH_MS = 3000;
export const REFRESH_MS = 60_000;

export const KINDS = [
  { flag: 'isInbox', label: 'Gelen Kutusu', icon: 'pi pi-inbox', cls: 'fi--inbox' },
  { flag: 'isSent', label: 'Gönderilenler', icon: 'pi pi-send', cls: 'fi--sent' },
  { flag: 'isDrafts', label: 'Taslaklar', icon: 'pi pi-file-edit', cls: 'fi--draft' },
  { flag: 'isSpam', label: 'İstenmeyen', icon: 'pi pi-ban', cls: 'fi--spam' },
  { flag: 'isTrash', label: 'Çöp Kutusu', icon: 'pi pi-trash', cls: 'fi--trash' },
] as const;
type Flag = (typeof KINDS)[number]['flag'];
const FLAGS: Flag[] = KINDS.map((k) => k.flag);

const trColl = new Intl.Collator('tr');
export function folderColumn(folders: readonly Folder[]) {
  const special = KINDS.flatMap((k) => {
    const f = folders.find((x) => x[k.flag]);
    return f ? [{ folder: f, label: k.label, icon: k.icon, cls: k.cls, flag: k.flag as Flag | null }] : [];
  });
  const other = folders
    .filter((f) => !FLAGS.some((fl) => f[fl]))
    .sort((a, b) => trColl.compare(a.name, b.name))
    .map((f) => ({ folder: f, label: f.name, icon: 'pi pi-folder', cls: '', flag: null as Flag | null }));
  return { special, other };
}
export function folderLabel(folders: readonly Folder[], key: string): string {
  const f = folders.find((x) => x.name === key);
  const k = f && KINDS.find((kk) => f[kk.flag]);
  return k?.label ?? f?.name ?? key;
}

export const same = (a?: string | null, b?: string | null) => !!a && !!b && a.toLowerCase() === b.toLowerCase();

export interface Sender { key: string; address: string; managed: boolean }
export function senderList(sessions: readonly MailSession[], accounts: readonly SavedAccount[], managedAddress: string | null): Sender[] {
  const out: Sender[] = [];
  for (const s of sessions) {
    const address = s.email || String(s.id);
    out.push({ key: 'sid:' + s.id, address, managed: same(address, managedAddress) });
  }
  for (const a of accounts) {
    if (out.some((x) => same(x.address, a.email))) continue;
    out.push({ key: 'acc:' + a.id, address: a.email, managed: !!a.isManaged });
  }
  return [...out.filter((x) => x.managed), ...out.filter((x) => !x.managed)];
}

export const escapeHtml = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

export function fullDate(d?: string): string {
  if (!d) return '';
  const t = new Date(d);
  return Number.isNaN(t.getTime()) ? d : t.toLocaleString('tr-TR', { dateStyle: 'full', timeStyle: 'short' });
}

export function quoteBlock(m: Message, label: string): string {
  const from = m.from ? `${m.from.name ?? ''} <${m.from.email ?? ''}>`.trim() : '';
  const head = 'Kimden: ' + escapeHtml(from) + '<br>Konu: ' + escapeHtml(m.subject ?? '') + '<br>Tarih: ' + escapeHtml(fullDate(m.date));
  const body = m.htmlBody
    ? m.htmlBody
    : m.textBody
      ? `<pre style="white-space:pre-wrap;font-family:inherit;margin:0">${escapeHtml(m.textBody)}</pre>`
      : '';
  return (
    '<br><div style="border-left:2px solid #ccc;padding-left:12px;margin-top:8px">' +
    `<div style="font-size:12px;color:#666">---------- ${label} ----------<br>` +
    `<div style="margin-bottom:10px">${head}</div></div>` +
    body +
    '</div>'
  );
}
export const replySubject = (s?: string) => 'Re: ' + (s ?? '');
export const forwardSubject = (s?: string) => 'Fwd: ' + (s ?? '');
export const composeTitle = (subject: string) => (subject.startsWith('Fwd:') ? 'Yönlendir' : subject.startsWith('Re:') ? 'Yanıtla' : 'Yeni Mesaj');
export const quotedBody = (typed: string, quote: string) => `<div>${escapeHtml(typed).replace(/\r?\n/g, '<br>')}</div>` + quote;

export function listDate(d: string | undefined, now = Date.now()): string {
  if (!d) return '';
  const t = new Date(d);
  if (Number.isNaN(t.getTime())) return '';
  const age = now - t.getTime();
  if (age < 86_400_000) return t.toLocaleTimeString('tr-TR', { hour: '2-digit', minute: '2-digit' });
  if (age < 7 * 86_400_000) return t.toLocaleDateString('tr-TR', { weekday: 'short' });
  return t.toLocaleDateString('tr-TR', { day: '2-digit', month: 'short' });
}

export const quotaText = (n?: number | null) => (!n ? '0 B' : bytesText(n));
export const quotaPercent = (used?: number, quota?: number) => (!quota ? 0 : Math.min(100, ((used ?? 0) / quota) * 100));
export const pageCount = (total: number) => Math.max(1, Math.ceil(total / PAGE_SIZE));
export const sessionExpired = (error?: string) => !!error && (error.includes('Oturum') || error.includes('session'));

// Quick-connect presets; the first is the service's own mail server.
const env = import.meta.env as Record<string, string | undefined>;
const ownHost = new URL(SERVICE_ORIGIN).hostname;
export interface Preset { name: string; imapHost: string; imapPort: number; smtpHost: string; smtpPort: number; domain: string | null }
export const PRESETS: Preset[] = [
  {
    name: env.VITE_MAIL_PRESET_NAME || 'Quorin',
    imapHost: env.VITE_MAIL_PRESET_IMAP || 'imap.' + ownHost,
    imapPort: 993,
    smtpHost: env.VITE_MAIL_PRESET_SMTP || 'smtp.' + ownHost,
    smtpPort: 465,
    domain: env.VITE_MAIL_PRESET_DOMAIN || ownHost,
  },
  { name: 'Gmail', imapHost: 'imap.gmail.com', imapPort: 993, smtpHost: 'smtp.gmail.com', smtpPort: 587, domain: null },
  { name: 'Outlook', imapHost: 'outlook.office365.com', imapPort: 993, smtpHost: 'smtp.office365.com', smtpPort: 587, domain: null },
  { name: 'Yahoo', imapHost: 'imap.mail.yahoo.com', imapPort: 993, smtpHost: 'smtp.mail.yahoo.com', smtpPort: 587, domain: null },
  { name: 'iCloud', imapHost: 'imap.mail.me.com', imapPort: 993, smtpHost: 'smtp.mail.me.com', smtpPort: 587, domain: null },
  { name: 'Yandex', imapHost: 'imap.yandex.com', imapPort: 993, smtpHost: 'smtp.yandex.com', smtpPort: 587, domain: null },
];
export const defaultPort = (type: 'IMAP' | 'POP3', ssl: boolean) => (type === 'IMAP' ? (ssl ? 993 : 143) : ssl ? 995 : 110);

// What the frame may load: nothing from elsewhere until the user asks for this
// message's remote content (tracking pixels, stylesheets, backgrounds, fonts).
const FRAME_CSP = "default-src 'none'; style-src 'unsafe-inline'; img-src data: cid:; font-src data:; form-action 'none'";
const FRAME_CSP_REMOTE =
  "default-src 'none'; style-src 'unsafe-inline' http: https:; img-src data: cid: http: https:; font-src data: http: https:; media-src http: https:; form-action 'none'";

// Whether a message's HTML names anything the frame would fetch from elsewhere.
const REMOTE_REF = /\b(?:src|background|poster|srcset|data)\s*=\s*["']?\s*(?:https?:)?[/\\]{2}|<link\b|url\(\s*["']?\s*(?:https?:)?[/\\]{2}|@import/i;
export const hasRemoteContent = (html: string) => REMOTE_REF.test(html);

// The sandboxed frame's fixed page around a message's HTML body.
export function frameDoc(html: string, remote = false): string {
  return (
    '<!doctype html><html><head><meta charset="utf-8">' +
    `<meta http-equiv="Content-Security-Policy" content="${remote ? FRAME_CSP_REMOTE : FRAME_CSP}">` +
    '<base target="_blank"><style>' +
    'html,body{margin:0;padding:18px;font:14px/1.55 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;color:#E6E8EC;background:#161922;word-break:break-word;overflow-wrap:anywhere}' +
    'img,table{max-width:100%}a{color:#2DD4BF}pre{white-space:pre-wrap}' +
    'blockquote{border-left:3px solid #2A2F3C;margin-left:.4em;padding-left:1em;color:#9AA1AD}' +
    '::selection{background:#2DD4BF;color:#0F1115}' +
    '</style></head><body>' + html + '</body></html>'
  );
}
