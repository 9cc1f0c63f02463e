import jsQR from 'jsqr';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { totp } from '../fake-service/lib/totp.js';
import { makeAccount, signedIn } from './lib/accounts';
import { UI, control, openBrowser, pathOf, until, type Browser } from './lib/harness';
import { shot } from './lib/pages';

let b: Browser;
beforeAll(async () => {
  b = await openBrowser();
});
afterAll(() => b.close());

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=', 'base64');
const log = async () => (await control('GET', '/log')) as { method: string; path: string; query: Record<string, string>; body: string }[];
const flash = (page: Page) => page.evaluate(() => document.querySelector('[data-test=flash]')?.textContent ?? null);
const disabled = (page: Page, sel: string) => page.$eval(sel, (e) => (e as HTMLButtonElement).disabled);

describe('profile page', () => {
  it('edits the name and bio, uploads and removes a picture, refuses an SVG', async () => {
    await makeAccount('pelin');
    const page = await signedIn(b, 'pelin', '/profile');
    await page.waitForSelector('[data-test=username]');
    expect(await disabled(page, '[data-test=save]')).toBe(true);
    expect(await disabled(page, '[data-test=revert]')).toBe(true);
    await page.fill('[data-test=username]', 'pelin2');
    await page.fill('[data-test=bio]', '<b>merhaba</b>');
    expect(await disabled(page, '[data-test=save]')).toBe(false);
    await page.click('[data-test=save]');
    await until(async () => (await flash(page)) === 'Profil kaydedildi', 'saved');
    await until(async () => (await page.textContent('[data-test=user-button]'))?.includes('pelin2'), 'top bar name');
    expect(await page.textContent('.prof__bio')).toBe('<b>merhaba</b>');
    expect(await disabled(page, '[data-test=save]')).toBe(true);
    await shot(page, 'profile-tab');

    await page.setInputFiles('[data-test=avatar-input]', { name: 'p.png', mimeType: 'image/png', buffer: PNG });
    await until(async () => (await flash(page)) === 'Avatar güncellendi', 'avatar saved');
    const src = await page.getAttribute('[data-test=avatar-img]', 'src');
    const stored = (await control('GET', '/profile/pelin2')) as { avatarFileId: string };
    expect(src).toBe(`${process.env.QUORIN_FAKE_SERVICE}/api/auth/avatar/${stored.avatarFileId}`);
    await until(() => page.$eval('[data-test=avatar-img]', (i) => (i as HTMLImageElement).naturalWidth === 1), 'picture shown');
    await page.click('[data-test=avatar-remove]');
    await page.waitForSelector('[data-test=avatar-img]', { state: 'detached' });

    await control('DELETE', '/log');
    await page.setInputFiles('[data-test=avatar-input]', { name: 'x.svg', mimeType: 'image/svg+xml', buffer: Buffer.from('<svg xmlns="http://www.w3.org/2000/svg"/>') });
    await until(async () => (await flash(page)) === 'Avatar yalnız PNG, JPG, WEBP ya da GIF olabilir', 'refused');
    expect((await log()).filter((r) => r.path === '/api/auth/avatar')).toEqual([]);
    await page.close();
  });

  it('a tab query selects usage but never "agent" in a browser, and later queries switch only to usage', async () => {
    await makeAccount('tuna');
    const page = await signedIn(b, 'tuna', '/profile?tab=agent');
    await page.waitForSelector('[data-test=tab-profile]');
    expect(await page.$('[data-tab=agent]')).toBeNull();
    await page.goto(UI + '/profile?tab=usage');
    await page.waitForSelector('[data-test=tab-usage]');
    await page.click('[data-tab=security]');
    await page.evaluate(() => history.pushState({}, '', '/profile?tab=devices'));
    await page.evaluate(() => window.dispatchEvent(new PopStateEvent('popstate')));
    await page.waitForSelector('[data-test=tab-security]');
    await page.close();
  });
});

