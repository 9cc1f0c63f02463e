import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { afterEach, describe, expect, it } from 'vitest';
import { nextTick, ref } from 'vue';
import router from '../router';
import { useJobsStore } from '../shell/jobs';
import SideRail from './SideRail.vue';

const setVisibility = (v: 'visible' | 'hidden') => {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => v });
  document.dispatchEvent(new Event('visibilitychange'));
};
afterEach(() => setVisibility('visible'));

describe('SideRail activity rings', () => {
  it('turns a ring only while its group has work in flight and the window is in view', async () => {
    const pinia = createPinia();
    setActivePinia(pinia);
    const jobs = useJobsStore();
    const query = ref(false);
    jobs.start({ id: 'db-session', label: 'Veritabanı: x', path: '/server/database', icon: 'pi pi-database', cancel: () => {}, busy: () => query.value });
    jobs.start({ id: 'redis-session', label: 'Redis: y', path: '/server/redis', icon: 'pi pi-bolt', cancel: () => {}, busy: () => false });
    jobs.start({ id: 'archive-extract', label: 'Arşiv çıkarılıyor: a.zip', path: '/tools/archive', icon: 'pi pi-box' });
    jobs.start({ id: 'u1', label: 'Dosyalarım: a.txt', path: '/storage/files', icon: 'pi pi-folder-open', progress: 0.25 });
    const w = mount(SideRail, { global: { plugins: [pinia, router], directives: { tooltip: {} } } });
    const rings = () =>
      w.findAll('[data-test=job-group]').map((g) => {
        const arc = g.find('[data-test=job-arc]');
        return [g.find('.job__btn').attributes('aria-label'), arc.exists() ? arc.classes('ring__spin') : 'progress'];
      });
    expect(rings()).toEqual([
      ['Veritabanı: x', false],
      ['Redis: y', false],
      ['Arşiv çıkarılıyor: a.zip', true],
      ['Dosyalarım: a.txt', 'progress'],
    ]);
    query.value = true;
    await nextTick();
    expect(rings().map((r) => r[1])).toEqual([true, false, true, 'progress']);
    setVisibility('hidden');
    await nextTick();
    expect(rings().map((r) => r[1])).toEqual([false, false, false, 'progress']);
    setVisibility('visible');
    await nextTick();
    expect(rings().map((r) => r[1])).toEqual([true, false, true, 'progress']);
    w.unmount();
  });
});
