import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { describe, expect, it } from 'vitest';
import router from '../router';
import { useAuthStore } from '../session/auth';
import HomeView from './HomeView.vue';

describe('HomeView heading', () => {
  it.each([
    ['a member', 'tok', { username: 'ayse', isAdmin: false }, 'ayse', 'Üye', false],
    ['an administrator', 'tok', { username: 'yonetici', isAdmin: true }, 'yonetici', 'Admin', false],
    // offline: a session, its account not read
    ['a session whose account is not read', 'tok', null, 'Misafir', null, false],
    ['nobody signed in', null, null, 'Misafir', null, true],
  ] as const)('%s', (_n, token, user, name, role, signIn) => {
    const pinia = createPinia();
    setActivePinia(pinia);
    const auth = useAuthStore();
    auth.token = token;
    auth.user = user ? { id: 1, badge: 'none', email: '', ...user } : null;
    const w = mount(HomeView, { global: { plugins: [pinia, router] } });
    expect(w.find('.home__title').text()).toContain(`, ${name} 👋`);
    const pill = w.find('[data-test=home-role]');
    expect(pill.exists() ? pill.text() : null).toBe(role);
    expect(w.findAll('button').some((b) => b.text() === 'Giriş Yap')).toBe(signIn);
    w.unmount();
  });
});
