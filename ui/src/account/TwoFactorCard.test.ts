import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it } from 'vitest';
import { clearFaults, clearLog, fault, requestLog, until } from '../test/service';
import TwoFactorCard from './TwoFactorCard.vue';

const answer = (method: string, path: string, body: unknown, status = 200) => fault({ method, path: '/api' + path, status, body, times: 10 });

beforeEach(async () => {
  setActivePinia(createPinia());
  await clearFaults();
  await clearLog();
});

async function card(enabled = false) {
  await answer('GET', '/auth/2fa', { enabled, recoveryCodesLeft: 3 });
  const w = mount(TwoFactorCard);
  await until(async () => {
    await flushPromises();
    return w.get('[data-test=tfa-tag]').text() !== '…';
  });
  return w;
}
const sentTo = async (path: string) => (await requestLog()).filter((r) => r.path === '/api' + path);
// Waits for the card's real requests to be answered and rendered.
const settle = (w: ReturnType<typeof mount>) =>
  until(async () => {
    await flushPromises();
    return !w.findAll('button').some((b) => (b.element as HTMLButtonElement).disabled && b.attributes('data-test') !== 'tfa-done');
  }, 'card idle');
const flashes = (w: ReturnType<typeof mount>) => (w.emitted('flash') ?? []).map((e) => e[1]);

describe('two-factor card', () => {
  it('idle → scan → codes → idle, the code sent without blanks', async () => {
    const w = await card();
    await answer('POST', '/auth/2fa/setup', { secret: 'ABCD', otpauthUrl: 'otpauth://totp/x?secret=ABCD', issuer: 'Q', account: 'a@b.co' });
    await w.get('[data-test=tfa-start]').trigger('click');
    await settle(w);
    expect(w.find('[data-test=tfa-scan]').exists()).toBe(true);
    expect(w.get('[data-test=tfa-secret]').text()).toBe('ABCD');

    await w.get('[data-test=tfa-code]').setValue('12345');
    await w.get('form').trigger('submit');
    await settle(w);
    expect(flashes(w)).toContain('Uygulamadaki 6 haneli kodu gir');
    expect(await sentTo('/auth/2fa/enable')).toHaveLength(0);

    await answer('POST', '/auth/2fa/enable', { recoveryCodes: ['c1', 'c2'] });
    await w.get('[data-test=tfa-code]').setValue('123 456');
    await w.get('form').trigger('submit');
    await settle(w);
    expect(JSON.parse((await sentTo('/auth/2fa/enable'))[0].body)).toStrictEqual({ code: '123456' });
    expect(w.findAll('[data-test=tfa-code-item]').map((x) => x.text())).toEqual(['c1', 'c2']);
    expect(w.find('[data-test=tfa-secret]').exists()).toBe(false);
    expect(w.emitted('changed')).toHaveLength(1);

    expect((w.get('[data-test=tfa-done]').element as HTMLButtonElement).disabled).toBe(true);
    await w.get('[data-test=tfa-saved]').setValue(true);
    await w.get('[data-test=tfa-done]').trigger('click');
    expect(w.find('[data-test=tfa-codes]').exists()).toBe(false);
    expect(w.text()).not.toContain('c1');
  });

  it('"Vazgeç" drops the secret and the image', async () => {
    const w = await card();
    await answer('POST', '/auth/2fa/setup', { secret: 'SECRETX', otpauthUrl: 'otpauth://totp/x?secret=SECRETX', issuer: 'Q', account: 'a' });
    await w.get('[data-test=tfa-start]').trigger('click');
    await settle(w);
    await w.get('[data-test=tfa-cancel]').trigger('click');
    expect(w.find('[data-test=tfa-scan]').exists()).toBe(false);
    expect(w.html()).not.toContain('SECRETX');
    expect(w.find('[data-test=tfa-start]').exists()).toBe(true);
  });

  it.each([
    ['disable: short code', 'tfa-disable', [['tfa-disable-password', 'pw'], ['tfa-disable-code', '12345']], 'tfa-disable-ok', 'Şifre ve kod gerekli', '/auth/2fa/disable', null],
    ['disable: length as typed, sent trimmed', 'tfa-disable', [['tfa-disable-password', 'pw'], ['tfa-disable-code', ' 12345']], 'tfa-disable-ok', 'İki adımlı doğrulama kapatıldı', '/auth/2fa/disable', { password: 'pw', code: '12345' }],
    ['disable: no password', 'tfa-disable', [['tfa-disable-code', '123456']], 'tfa-disable-ok', 'Şifre ve kod gerekli', '/auth/2fa/disable', null],
    ['disable: trimmed code sent', 'tfa-disable', [['tfa-disable-password', 'pw'], ['tfa-disable-code', ' 123456 ']], 'tfa-disable-ok', 'İki adımlı doğrulama kapatıldı', '/auth/2fa/disable', { password: 'pw', code: '123456' }],
    ['regenerate: short code', 'tfa-regen', [['tfa-regen-code', '12345']], 'tfa-regen-ok', 'Uygulama kodunu gir', '/auth/2fa/recovery-codes', null],
    ['regenerate: sent', 'tfa-regen', [['tfa-regen-code', '654321']], 'tfa-regen-ok', null, '/auth/2fa/recovery-codes', { code: '654321' }],
  ])('%s', async (_n, open, fields, submit, flash, path, body) => {
    const w = await card(true);
    await answer('POST', path, { recoveryCodes: ['n1'] });
    await w.get(`[data-test=${open}]`).trigger('click');
    for (const [f, v] of fields) await w.get(`[data-test=${f}]`).setValue(v);
    await w.get(`[data-test=${submit}]`).trigger('click');
    await settle(w);
    if (flash) expect(flashes(w)).toContain(flash);
    const sent = await sentTo(path);
    expect(sent.map((r) => JSON.parse(r.body))).toStrictEqual(body ? [body] : []);
    if (path.endsWith('recovery-codes') && body) expect(w.findAll('[data-test=tfa-code-item]').map((x) => x.text())).toEqual(['n1']);
  });
});
