import { createPinia, setActivePinia } from 'pinia';
import { beforeEach, describe, expect, it } from 'vitest';
import { clearFaults, clearLog, control, fault, requestLog } from '../test/service';
import { TRUST_TOKEN_KEY, kvStore, tokenStore } from '../shell/tokens';
import { useAuthStore } from './auth';

beforeEach(async () => {
  setActivePinia(createPinia());
  localStorage.clear();
  await clearFaults();
});

const me = { id: 7, username: 'ali', isAdmin: true, email: 'a@x.test', avatarFileId: 'av1' };
const answer = (path: string, status: number, body: unknown, headers: Record<string, string> = {}) =>
  fault({ path: '/api' + path, status, body, headers });

describe('login outcomes', () => {
  it.each([
    ['two-factor wins over a token', { requiresTwoFactor: true, pendingToken: 'p1', token: 't' }, { kind: '2fa', pendingToken: 'p1' }],
    ['e-mail verification', { requiresEmailVerification: true, pendingUserId: 4, maskedEmail: 'a***@x' }, { kind: 'verify', method: 'email', pendingUserId: 4, maskedEmail: 'a***@x' }],
    ['missing pending user id falls through to IP', { requiresEmailVerification: true, requiresIpVerification: true, pendingUserId: 0, token: 'tk' }, { kind: 'ok' }],
    ['IP verification', { requiresIpVerification: true, pendingUserId: 5 }, { kind: 'verify', method: 'ip', pendingUserId: 5, maskedEmail: '' }],
    ['nothing usable', { requiresTwoFactor: true }, { kind: 'error', error: 'Beklenmeyen yanıt' }],
  ])('%s', async (_n, body, want) => {
    await answer('/auth/login', 200, body);
    await answer('/auth/me', 200, me);
    const auth = useAuthStore();
    expect(await auth.login('ali', 'pw')).toStrictEqual(want);
    expect(auth.isAuthenticated).toBe(want.kind === 'ok');
  });

  it.each([
    ['wrong password', 401, { error: 'Şifre hatalı' }, {}, 'Şifre hatalı'],
    ['429 with its wait text', 429, '', { 'Retry-After': '12' }, 'Çok fazla istek. 12 sn sonra tekrar dene.'],
    ['empty success', 200, '', {}, 'Giriş başarısız'],
  ])('%s', async (_n, status, body, headers, error) => {
    await fault({ path: '/api/auth/login', status, body, headers, contentType: body === '' ? 'text/plain' : 'application/json' });
    expect(await useAuthStore().login('ali', 'pw')).toStrictEqual({ kind: 'error', error });
  });

  it('sends the device and the stored trusted-device token, and sets up the session', async () => {
    await kvStore.set(TRUST_TOKEN_KEY, 'trust-9');
    await clearLog();
    await answer('/auth/login', 200, { token: 'sess-1', user: { id: 7, username: 'ali' } });
    await answer('/auth/me', 200, me);
    const auth = useAuthStore();
    expect(await auth.login('ali', 'pw')).toStrictEqual({ kind: 'ok' });
    const body = JSON.parse((await requestLog()).find((r) => r.path === '/api/auth/login')!.body);
    expect(Object.keys(body)).toEqual(['username', 'password', 'deviceName', 'platform', 'trustToken']);
    expect([body.platform, body.trustToken]).toEqual(['web', 'trust-9']);
    expect(await tokenStore.get()).toBe('sess-1');
    expect(auth.user).toStrictEqual({ id: 7, username: 'ali', isAdmin: true, badge: 'none', email: 'a@x.test', avatarFileId: 'av1', twoFactorEnabled: false });
    await auth.logout();
    expect([await tokenStore.get(), await kvStore.get(TRUST_TOKEN_KEY)]).toEqual([null, 'trust-9']);
  });
});

