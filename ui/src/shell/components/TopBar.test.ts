import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, describe, expect, it, vi } from 'vitest';
import router from '../../router';
import { fakeShell, noShell } from '../../test/shell';
import { platform } from '../platform';
import TopBar from './TopBar.vue';

afterEach(() => {
  noShell();
  platform.value = 'web';
});

describe('TopBar quit', () => {
  it.each([
    ['app_quit answers', [], ['app_quit']],
    ['app_quit fails: the window hides instead of the refused close', ['app_quit'], ['app_quit', 'plugin:window|hide']],
  ])('%s', async (_n, fail, want) => {
    const refuse = () => {
      throw 'refused';
    };
    const sh = fakeShell({
      app_quit: (fail as string[]).includes('app_quit') ? refuse : null,
      'plugin:window|hide': null,
      'plugin:store|load': 1,
      'plugin:store|get': null,
    });
    platform.value = 'desktop';
    const pinia = createPinia();
    setActivePinia(pinia);
    const w = mount(TopBar, { global: { plugins: [pinia, router], directives: { tooltip: {} } } });
    expect(w.find('[data-test=download-app]').exists()).toBe(false);
    await w.find('[data-test=quit]').trigger('click');
    // The plug-in calls load on first use: wait for them rather than for a fixed time.
    // (waitFor's one second is too short when the machine is busy).
    await vi.waitFor(
      () => expect(sh.calls.map((c) => c.cmd).filter((c) => c.startsWith('app_') || c.startsWith('plugin:window'))).toEqual(want),
      { timeout: 20_000 },
    );
    w.unmount();
  });
});
