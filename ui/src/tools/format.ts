// Display rules of the network and archive pages.
import type { IpInfo } from './api';
import { byteSize } from '../pagekit/format';

// 500 -> "500.0 B", 1536 -> "1.5 KB"; 0 or missing -> "0 B".
export const formatSize = (size: number | null | undefined) => byteSize(size);

// A ping bar is full at 300 ms.
export const pingBarPercent = (ms: number) => Math.min(100, ms / 3);

// The host of a site check: one leading "http://" or "https://" (lower case) off, then up to the first "/".
export function siteHost(typed: string): string {
  let t = typed.trim();
  if (t.startsWith('http://')) t = t.slice(7);
  else if (t.startsWith('https://')) t = t.slice(8);
  const slash = t.indexOf('/');
  return slash < 0 ? t : t.slice(0, slash);
}

// The file name after the last "/" or "\", and the folder before it.
const lastSep = (p: string) => Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
export const fileNameOf = (p: string) => p.slice(lastSep(p) + 1);
export const folderOf = (p: string) => (lastSep(p) < 0 ? p : p.slice(0, lastSep(p)));

// Characters that change how a name reads without being seen: controls, line
// and paragraph separators, and the marks that reorder text (U+202E before
// "gnp.exe" shows a name that seems to end in ".png").
const hidden = (c: number) =>
  c < 0x20 || (c >= 0x7f && c <= 0x9f) || c === 0x61c || c === 0x200e || c === 0x200f ||
  (c >= 0x2028 && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);

// An archive entry's name as shown: each such character as "\u{202E}".
export function visibleName(name: string): string {
  let out = '';
  for (const ch of name) {
    const c = ch.codePointAt(0)!;
    out += hidden(c) ? `\\u{${c.toString(16).toUpperCase().padStart(4, '0')}}` : ch;
  }
  return out;
}

const shown = (v: unknown) => (v === undefined || v === null || v === '' ? '-' : String(v));

export function ipCells(info: IpInfo): [string, string][] {
  const country = info.country_name ? `${info.country_name} (${shown(info.country_code)})` : '-';
  const coords = info.latitude === undefined || info.latitude === null ? '-' : `${info.latitude}, ${info.longitude}`;
  return [
    ['Şehir', shown(info.city)],
    ['Bölge', shown(info.region)],
    ['Ülke', country],
    ['ISP', shown(info.org)],
    ['ASN', shown(info.asn)],
    ['Posta', shown(info.postal)],
    ['Timezone', shown(info.timezone)],
    ['Koordinat', coords],
  ];
}
