// The account page inside the desktop window (the shell bridge answers the
// plug-ins; REST goes through the HTTP plug-in to the fake service).
import { createHash } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Bridge } from './lib/bridge';
import { control, until } from './lib/harness';
import { freshUser, noneBlocked, openGuarded, shellPage, type Guarded } from './lib/pages';

let b: Guarded;
const bridge = new Bridge();
beforeAll(async () => {
  b = await openGuarded();
});
afterAll(async () => {
  await bridge.close();
  noneBlocked(b);
  await b.close();
});

describe('profile page in the window', () => {
  it('shows the app version and the assistant tab, and uploads the picture as one multipart request', async () => {
    const user = freshUser('masa');
    const page = await shellPage(b, bridge, '/profile', { user });
    await page.waitForSelector('[data-test=app-version]');
    await until(async () => (await page.textContent('[data-test=app-version] span')) === 'Uygulama v0.1.2', 'version');
    expect(await page.textContent('[data-tab=agent]')).toContain('Asistan erişimi');
    await page.goto(page.url().replace(/\/profile.*/, '/profile?tab=agent'));
    await page.waitForSelector('[data-test=tab-agent]');

    const bytes = Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), Buffer.from([...Array(4000)].map((_, i) => i % 256))]);
    await control('DELETE', '/log');
    await page.click('[data-tab=profile]');
    await page.setInputFiles('[data-test=avatar-input]', { name: 'yüz.png', mimeType: 'image/png', buffer: bytes });
    await until(async () => (await page.textContent('[data-test=flash]').catch(() => '')) === 'Avatar güncellendi', 'uploaded');
    const uploads = ((await control('GET', '/log')) as { method: string; path: string; headers: Record<string, string>; size: number }[]).filter((r) => r.path === '/api/auth/avatar');
    expect(uploads).toHaveLength(1);
    expect(uploads[0].method).toBe('POST');
    expect(uploads[0].headers['content-type']).toMatch(/^multipart\/form-data; boundary=/);
    const acc = (await control('GET', '/profile/' + user)) as { avatarFileId: string };
    const stored = (await control('GET', '/avatar/' + acc.avatarFileId)) as { size: number; sha256: string; type: string };
    expect(stored).toStrictEqual({ size: bytes.length, type: 'image/png', sha256: createHash('sha256').update(bytes).digest('hex') });
    await page.close();
  });
});
