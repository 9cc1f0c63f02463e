// Rules of the notes page: tags, checklists, the shown list, save bodies,
// reminders and exports.
import { isEncrypted } from './crypto';

export interface Note {
  id: number;
  title: string;
  content: string;
  color: string;
  isPinned: boolean;
  folderId: number | null;
  createdAt: string;
  updatedAt: string;
  reminderCount?: number;
}
export interface NoteFolder { id: number; name: string; color: string; noteCount: number }
export interface NoteImage { id: number; fileName: string }
export interface Reminder { id: number; reminderType: string; channel: string; reminderMessage?: string; remindAt?: string | null }
export interface NoteDetails { note?: Note | null; images?: NoteImage[] | null; reminders?: Reminder[] | null }
export interface TelegramStatus { isLinked: boolean; username?: string; botUrl?: string }
export type SortBy = 'date' | 'title' | 'color';

export const NOTE_COLORS = ['#1a1a2e', '#2d3436', '#6c5ce7', '#00b894', '#fdcb6e', '#e17055', '#d63031', '#0984e3', '#00cec9', '#e84393'];
export const NEW_NOTE_COLOR = '#1a1a2e';
export const NEW_FOLDER_COLOR = '#6c5ce7';
export const STATUS_MS = 2200;

export const REMINDER_TYPES = [
  { value: 'once', label: 'Tek Seferlik', icon: '⏰', description: 'Belirlenen zamanda bir kez' },
  { value: 'recurring', label: 'Tekrarlayan', icon: '🔁', description: 'Belirli aralıklarla tekrar' },
  { value: 'hourly', label: 'Saatlik', icon: '🕐', description: 'Her saat başı' },
  { value: 'until_ack', label: 'Onaya Kadar', icon: '✅', description: 'Onaylanana kadar tekrar' },
  { value: 'continuous', label: 'Sürekli', icon: '♾️', description: 'Durdurulana kadar' },
  { value: 'on_visit', label: 'Girişte', icon: '🏠', description: 'Uygulamaya girdiğinde' },
  { value: 'on_leave', label: 'Çıkışta', icon: '👋', description: 'Uygulamadan çıktığında' },
] as const;
export const reminderLabel = (v: string) => REMINDER_TYPES.find((t) => t.value === v)?.label ?? v;
const NEEDS_DATE = new Set(['once', 'recurring', 'hourly', 'until_ack']);
const NEEDS_INTERVAL = new Set(['recurring', 'until_ack', 'continuous']);
export const needsDate = (t: string) => NEEDS_DATE.has(t);
export const needsInterval = (t: string) => NEEDS_INTERVAL.has(t);
export const needsMax = (t: string) => t === 'until_ack';

// --- tags ----------------------------------------------------------------------
const TAG = /#([A-Za-z0-9_ğüşıöçĞÜŞİÖÇ]+)/g;
export function tagsOf(content: string | null | undefined): string[] {
  if (!content || isEncrypted(content)) return [];
  const out: string[] = [];
  for (const m of content.matchAll(TAG)) {
    const t = m[1].toLocaleLowerCase('tr-TR');
    if (!out.includes(t)) out.push(t);
  }
  return out;
}

// --- checklists ------------------------------------------------------------------
const ITEM = /^(\s*)-\s*\[(?:\s*|([xX]))\]\s*(.*)$/;
export function checklistItem(line: string): { done: boolean; text: string } | null {
  const m = ITEM.exec(line);
  return m ? { done: !!m[2], text: m[3] } : null;
}
// The same line with its box flipped, written "- [x]" / "- [ ]" after its own
// leading white space, the rest of the line kept.
export function toggleLine(line: string): string {
  const m = /^(\s*)-\s*\[(?:\s*|([xX]))\](.*)$/.exec(line);
  if (!m) return line;
  return `${m[1]}- [${m[2] ? ' ' : 'x'}]${m[3]}`;
}
export function toggleChecklist(content: string, lineNo: number): string {
  const lines = content.split('\n');
  if (lineNo < 0 || lineNo >= lines.length) return content;
  lines[lineNo] = toggleLine(lines[lineNo]);
  return lines.join('\n');
}

// Inserting "- [ ] " at a cursor; none means append at the end.
export function insertChecklist(content: string, sel: { start: number; end: number } | null): { content: string; cursor: number } {
  const ITEM_TEXT = '- [ ] ';
  if (!sel) {
    const sep = content !== '' && !content.endsWith('\n') ? '\n' : '';
    const out = content + sep + ITEM_TEXT;
    return { content: out, cursor: out.length };
  }
  const before = content.slice(0, sel.start);
  const sep = before !== '' && !before.endsWith('\n') ? '\n' : '';
  const insert = sep + ITEM_TEXT;
  return { content: before + insert + content.slice(sel.end), cursor: before.length + insert.length };
}

