// Byte sizes and "how long ago" texts of every page. Pages differ only in the
// options their texts are given with.

export const BYTE_UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB'] as const;

export interface SizeOptions {
  // digits after the point above plain bytes (1 unless given)
  decimals?: number;
  // drops trailing zeros: 1.50 → 1.5, 2.0 → 2
  trim?: boolean;
  // plain bytes without decimals even when `decimals` is set
  wholeBytes?: boolean;
  // one decimal under 10, none from 10 on (above plain bytes)
  tenths?: boolean;
  // the last unit, as an index of BYTE_UNITS
  maxUnit?: number;
  // the text of zero, of a negative and of a missing size
  empty?: string;
}

export function byteSize(bytes: number | null | undefined, o: SizeOptions = {}): string {
  const n = Number(bytes);
  if (bytes === null || bytes === undefined || !Number.isFinite(n) || n <= 0) return o.empty ?? '0 B';
  const max = o.maxUnit ?? BYTE_UNITS.length - 1;
  let v = n;
  let u = 0;
  while (v >= 1024 && u < max) {
    v /= 1024;
    u++;
  }
  let digits = o.decimals ?? 1;
  if (o.tenths) digits = u > 0 && v < 10 ? 1 : 0;
  if (u === 0 && o.wholeBytes) digits = 0;
  const text = o.trim ? String(Number(v.toFixed(digits))) : v.toFixed(digits);
  return `${text} ${BYTE_UNITS[u]}`;
}

export interface AgoOptions {
  // the text under a minute
  justNow: 'şimdi' | 'az önce';
  // after the count of minutes or hours: " önce", or nothing
  suffix?: string;
  // minutes and hours counted down (floor, the default) or to the nearest
  rounding?: 'floor' | 'round';
  // the text from a day on; by default "{n} gün önce"
  older?: (at: number) => string;
}

// The text for a moment `at` (milliseconds) seen at `now`; a moment in the
// future reads as now.
export function ago(at: number, now: number, o: AgoOptions): string {
  const s = Math.max(0, (now - at) / 1000);
  const count = o.rounding === 'round' ? Math.round : Math.floor;
  const suffix = o.suffix ?? ' önce';
  if (s < 60) return o.justNow;
  if (s < 3600) return `${count(s / 60)} dk${suffix}`;
  if (s < 86400) return `${count(s / 3600)} sa${suffix}`;
  return o.older ? o.older(at) : `${Math.floor(s / 86400)} gün önce`;
}

// A service date-time text as milliseconds, or null when it is none.
export function timeOf(v: unknown): number | null {
  const t = typeof v === 'string' && v ? Date.parse(v) : NaN;
  return Number.isFinite(t) ? t : null;
}

// A service path as the pages show it: from the root, with its leading "/".
// What is sent to the service stays as it came.
export function shownPath(p: string | null | undefined): string {
  return '/' + (p ?? '').replace(/^\/+/, '');
}
