// The one account session: token, user and whether the service froze it.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { TRUST_TOKEN_KEY, kvStore, tokenStore } from '../shell/tokens';
import { apiClient, deviceHeaders, getDeviceInfo } from './api';
import { bodyText } from './bodyText';

export interface User {
  id: number;
  username: string;
  isAdmin: boolean;
  badge: string;
  email: string;
  avatarFileId?: string | number | null;
  twoFactorEnabled?: boolean;
}
export type LockReason = 'session_frozen' | 'account_frozen';
export type Outcome =
  | { kind: 'ok' }
  | { kind: '2fa'; pendingToken: string }
  | { kind: 'verify'; method: 'email' | 'ip'; pendingUserId: number; maskedEmail: string }
  | { kind: 'error'; error: string; pendingToken?: string };

const FROZEN = new Set(['session_frozen', 'account_frozen']);

// The service's user record and its sign-in answers.
interface WireUser { id: number; username: string; isAdmin?: boolean; badge?: string | null; email: string }
interface SessionAnswer { token: string; user?: WireUser }
// Every sign-in step may answer a session or ask for a further step.
interface StepAnswer {
  token?: string;
  user?: WireUser;
  requiresTwoFactor?: boolean;
  pendingToken?: string;
  requiresEmailVerification?: boolean;
  requiresIpVerification?: boolean;
  pendingUserId?: number | string;
  maskedEmail?: string;
  trustToken?: string;
}
interface MeAnswer extends WireUser { avatarFileId?: string | number | null; twoFactorEnabled?: boolean }

function hasToken(d: StepAnswer): d is StepAnswer & SessionAnswer {
  return !!d.token;
}

function briefUser(u: WireUser): User {
  return { id: u.id, username: u.username, isAdmin: !!u.isAdmin, badge: u.badge ?? 'none', email: u.email };
}

function verifyOutcome(d: { pendingUserId?: number | string; maskedEmail?: string }, method: 'email' | 'ip'): Outcome {
  return { kind: 'verify', method, pendingUserId: Number(d.pendingUserId), maskedEmail: d.maskedEmail ?? '' };
}

