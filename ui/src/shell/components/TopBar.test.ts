import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, describe, expect, it, vi } from 'vitest';
import router from '../../router';
import { platform } from '../platform';
import TopBar from './TopBar.vue';

afterEach(() => {
  delete (window as any).__QUORIN_INTERNALS__;
  platform.value = 'web';
});

describe('TopBar quit', () => {
  it.each([
    ['app_quit answers', [], ['app_quit']],
    ['app_quit fails: the window hides instead of the refused close', ['app_quit'], ['app_quit', 'plugin:window|hide']],
  ])('%s', async (_n, fail, want) => {
    const calls: string[] = [];
    (window as any).__QUORIN_INTERNALS__ = {
      invoke: async (cmd: string) => {
        calls.push(cmd);
        if ((fail as string[]).includes(cmd)) throw 'refused';
        return null;
      },
      listen: async () => () => {},
    };
    platform.value = 'desktop';
    const pinia = createPinia();
    setActivePinia(pinia);
    const w = mount(TopBar, { global: { plugins: [pinia, router], directives: { tooltip: {} } } });
    expect(w.find('[data-test=download-app]').exists()).toBe(false);
    await w.find('[data-test=quit]').trigger('click');
    // The plug-in calls load on first use: wait for them rather than for a fixed time.
    await vi.waitFor(() =>
      expect(calls.filter((c) => c.startsWith('app_') || c.startsWith('plugin:window'))).toEqual(want),
    );
    w.unmount();
  });
});
