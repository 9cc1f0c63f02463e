// The size texts of the storage and sharing pages; each page has its own rule.
const UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB'];

function scaled(bytes: number, maxUnit = UNITS.length - 1): [number, number] {
  let v = bytes;
  let i = 0;
  while (v >= 1024 && i < maxUnit) {
    v /= 1024;
    i++;
  }
  return [v, i];
}

const trimmed = (v: number, decimals: number) => String(Number(v.toFixed(decimals)));

// The file manager and shared-with-me: at most one decimal, none when ".0"; empty for zero.
export function storageSize(bytes?: number | null): string {
  const b = Number(bytes) || 0;
  if (b <= 0) return '';
  const [v, i] = scaled(b);
  return `${trimmed(v, 1)} ${UNITS[i]}`;
}

// Quick share and the properties dialog: at most two decimals, no trailing zeros.
export function twoDecimalSize(bytes?: number | null): string {
  const b = Number(bytes) || 0;
  if (b <= 0) return '0 B';
  const [v, i] = scaled(b);
  return `${trimmed(v, 2)} ${UNITS[i]}`;
}

// The quick-share history: bytes whole, one decimal above.
export function historySize(bytes?: number | null): string {
  const b = Number(bytes) || 0;
  if (b <= 0) return '0 B';
  const [v, i] = scaled(b);
  return i === 0 ? `${Math.round(v)} B` : `${v.toFixed(1)} ${UNITS[i]}`;
}

// Upload boxes: up to GB; under 10 one decimal above bytes, else rounded.
export function boxSize(bytes?: number | null): string {
  const b = Number(bytes) || 0;
  const [v, i] = scaled(b, 3);
  return `${i > 0 && v < 10 ? v.toFixed(1) : Math.round(v)} ${UNITS[i]}`;
}

// The download list and the public page: always one decimal, bytes too.
export function oneDecimalSize(bytes?: number | null): string {
  const b = Number(bytes) || 0;
  if (b <= 0) return '0 B';
  const [v, i] = scaled(b);
  return `${v.toFixed(1)} ${UNITS[i]}`;
}
