import { createCipheriv, createDecipheriv, pbkdf2Sync, randomBytes } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { decryptNoteContent, encryptNoteContent, ENC_MARK } from './crypto';

// An independent implementation of the stored form on Node's crypto.
function nodeEncrypt(text: string, pass: string, salt = randomBytes(16), iv = randomBytes(12)) {
  const key = pbkdf2Sync(Buffer.from(pass, 'utf8'), salt, 100_000, 32, 'sha256');
  const c = createCipheriv('aes-256-gcm', key, iv);
  const body = Buffer.concat([c.update(text, 'utf8'), c.final(), c.getAuthTag()]);
  return ENC_MARK + Buffer.concat([salt, iv, body]).toString('base64');
}
function nodeDecrypt(content: string, pass: string) {
  const all = Buffer.from(content.slice(ENC_MARK.length), 'base64');
  const key = pbkdf2Sync(Buffer.from(pass, 'utf8'), all.subarray(0, 16), 100_000, 32, 'sha256');
  const d = createDecipheriv('aes-256-gcm', key, all.subarray(16, 28));
  d.setAuthTag(all.subarray(all.length - 16));
  return Buffer.concat([d.update(all.subarray(28, all.length - 16)), d.final()]).toString('utf8');
}

describe('note encryption', () => {
  it.each([
    ['empty', ''],
    ['one letter', 'a'],
    ['Turkish letters', 'ğüşİ'],
    ['100 kB', 'x'.repeat(100_000)],
  ])('%s: decrypts in Node, has the stored length, round-trips', async (_n, text) => {
    const enc = await encryptNoteContent(text, 'parola 1');
    expect(enc.startsWith(ENC_MARK)).toBe(true);
    expect(enc.slice(8)).toMatch(/^[A-Za-z0-9+/]+={0,2}$/);
    expect(Buffer.from(enc.slice(8), 'base64').length).toBe(28 + Buffer.byteLength(text, 'utf8') + 16);
    expect(nodeDecrypt(enc, 'parola 1')).toBe(text);
    expect(await decryptNoteContent(enc, 'parola 1')).toBe(text);
  });

  it("decrypts Node's ciphertext of a fixed salt and IV", async () => {
    const enc = nodeEncrypt('gizli not ✓', 'şifre', Buffer.alloc(16, 7), Buffer.alloc(12, 9));
    expect(await decryptNoteContent(enc, 'şifre')).toBe('gizli not ✓');
  });

  it('two saves of one text differ', async () => {
    expect(await encryptNoteContent('aynı', 'p')).not.toBe(await encryptNoteContent('aynı', 'p'));
  });

  it('gives none for a wrong passphrase, a flipped byte, bad base64 and a short body; plain text comes back unchanged', async () => {
    const enc = nodeEncrypt('metin', 'doğru');
    const raw = Buffer.from(enc.slice(8), 'base64');
    raw[30] ^= 1;
    const flipped = ENC_MARK + raw.toString('base64');
    const short = ENC_MARK + Buffer.alloc(43).toString('base64');
    expect(await decryptNoteContent(enc, 'yanlış')).toBeNull();
    expect(await decryptNoteContent(flipped, 'doğru')).toBeNull();
    expect(await decryptNoteContent(ENC_MARK + '!!!notbase64', 'doğru')).toBeNull();
    expect(await decryptNoteContent(short, 'doğru')).toBeNull();
    expect(await decryptNoteContent('düz metin', 'x')).toBe('düz metin');
  });
});
