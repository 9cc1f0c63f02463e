import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useAuthStore } from '../session/auth';
import { fakeShell, noShell } from '../test/shell';
import RedisView from './RedisView.vue';

async function show(signedIn: boolean, inApp: boolean) {
  if (inApp) fakeShell();
  vi.resetModules();
  const pinia = createPinia();
  setActivePinia(pinia);
  const View = (await import('./RedisView.vue')).default as typeof RedisView;
  const { useAuthStore: auth } = await import('../session/auth');
  (auth() as ReturnType<typeof useAuthStore>).token = signedIn ? 't' : null;
  return mount(View, { global: { plugins: [pinia] } });
}

describe('RedisView notices, in their order', () => {
  afterEach(() => noShell());
  it.each([
    [false, false, 'Redis için giriş yap.'],
    [false, true, 'Redis için giriş yap.'],
    [true, false, 'Redis yalnız masaüstü uygulamasında çalışır.'],
  ])('signed in %s, in the window %s', async (signedIn, inApp, text) => {
    const w = await show(signedIn, inApp);
    expect(w.text()).toBe(text);
    w.unmount();
  });
});