export const useAuthStore = defineStore('auth', () => {
  const token = ref<string | null>(null);
  const user = ref<User | null>(null);
  const ready = ref(false);
  const locked = ref<LockReason | null>(null);
  const lockReason = ref('');
  const isAuthenticated = computed(() => !!token.value);
  const isAdmin = computed(() => !!user.value?.isAdmin);

  async function setUpSession(d: SessionAnswer): Promise<Outcome> {
    await tokenStore.set(d.token);
    token.value = d.token;
    if (d.user) user.value = briefUser(d.user);
    locked.value = null;
    lockReason.value = '';
    await fetchMe();
    return { kind: 'ok' };
  }

  async function login(username: string, password: string): Promise<Outcome> {
    const dev = await getDeviceInfo();
    const trust = await kvStore.get(TRUST_TOKEN_KEY);
    const body: Record<string, unknown> = { username, password, deviceName: dev.deviceName, platform: dev.platform };
    if (trust) body.trustToken = trust;
    const r = await apiClient.post<StepAnswer>('/auth/login', body);
    if (!r.ok || !r.data) return { kind: 'error', error: r.error || 'Giriş başarısız' };
    const d = r.data;
    if (d.requiresTwoFactor && d.pendingToken) return { kind: '2fa', pendingToken: d.pendingToken };
    if (d.requiresEmailVerification && d.pendingUserId) return verifyOutcome(d, 'email');
    if (d.requiresIpVerification && d.pendingUserId) return verifyOutcome(d, 'ip');
    if (hasToken(d)) return setUpSession(d);
    return { kind: 'error', error: 'Beklenmeyen yanıt' };
  }

  async function verifyTwoFactor(pendingToken: string, code: string, trustDevice: boolean): Promise<Outcome> {
    const dev = await getDeviceInfo();
    const r = await apiClient.post<StepAnswer>('/auth/2fa/verify', {
      pendingToken, code, trustDevice, deviceName: dev.deviceName, platform: dev.platform,
    });
    if (!r.ok || !r.data) {
      const out: Outcome = { kind: 'error', error: r.error || 'Kod doğrulanamadı' };
      const fresh = bodyText(r.body, 'pendingToken');
      if (fresh) out.pendingToken = fresh;
      return out;
    }
    const d = r.data;
    if (d.trustToken) await kvStore.set(TRUST_TOKEN_KEY, d.trustToken);
    if (hasToken(d)) return setUpSession(d);
    return { kind: 'error', error: 'Beklenmeyen yanıt' };
  }

  async function register(username: string, email: string, password: string): Promise<Outcome> {
    const r = await apiClient.post<StepAnswer>('/auth/register', { username, email, password }, await deviceHeaders());
    if (!r.ok || !r.data) return { kind: 'error', error: r.error || 'Kayıt başarısız' };
    const d = r.data;
    if (d.requiresEmailVerification && d.pendingUserId) return verifyOutcome(d, 'email');
    if (hasToken(d)) return setUpSession(d);
    return { kind: 'ok' };
  }

  async function verifyCode(method: string, userId: number, code: string): Promise<Outcome> {
    const path = method === 'email' ? '/auth/verify-email' : '/auth/verify-ip';
    const r = await apiClient.post<StepAnswer>(path, { userId, code }, await deviceHeaders());
    if (!r.ok || !r.data) return { kind: 'error', error: r.error || 'Doğrulama başarısız' };
    const d = r.data;
    if (d.requiresTwoFactor && d.pendingToken) return { kind: '2fa', pendingToken: d.pendingToken };
    if (hasToken(d)) return setUpSession(d);
    return { kind: 'error', error: 'Doğrulama başarısız' };
  }

  async function resendEmailCode(userId: number): Promise<{ ok: boolean; error?: string }> {
    const r = await apiClient.post('/auth/resend-email-verification', { userId });
    return r.ok ? { ok: true } : { ok: false, error: r.error };
  }

  async function forgotPassword(email: string): Promise<{ ok: boolean; maskedEmail?: string; error?: string }> {
    const r = await apiClient.post<{ maskedEmail?: string }>('/auth/forgot-password', { email });
    return r.ok ? { ok: true, maskedEmail: r.data?.maskedEmail } : { ok: false, error: r.error };
  }

  async function registerEnabled(): Promise<boolean> {
    const r = await apiClient.get<{ enabled?: boolean }>('/auth/register-status');
    return r.ok && !!r.data?.enabled;
  }

  async function fetchMe(): Promise<void> {
    if (!token.value) return;
    const r = await apiClient.get<MeAnswer>('/auth/me');
    if (r.ok && r.data) {
      const u = r.data;
      user.value = {
        ...briefUser(u),
        avatarFileId: u.avatarFileId ?? null,
        twoFactorEnabled: !!u.twoFactorEnabled,
      };
      locked.value = null;
      lockReason.value = '';
      return;
    }
    if (r.status === 401) {
      if (r.authReason && FROZEN.has(r.authReason)) {
        locked.value = r.authReason as LockReason;
        lockReason.value = !r.error || r.error === 'Unauthorized' ? '' : r.error;
      } else {
        await logout();
      }
    }
  }

  async function logout(): Promise<void> {
    token.value = null;
    user.value = null;
    locked.value = null;
    lockReason.value = '';
    await tokenStore.clear();
  }

  async function init(): Promise<void> {
    try {
      const t = await tokenStore.get();
      if (t) {
        token.value = t;
        await fetchMe();
      }
    } finally {
      ready.value = true;
    }
  }

  async function checkLock(): Promise<boolean> {
    if (!token.value) return false;
    await fetchMe();
    return !locked.value && !!token.value;
  }

  function setLocked(reason: LockReason, text?: string) {
    locked.value = reason;
    if (text !== undefined) lockReason.value = text;
  }

  return {
    token, user, ready, locked, lockReason, isAuthenticated, isAdmin,
    login, verifyTwoFactor, register, verifyCode, resendEmailCode, forgotPassword, registerEnabled,
    fetchMe, logout, init, checkLock, setLocked,
  };
});