describe('security tab', () => {
  it('answers 404s with the four "not yet" texts and handles verification', async () => {
    await makeAccount('sena');
    const page = await signedIn(b, 'sena', '/profile');
    await page.click('[data-tab=security]');
    await page.waitForSelector('[data-test=pw-current]');
    await shot(page, 'profile-security');
    for (const p of ['change-password', 'email', 'delete-account', 'sessions']) await control('POST', '/fault', { path: '/api/auth/' + p, status: 404, body: {} });
    await page.fill('[data-test=pw-current]', 'secret123');
    await page.fill('[data-test=pw-next]', 'newsecret1');
    await page.fill('[data-test=pw-again]', 'newsecret1');
    await page.click('[data-test=pw-change]');
    await until(async () => (await flash(page)) === 'Şifre değiştirme henüz sunucuda etkin değil', 'password 404');
    await page.fill('[data-test=email-new]', 'sena@yeni.test');
    await page.fill('[data-test=email-password]', 'secret123');
    await page.click('[data-test=email-change]');
    await until(async () => (await flash(page)) === 'E-posta değiştirme henüz sunucuda etkin değil', 'email 404');
    await page.click('[data-test=delete-account]');
    await page.fill('[data-test=delete-password]', 'secret123');
    await page.click('[data-test=delete-confirm]');
    await until(async () => (await flash(page)) === 'Hesap silme henüz sunucuda etkin değil', 'delete 404');
    await page.click('[data-test=delete-dialog] .q-btn:not(.q-btn--danger)');
    await page.click('[data-tab=devices]');
    await until(async () => (await flash(page)) === 'Cihaz listesi henüz sunucuda etkin değil', 'sessions 404');

    await control('POST', '/profile/email-verification', { username: 'sena', on: true });
    await page.click('[data-tab=security]');
    await page.fill('[data-test=email-new]', ' sena@yeni.test');
    await page.fill('[data-test=email-password]', 'secret123');
    await page.click('[data-test=email-change]');
    await until(async () => (await flash(page)) === 'Geçerli bir e-posta gir', 'typed with a blank');
    await page.fill('[data-test=email-new]', 'sena@yeni.test');
    await page.click('[data-test=email-change]');
    await until(async () => (await flash(page)) === 'Yeni adresine doğrulama kodu gönderildi', 'verification');
    expect(await page.inputValue('[data-test=email-new]')).toBe('');
    await page.close();
  });

  it('sets up two-factor from a scannable QR code, regenerates, disables, then deletes the account with a code', async () => {
    await makeAccount('kaan');
    const page = await signedIn(b, 'kaan', '/profile');
    await page.click('[data-tab=security]');
    await page.click('[data-test=tfa-start]');
    await page.waitForSelector('[data-test=tfa-qr]');
    await until(() => page.$eval('[data-test=tfa-qr]', (i) => (i as HTMLImageElement).complete), 'qr drawn');
    const img = await page.$eval('[data-test=tfa-qr]', (i) => {
      const im = i as HTMLImageElement;
      const c = document.createElement('canvas');
      c.width = im.naturalWidth;
      c.height = im.naturalHeight;
      const g = c.getContext('2d')!;
      g.drawImage(im, 0, 0);
      return { w: c.width, h: c.height, data: Array.from(g.getImageData(0, 0, c.width, c.height).data) };
    });
    const decoded = jsQR(new Uint8ClampedArray(img.data), img.w, img.h);
    const secret = (await page.textContent('[data-test=tfa-secret]'))!.trim();
    expect(decoded?.data).toMatch(new RegExp(`^otpauth://totp/.*secret=${secret}&`));
    // 5 px per module and 8 px of padding on each side
    expect((img.w - 16) % 5).toBe(0);
    await shot(page, 'two-factor-scan');

    const code = totp(secret);
    await page.fill('[data-test=tfa-code]', code.slice(0, 3) + ' ' + code.slice(3));
    await page.click('[data-test=tfa-enable]');
    await page.waitForSelector('[data-test=tfa-codes]');
    const codes = await page.$$eval('[data-test=tfa-code-item]', (els) => els.map((e) => e.textContent));
    expect(codes).toHaveLength(8);
    await shot(page, 'two-factor-codes');
    expect(await disabled(page, '[data-test=tfa-done]')).toBe(true);
    await page.check('[data-test=tfa-saved]');
    await page.click('[data-test=tfa-done]');
    await page.waitForSelector('[data-test=tfa-left]');
    expect(await page.textContent('[data-test=tfa-left]')).toBe('8');
    expect(await page.content()).not.toContain(codes[0]!);

    await page.click('[data-test=tfa-regen]');
    await page.fill('[data-test=tfa-regen-code]', totp(secret));
    await page.click('[data-test=tfa-regen-ok]');
    await page.waitForSelector('[data-test=tfa-codes]');
    const fresh = await page.$$eval('[data-test=tfa-code-item]', (els) => els.map((e) => e.textContent!));
    expect(fresh).not.toContain(codes[0]);
    await page.check('[data-test=tfa-saved]');
    await page.click('[data-test=tfa-done]');

    // a recovery code switches it off once
    await page.click('[data-test=tfa-disable]');
    await page.fill('[data-test=tfa-disable-password]', 'secret123');
    await page.fill('[data-test=tfa-disable-code]', fresh[0]);
    await page.click('[data-test=tfa-disable-ok]');
    await until(async () => (await flash(page)) === 'İki adımlı doğrulama kapatıldı', 'disabled');
    await page.waitForSelector('[data-test=tfa-start]');

    // on again, then delete with the code
    await page.click('[data-test=tfa-start]');
    const s2 = (await page.textContent('[data-test=tfa-secret]'))!.trim();
    await page.fill('[data-test=tfa-code]', totp(s2));
    await page.click('[data-test=tfa-enable]');
    await page.check('[data-test=tfa-saved]');
    await page.click('[data-test=tfa-done]');
    await page.click('[data-test=delete-account]');
    expect(await disabled(page, '[data-test=delete-confirm]')).toBe(true);
    await page.fill('[data-test=delete-password]', 'secret123');
    const c2 = totp(s2);
    await page.fill('[data-test=delete-code]', c2);
    await page.press('[data-test=delete-code]', 'Enter');
    await until(() => pathOf(page) === '/home', 'home after deletion');
    await page.waitForSelector('[data-test=sign-in]');
    const acc = (await control('GET', '/profile/kaan')) as { deleted: boolean; deleteRequest: unknown };
    expect(acc.deleted).toBe(true);
    expect(acc.deleteRequest).toStrictEqual({ password: 'secret123', code: c2 });
    await page.close();
  });
});

