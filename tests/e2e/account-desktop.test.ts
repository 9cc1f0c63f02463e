// The account page inside the desktop window (the shell bridge answers the
// plug-ins; REST goes through the HTTP plug-in to the fake service, and the
// picture upload through the real native upload commands of quorin-cmd).
import { createHash } from 'node:crypto';
import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Bridge, quorinCmd } from './lib/bridge';
import { control, until } from './lib/harness';
import { freshUser, noneBlocked, openGuarded, shellPage, shot, type Guarded } from './lib/pages';

const ready = !!quorinCmd();
if (!ready) console.warn('account-desktop: quorin-cmd missing; skipped');

let b: Guarded;
const bridge = new Bridge();
beforeAll(async () => {
  b = await openGuarded();
  if (ready) await bridge.useRunner();
});
afterAll(async () => {
  await bridge.close();
  noneBlocked(b);
  await b.close();
});

type Logged = { method: string; path: string; headers: Record<string, string>; size: number };
const spooled = () => {
  const dir = path.join(bridge.runner!.home, '.cache/com.quorin.talvex/uploads');
  return existsSync(dir) ? readdirSync(dir) : [];
};

describe.skipIf(!ready)('profile page in the window', () => {
  it('shows the app version and the assistant tab, and uploads the picture as one multipart request', async () => {
    const user = freshUser('masa');
    const page = await shellPage(b, bridge, '/profile', { user });
    await page.waitForSelector('[data-test=app-version]');
    await until(async () => (await page.textContent('[data-test=app-version] span')) === 'Uygulama v0.1.2', 'version');
    expect(await page.textContent('[data-tab=agent]')).toContain('Asistan erişimi');
    await page.goto(page.url().replace(/\/profile.*/, '/profile?tab=agent'));
    await page.waitForSelector('[data-test=tab-agent]');
    await shot(page, 'profile-agent');

    const bytes = Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), Buffer.from([...Array(4000)].map((_, i) => i % 256))]);
    await control('DELETE', '/log');
    await page.click('[data-tab=profile]');
    await page.setInputFiles('[data-test=avatar-input]', { name: 'yüz.png', mimeType: 'image/png', buffer: bytes });
    await until(async () => (await page.textContent('[data-test=flash]').catch(() => '')) === 'Avatar güncellendi', 'uploaded').catch(async (e) => {
      console.log('FLASH', await page.textContent('[data-test=flash]').catch(() => ''), JSON.stringify(bridge.calls.filter((c) => c.cmd.startsWith('upload')).map((c) => [c.cmd, JSON.stringify(c.args).slice(0, 300)])));
      throw e;
    });
    const uploads = ((await control('GET', '/log')) as Logged[]).filter((r) => r.path === '/api/auth/avatar');
    expect(uploads).toHaveLength(1);
    expect(uploads[0].method).toBe('POST');
    expect(uploads[0].headers['content-type']).toMatch(/^multipart\/form-data; boundary=/);
    expect(Number(uploads[0].headers['content-length'])).toBe(uploads[0].size);
    expect(uploads[0].headers['transfer-encoding']).toBeUndefined();
    expect(uploads[0].headers.authorization).toMatch(/^Bearer /);
    expect(bridge.callsOf('upload_chunk')).toHaveLength(1);
    expect(spooled()).toEqual([]);
    const acc = (await control('GET', '/profile/' + user)) as { avatarFileId: string };
    const stored = (await control('GET', '/avatar/' + acc.avatarFileId)) as { size: number; sha256: string; type: string };
    expect(stored).toStrictEqual({ size: bytes.length, type: 'image/png', sha256: createHash('sha256').update(bytes).digest('hex') });
    await page.close();
  });

  it.each([
    ['an error answer shows the service text', { status: 500, body: { error: 'Depolama dolu' } }, 'Depolama dolu'],
    ['a redirect is not followed: it fails with its status', { status: 302, body: '', contentType: 'text/plain', headers: { Location: '/api/moved-upload' } }, 'HTTP 302'],
  ])('%s and leaves no spool file', async (_n, f, flash) => {
    const page = await shellPage(b, bridge, '/profile', { user: freshUser('masa') });
    await page.waitForSelector('[data-test=avatar-input]', { state: 'attached' });
    await control('DELETE', '/log');
    await control('POST', '/fault', { method: 'POST', path: '/api/auth/avatar', ...f });
    await page.setInputFiles('[data-test=avatar-input]', { name: 'a.png', mimeType: 'image/png', buffer: Buffer.from('89504e470d0a1a0a00', 'hex') });
    await until(async () => (await page.textContent('[data-test=flash]').catch(() => '')) === flash, flash);
    const log = (await control('GET', '/log')) as Logged[];
    expect(log.filter((r) => r.path === '/api/moved-upload')).toEqual([]);
    expect(log.filter((r) => r.path === '/api/auth/avatar').map((r) => r.method)).toEqual(['POST']);
    expect(spooled()).toEqual([]);
    await control('DELETE', '/fault');
    await page.close();
  });
});