describe('two-factor', () => {
  it.each([
    ['trust token without a session token', 200, { trustToken: 'tr-1' }, { kind: 'error', error: 'Beklenmeyen yanıt' }, 'tr-1'],
    ['refused with a fresh pending token', 401, { error: 'Kod hatalı', pendingToken: 'p2' }, { kind: 'error', error: 'Kod hatalı', pendingToken: 'p2' }, null],
    ['refused without one', 401, { message: '' }, { kind: 'error', error: 'Unauthorized' }, null],
    ['session with trust', 200, { token: 's2', trustToken: 'tr-2' }, { kind: 'ok' }, 'tr-2'],
  ])('%s', async (_n, status, body, want, trust) => {
    await answer('/auth/2fa/verify', status, body);
    await answer('/auth/me', 200, me);
    expect(await useAuthStore().verifyTwoFactor('p1', '123456', true)).toStrictEqual(want);
    expect(await kvStore.get(TRUST_TOKEN_KEY)).toBe(trust);
  });
});

describe('registration and verification', () => {
  it.each([
    ['register without token or verification is ok without a session', '/auth/register', { created: true }, { kind: 'ok' }, false],
    ['register asks for the e-mail code', '/auth/register', { requiresEmailVerification: true, pendingUserId: 3 }, { kind: 'verify', method: 'email', pendingUserId: 3, maskedEmail: '' }, false],
    ['verify gives two-factor', '/auth/verify-email', { requiresTwoFactor: true, pendingToken: 'pp' }, { kind: '2fa', pendingToken: 'pp' }, false],
    ['verify without anything', '/auth/verify-email', {}, { kind: 'error', error: 'Doğrulama başarısız' }, false],
  ])('%s', async (_n, path, body, want, authed) => {
    await answer(path, 200, body);
    const auth = useAuthStore();
    const r = path === '/auth/register' ? await auth.register('ali', 'a@x.test', 'pw123456') : await auth.verifyCode('email', 3, ' 12 ');
    expect(r).toStrictEqual(want);
    expect(auth.isAuthenticated).toBe(authed);
  });

  it('the e-mail code goes as typed with the device headers', async () => {
    await clearLog();
    await answer('/auth/verify-ip', 400, { error: 'x' });
    await useAuthStore().verifyCode('ip', 3, ' 12 ');
    const req = (await requestLog()).find((r) => r.path === '/api/auth/verify-ip')!;
    expect(JSON.parse(req.body)).toEqual({ userId: 3, code: ' 12 ' });
    expect(req.headers['x-device-platform']).toBe('web');
  });
});

describe('fetchMe and the lock', () => {
  it.each([
    ['account frozen with the bare status text', { error: 'Unauthorized' }, 'account_frozen', { locked: 'account_frozen', lockReason: '', token: 'tk' }],
    ['session frozen with a text', { error: 'Cihaz donduruldu' }, 'session_frozen', { locked: 'session_frozen', lockReason: 'Cihaz donduruldu', token: 'tk' }],
    ['plain 401 signs out', { error: 'x' }, '', { locked: null, lockReason: '', token: null }],
  ])('%s', async (_n, body, reason, want) => {
    await tokenStore.set('tk');
    const auth = useAuthStore();
    await answer('/auth/me', 200, me);
    await auth.init();
    await answer('/auth/me', 401, body, reason ? { 'X-Auth-Reason': reason } : {});
    await auth.fetchMe();
    expect({ locked: auth.locked, lockReason: auth.lockReason, token: auth.token }).toStrictEqual(want);
  });

  it('no answer keeps the session; checkLock clears a lock that is gone', async () => {
    await tokenStore.set('tk');
    const auth = useAuthStore();
    await fault({ path: '/api/auth/me', drop: true });
    await auth.init();
    expect([auth.ready, auth.token, auth.user]).toEqual([true, 'tk', null]);
    auth.setLocked('session_frozen');
    await answer('/auth/me', 200, me);
    expect(await auth.checkLock()).toBe(true);
    expect(auth.locked).toBe(null);
  });

  it('against the service: a real account signs in and is locked when frozen', async () => {
    await control('POST', '/account', { username: 'unit-a' });
    const auth = useAuthStore();
    expect(await auth.login('unit-a', 'secret123')).toStrictEqual({ kind: 'ok' });
    await control('POST', '/account/freeze', { username: 'unit-a', reason: 'account_frozen' });
    expect(await auth.checkLock()).toBe(false);
    expect(auth.locked).toBe('account_frozen');
  });
});
