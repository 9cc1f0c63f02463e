// Client-side encryption of note contents. Stored form: "[ENC:v1]" + base64 of
// salt (16) ‖ IV (12) ‖ AES-256-GCM ciphertext with its 16-byte tag; the key is
// PBKDF2-HMAC-SHA-256 of the UTF-8 passphrase, 100,000 iterations.
export const ENC_MARK = '[ENC:v1]';
export const PBKDF2_ITERATIONS = 100_000;
const SALT = 16;
const IV = 12;
const TAG = 16;

export const isEncrypted = (content: string | null | undefined) => typeof content === 'string' && content.startsWith(ENC_MARK);

function subtle(): SubtleCrypto {
  const s = globalThis.crypto?.subtle;
  if (!s) throw new Error('WebCrypto yok');
  return s;
}

export async function deriveNoteKey(passphrase: string, salt: Uint8Array): Promise<CryptoKey> {
  const base = await subtle().importKey('raw', new TextEncoder().encode(passphrase), 'PBKDF2', false, ['deriveKey']);
  return subtle().deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt: salt as BufferSource, iterations: PBKDF2_ITERATIONS },
    base,
    { name: 'AES-GCM', length: 256 },
    false,
    ['encrypt', 'decrypt'],
  );
}

function toBase64(bytes: Uint8Array): string {
  let s = '';
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}
function fromBase64(text: string): Uint8Array<ArrayBuffer> | null {
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(text) || text.length % 4 !== 0) return null;
  try {
    const s = atob(text);
    const out = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out;
  } catch {
    return null;
  }
}

// Throws when the web view has no cryptography: an asked-for encryption never
// falls back to plain text.
export async function encryptNoteContent(text: string, passphrase: string): Promise<string> {
  const salt = globalThis.crypto.getRandomValues(new Uint8Array(SALT));
  const iv = globalThis.crypto.getRandomValues(new Uint8Array(IV));
  const key = await deriveNoteKey(passphrase, salt);
  const sealed = new Uint8Array(await subtle().encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(text)));
  const all = new Uint8Array(SALT + IV + sealed.length);
  all.set(salt, 0);
  all.set(iv, SALT);
  all.set(sealed, SALT + IV);
  return ENC_MARK + toBase64(all);
}

export async function decryptNoteContent(content: string, passphrase: string): Promise<string | null> {
  if (!isEncrypted(content)) return content;
  const all = fromBase64(content.slice(ENC_MARK.length));
  if (!all || all.length < SALT + IV + TAG) return null;
  try {
    const key = await deriveNoteKey(passphrase, all.subarray(0, SALT));
    const plain = await subtle().decrypt({ name: 'AES-GCM', iv: all.subarray(SALT, SALT + IV) }, key, all.subarray(SALT + IV));
    return new TextDecoder('utf-8', { fatal: true }).decode(plain);
  } catch {
    return null;
  }
}
