// Texts of the chat: list times, day separators, previews and file sizes.
import type { ChatMessage } from './friends';
import { byteSize } from '../pagekit/format';

const two = (n: number) => String(n).padStart(2, '0');
const sameDay = (a: Date, b: Date) => a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

export function listTime(iso: string | null | undefined, now = new Date()): string {
  if (!iso) return '';
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  return sameDay(d, now) ? `${two(d.getHours())}:${two(d.getMinutes())}` : `${two(d.getDate())}.${two(d.getMonth() + 1)}`;
}

export function dayLabel(iso: string, now = new Date()): string {
  const d = new Date(iso);
  if (sameDay(d, now)) return 'Bugün';
  const y = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameDay(d, y)) return 'Dün';
  return d.toLocaleDateString('tr-TR', { day: '2-digit', month: 'long', year: 'numeric' });
}

// The separator to show before message i, or null.
export function separatorBefore(list: readonly ChatMessage[], i: number, now = new Date()): string | null {
  if (i === 0) return dayLabel(list[0].createdAt, now);
  return sameDay(new Date(list[i - 1].createdAt), new Date(list[i].createdAt)) ? null : dayLabel(list[i].createdAt, now);
}

export function preview(m: ChatMessage | null | undefined, online: boolean): string {
  if (!m) return online ? 'Çevrimiçi' : 'Çevrimdışı';
  const body = m.messageType === 'image' ? '📷 Fotoğraf' : m.messageType === 'file' ? '📎 ' + (m.fileName || 'Dosya') : m.content ?? '';
  return (m.isMine ? 'Sen: ' : '') + body;
}

export const chatSize = (n?: number | null) => byteSize(n, { empty: '' });

export const CHAT_FILE_MAX = 52_428_800;
