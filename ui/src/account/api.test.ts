import { beforeEach, describe, expect, it } from 'vitest';
import { clearFaults, clearLog, fault, requestLog } from '../test/service';
import { API_BASE } from '../session/api';
import { accountApi, usageApi } from './api';

beforeEach(async () => {
  await clearFaults();
  await clearLog();
});

// Every call answers from a scripted fault so only method, path and body matter.
async function sent(call: () => Promise<unknown>) {
  await fault({ prefix: '/api/', status: 200, body: {} });
  await call();
  const log = await requestLog();
  expect(log).toHaveLength(1);
  const r = log[0];
  const q = new URLSearchParams(r.query).toString();
  return { method: r.method, path: r.path + (q ? '?' + q : ''), body: r.body === '' ? undefined : JSON.parse(r.body) };
}

describe('account facade', () => {
  it.each([
    ['me', () => accountApi.me(), 'GET', '/api/auth/me', undefined],
    ['update', () => accountApi.update({ username: 'ali', bio: '' }), 'PUT', '/api/auth/profile', { username: 'ali', bio: '' }],
    ['public profile, one segment', () => accountApi.publicProfile('a b/ç'), 'GET', '/api/auth/profile/a%20b%2F%C3%A7', undefined],
    ['activity defaults', () => accountApi.activity(), 'GET', '/api/auth/activity?page=1&pageSize=30', undefined],
    ['activity of the page', () => accountApi.activity(1, 40), 'GET', '/api/auth/activity?page=1&pageSize=40', undefined],
    ['delete avatar', () => accountApi.deleteAvatar(), 'DELETE', '/api/auth/avatar', undefined],
    ['change password', () => accountApi.changePassword('old', 'newpass12'), 'POST', '/api/auth/change-password', { currentPassword: 'old', newPassword: 'newpass12' }],
    ['change e-mail', () => accountApi.changeEmail('a@b.co', 'pw'), 'PUT', '/api/auth/email', { newEmail: 'a@b.co', password: 'pw' }],
    ['delete account with a code', () => accountApi.deleteAccount('pw', '123456'), 'POST', '/api/auth/delete-account', { password: 'pw', code: '123456' }],
    ['delete account without a code', () => accountApi.deleteAccount('pw'), 'POST', '/api/auth/delete-account', { password: 'pw' }],
    ['sessions', () => accountApi.sessions(), 'GET', '/api/auth/sessions', undefined],
    ['revoke', () => accountApi.revokeSession(5), 'POST', '/api/auth/sessions/5/revoke', undefined],
    ['freeze', () => accountApi.freezeSession(5), 'POST', '/api/auth/sessions/5/freeze', undefined],
    ['unfreeze', () => accountApi.unfreezeSession(5), 'POST', '/api/auth/sessions/5/unfreeze', undefined],
    ['delete session', () => accountApi.deleteSession(5), 'DELETE', '/api/auth/sessions/5', undefined],
    ['revoke others', () => accountApi.revokeOtherSessions(), 'POST', '/api/auth/sessions/revoke-others', undefined],
    ['2fa state', () => accountApi.twoFactor(), 'GET', '/api/auth/2fa', undefined],
    ['2fa setup', () => accountApi.twoFactorSetup(), 'POST', '/api/auth/2fa/setup', undefined],
    ['2fa enable', () => accountApi.twoFactorEnable('123456'), 'POST', '/api/auth/2fa/enable', { code: '123456' }],
    ['2fa disable', () => accountApi.twoFactorDisable('pw', '123456'), 'POST', '/api/auth/2fa/disable', { password: 'pw', code: '123456' }],
    ['2fa new codes', () => accountApi.twoFactorRecoveryCodes('123456'), 'POST', '/api/auth/2fa/recovery-codes', { code: '123456' }],
    ['usage of this month', () => usageApi.get(), 'GET', '/api/usage', undefined],
    ['usage of a month', () => usageApi.get('2026-11'), 'GET', '/api/usage?month=2026-11', undefined],
  ])('%s', async (_n, call, method, path, body) => {
    expect(await sent(call)).toStrictEqual({ method, path, body });
  });

  it('uploads the picture as one multipart entry "file"', async () => {
    await fault({ path: '/api/auth/avatar', status: 200, body: {} });
    await accountApi.uploadAvatar(new File([new Uint8Array([137, 80, 78, 71])], 'a.png', { type: 'image/png' }));
    const [r] = await requestLog();
    expect(r.method).toBe('POST');
    expect(r.headers['content-type']).toMatch(/^multipart\/form-data; boundary=/);
    expect(r.body.match(/; name="[^"]*"/g)).toEqual(['; name="file"']);
  });

  it('builds picture addresses without a request', async () => {
    expect(accountApi.avatarUrl(null)).toBe('');
    expect(accountApi.avatarUrl(undefined)).toBe('');
    expect(accountApi.avatarUrl('ab/c')).toBe(API_BASE + '/auth/avatar/ab%2Fc');
    expect(await requestLog()).toEqual([]);
  });
});
