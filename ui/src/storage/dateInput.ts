// An expiry typed in the Turkish form "GG.AA.YYYY SS:DD", local time. The
// browser's own date and time field follows the system's locale rather than
// the page's language, and showed "12/17/2026, 12:30" in a Turkish window.
export const DATE_TIME_HINT = 'GG.AA.YYYY SS:DD';
export const DATE_TIME_FORMAT_ERROR = 'Tarihi GG.AA.YYYY SS:DD biçiminde yaz (ör. 17.12.2026 12:30)';
export const DATE_TIME_PAST_ERROR = 'Son kullanma ileri bir zaman olmalı';

export type ParsedDateTime = { ok: true; date: Date | null } | { ok: false; error: string };

const FORM = /^(\d{1,2})[./](\d{1,2})[./](\d{4})\s+(\d{1,2})[:.](\d{2})$/;

// Empty text is no date; a date that does not exist (31.02) or has passed is an error.
export function parseLocalDateTime(text: string, now = Date.now()): ParsedDateTime {
  const t = text.trim();
  if (!t) return { ok: true, date: null };
  const m = FORM.exec(t);
  if (!m) return { ok: false, error: DATE_TIME_FORMAT_ERROR };
  const [day, month, year, hour, minute] = m.slice(1).map(Number);
  const d = new Date(year, month - 1, day, hour, minute);
  const same = d.getFullYear() === year && d.getMonth() === month - 1 && d.getDate() === day && d.getHours() === hour && d.getMinutes() === minute;
  if (!same || hour > 23 || minute > 59) return { ok: false, error: DATE_TIME_FORMAT_ERROR };
  if (d.getTime() <= now) return { ok: false, error: DATE_TIME_PAST_ERROR };
  return { ok: true, date: d };
}