// --- the shown list ----------------------------------------------------------------
const collator = new Intl.Collator('tr', { sensitivity: 'base' });
export const compareTitles = (a: string, b: string) => collator.compare(a, b);

export function shownNotes(list: readonly Note[], o: { tag: string | null; search: string; sortBy: SortBy; asc: boolean }) {
  let out = [...list];
  if (o.tag) out = out.filter((n) => tagsOf(n.content).includes(o.tag!));
  const q = o.search.trim().toLocaleLowerCase('tr-TR');
  if (q) {
    out = out.filter(
      (n) => (n.title || '').toLocaleLowerCase('tr-TR').includes(q) || (!isEncrypted(n.content) && (n.content || '').toLocaleLowerCase('tr-TR').includes(q)),
    );
  }
  const cmp =
    o.sortBy === 'title'
      ? (a: Note, b: Note) => collator.compare(a.title || '', b.title || '')
      : o.sortBy === 'color'
        ? (a: Note, b: Note) => (a.color < b.color ? -1 : a.color > b.color ? 1 : 0)
        : (a: Note, b: Note) => Date.parse(a.updatedAt) - Date.parse(b.updatedAt);
  out.sort(cmp);
  if (!o.asc) out.reverse();
  return { pinned: out.filter((n) => n.isPinned), others: out.filter((n) => !n.isPinned) };
}

export function allTags(notes: readonly Note[]): string[] {
  const set = new Set<string>();
  for (const n of notes) for (const t of tagsOf(n.content)) set.add(t);
  return [...set].sort(collator.compare);
}

// --- saving ------------------------------------------------------------------------
export interface EditorFields {
  title: string;
  content: string;
  color: string;
  passphrase: string;
}
// What to store for the edited content. An encrypted note whose content field
// stays empty keeps its stored ciphertext: changing only the title or colour
// must not wipe the text.
export function contentPlan(f: EditorFields, stored: string | null): { error: string } | { keep: string } | { plain: string } | { encrypt: string } {
  const keep = stored !== null && isEncrypted(stored) && f.content === '';
  if (!f.title && !f.content && !keep) return { error: 'Başlık veya içerik gerekli' };
  if (keep) return { keep: stored! };
  if (f.passphrase) return { encrypt: f.content };
  return { plain: f.content };
}

// --- reminders -----------------------------------------------------------------------
export interface ReminderForm {
  type: string;
  channel: 'telegram' | 'email';
  message: string;
  date: string;
  time: string;
  interval: number;
  max: number;
}
export function reminderBody(f: ReminderForm, noteTitle: string) {
  const at = f.date && f.time ? new Date(`${f.date}T${f.time}`).toISOString() : null;
  return {
    reminderType: f.type,
    channel: f.channel,
    message: f.message || noteTitle || 'Hatırlatıcı',
    remindAt: at,
    intervalMinutes: needsInterval(f.type) ? f.interval : null,
    maxReminders: needsMax(f.type) ? f.max : null,
  };
}
export function reminderRefusal(f: ReminderForm, telegramLinked: boolean): string | null {
  if (f.channel === 'telegram' && !telegramLinked) return 'Önce Telegram bağla';
  if (needsDate(f.type) && (!f.date || !f.time)) return 'Tarih ve saat gerekli';
  return null;
}

// --- exports -------------------------------------------------------------------------
export function noteMarkdown(n: { title: string; content: string }): { name: string; text: string } {
  const body = isEncrypted(n.content) ? '*(şifreli içerik)*' : n.content ?? '';
  return { name: (n.title || 'not') + '.md', text: `# ${n.title || 'Başlıksız'}\n\n${body}` };
}
export function notesExport(notes: readonly Note[], now = new Date()): { name: string; text: string } {
  const doc = {
    exportedAt: now.toISOString(),
    noteCount: notes.length,
    notes: notes.map((n) => ({ title: n.title, content: n.content, color: n.color, isPinned: n.isPinned, createdAt: n.createdAt, updatedAt: n.updatedAt })),
  };
  return { name: `notlar-${now.toISOString().slice(0, 10)}.json`, text: JSON.stringify(doc, null, 2) };
}

export const cardDate = (iso: string) => {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleString('tr-TR', { day: '2-digit', month: '2-digit', year: 'numeric', hour: '2-digit', minute: '2-digit' });
};
export const excerpt = (c: string) => (c.length > 150 ? c.slice(0, 150) + '…' : c);