describe('devices and usage', () => {
  it('lists sessions with their actions and dialogs', async () => {
    await makeAccount('derya');
    const page = await signedIn(b, 'derya', '/profile');
    await page.click('[data-tab=devices]');
    await page.waitForSelector('[data-test=session-row]');
    expect(await page.$('[data-test=revoke-others]')).toBeNull();
    expect(await page.$$('[data-test=session-row] [data-test=freeze]')).toHaveLength(0);

    await control('POST', '/profile/sessions', {
      username: 'derya',
      sessions: [
        { deviceName: 'Ofis PC', platform: 'windows', online: true, lastSeenAt: new Date(Date.now() - 90_000).toISOString(), ip: '10.0.0.2', userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36', syncDevice: { name: 'ofis', status: 'active' } },
        { deviceName: '', platform: '', isFrozen: true, lastSeenAt: new Date(Date.now() - 25 * 3600_000).toISOString() },
      ],
    });
    await page.click('[data-test=devices-refresh]');
    await until(async () => (await page.$$('[data-test=session-row]')).length === 3, 'three rows');
    const rows = await page.$$eval('[data-test=session-row]', (els) => els.map((e) => (e as HTMLElement).innerText.replace(/\s+/g, ' ').trim()));
    expect(rows[0]).toContain('bu cihaz');
    expect(rows[0]).toContain('Kendi oturumun dondurulamaz');
    expect(rows[1]).toContain('Ofis PC Windows çevrimiçi');
    expect(rows[1]).toContain('1 dk önce');
    expect(rows[1]).toContain('ofis · senkron açık');
    expect(rows[1]).toContain('Mozilla/5.0 (Windows NT 10.0; Win64; x64…');
    expect(rows[2]).toContain('Adsız cihaz ? dondurulmuş');
    expect(rows[2]).toContain('senkron yok');
    await shot(page, 'profile-devices');

    await page.click('[data-test=revoke-others]');
    expect(await page.textContent('[data-test=confirm-dialog] .q-dialog__msg')).toBe('2 cihazın oturumu kapatılacak; bu cihaz açık kalır.');
    await page.click('[data-test=confirm-dialog] .q-btn:not([data-test=confirm-ok])');

    const office = '[data-test=session-row]:nth-child(3)';
    await page.click(`${office} [data-test=freeze]`);
    expect(await page.textContent('[data-test=confirm-dialog] .q-dialog__title')).toBe('Cihazı dondur');
    expect(await page.textContent('[data-test=confirm-dialog] .q-dialog__msg')).toBe('Ofis PC hiçbir istek yapamaz, senkronu durur. İstediğin zaman çözebilirsin.');
    await page.click('[data-test=confirm-ok]');
    await until(async () => (await flash(page)) === 'Cihaz donduruldu', 'frozen');
    await page.waitForSelector(`${office} [data-test=unfreeze]`);
    await page.click(`${office} [data-test=unfreeze]`);
    expect(await page.$('[data-test=confirm-dialog]')).toBeNull();
    await until(async () => (await flash(page)) === 'Cihaz çözüldü', 'thawed');
    await page.click(`${office} [data-test=delete]`);
    expect(await page.textContent('[data-test=confirm-dialog] .q-dialog__msg')).toBe('Ofis PC oturumu ve varsa senkron cihazı düşürülür (klasör ağacı bulutta kalır).');
    await page.click('[data-test=confirm-ok]');
    await until(async () => (await page.$$('[data-test=session-row]')).length === 2, 'deleted');
    await page.close();
  });

  it('shows the seeded usage and asks for a chosen month', async () => {
    await makeAccount('umut');
    await control('POST', '/profile/usage', {
      username: 'umut',
      usage: {
        storage: { bytes: 1024 ** 3, files: 12, quotaMb: 1024, trashFiles: 2, trashBytes: 2048 },
        sync: { storedBytes: 1024, logicalBytes: 4096, devices: 2, files: 5, versions: 3, historyBytes: 512, uniqueBlocks: 9 },
        month: { from: '2026-12-01T00:00:00Z', to: '2026-12-31T23:59:59Z', uploads: { count: 4, bytes: 1536 }, downloads: { count: 1, bytes: 10240 }, sync: { commits: 7, text: '7 MB' }, transferBytes: 500 },
        shares: { activeLinks: 3, linkDownloads: 11, guestFiles: 1, guestBytes: 100, friendSyncShares: 2 },
        clipboard: { items: 6, bytes: 600 },
      },
    });
    const page = await signedIn(b, 'umut', '/profile?tab=usage');
    await page.waitForSelector('[data-test=card-storage]');
    const text = (sel: string) => page.$eval(sel, (e) => (e as HTMLElement).innerText.replace(/\s+/g, ' ').trim());
    expect(await text('[data-test=card-storage]')).toBe("Depolama 1.0 GB · 12 dosya Kotanın %100'i (1.0 GB) · çöpte 2 dosya, 2.0 KB");
    expect(await page.getAttribute('[data-test=quota-bar]', 'class')).toContain('danger');
    expect(await text('[data-test=card-sync]')).toBe('Senkron 1.0 KB saklanan 2 cihaz · 5 dosya · mantıksal 4.0 KB · 3 sürüm (512 B) · 9 benzersiz blok Blok tekilleştirme kazancı: 3.0 KB (%75)');
    expect(await text('[data-test=card-month]')).toBe('Bu ay 2026-12-01 – 2026-12-31 Yükleme 4 · 1.5 KB İndirme 1 · 10 KB Senkron 7 commit · 7 MB Toplam aktarım 500 B');
    await shot(page, 'profile-usage');
    await control('DELETE', '/log');
    const second = await page.$eval('[data-test=month] option:nth-child(2)', (o) => (o as HTMLOptionElement).value);
    await page.selectOption('[data-test=month]', second);
    await until(async () => (await log()).some((r) => r.path === '/api/usage' && r.query.month === second), 'month asked');
    expect(second).toMatch(/^\d{4}-\d{2}$/);
    await page.close();
  });

  it('shows the activity log with its labels', async () => {
    await makeAccount('ilke');
    await control('POST', '/profile/activity', { username: 'ilke', entries: [{ action: 'login', ipAddress: '10.1.1.1', createdAt: '2026-12-01T10:00:00Z' }, { action: 'yeni_islem', createdAt: '2026-12-01T11:00:00Z' }] });
    const page = await signedIn(b, 'ilke', '/profile');
    await control('DELETE', '/log');
    await page.click('[data-tab=activity]');
    await page.waitForSelector('[data-test=activity-row]');
    const rows = await page.$$eval('[data-test=activity-row]', (els) => els.map((e) => [...e.querySelectorAll('td')].map((t) => t.textContent)));
    expect(rows[0].slice(0, 2)).toEqual(['Giriş yapıldı', '10.1.1.1']);
    expect(rows[1].slice(0, 2)).toEqual(['yeni_islem', '—']);
    expect((await log()).find((r) => r.path === '/api/auth/activity')?.query).toStrictEqual({ page: '1', pageSize: '40' });
    await shot(page, 'profile-activity');
    await page.close();
  });
});
