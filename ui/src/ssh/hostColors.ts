// Host colours shared by the SSH, Redis and database pages: one colour per host
// text, chosen by the user or derived from the text's hash.
import { reactive } from 'vue';

export const hostPalette = [
  '#2DD4BF', '#60A5FA', '#F472B6', '#FBBF24', '#A78BFA', '#34D399',
  '#FB7185', '#38BDF8', '#FACC15', '#C084FC', '#4ADE80', '#F97316',
] as const;

export const HOST_COLORS_KEY = 'sshHostColors';

function readChoices(): Record<string, string> {
  try {
    const raw = localStorage.getItem(HOST_COLORS_KEY);
    if (!raw) return {};
    const v = JSON.parse(raw);
    if (v && typeof v === 'object' && !Array.isArray(v)) return v as Record<string, string>;
  } catch {
    // unreadable: nothing chosen
  }
  return {};
}

// Read once; every swatch and border reads this object, so a choice shows at once.
export const hostChoices = reactive<Record<string, string>>(readChoices());

export function hostHash(text: string): number {
  let v = 0;
  for (let i = 0; i < text.length; i++) v = (Math.imul(v, 31) + text.charCodeAt(i)) >>> 0;
  return v;
}

export function hostColor(host: string | null | undefined): string {
  if (!host) return hostPalette[0];
  const c = hostChoices[host];
  if (typeof c === 'string' && c) return c;
  return hostPalette[hostHash(host) % hostPalette.length];
}

export function setHostColor(host: string, color: string) {
  if (!host) return;
  hostChoices[host] = color;
  try {
    localStorage.setItem(HOST_COLORS_KEY, JSON.stringify(hostChoices));
  } catch {
    // kept for this run
  }
}
