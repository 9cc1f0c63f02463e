import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import LocMessages from './LocMessages.vue';
import type { MessageMap } from './rules';

// A host that feeds every emitted map back, as v-model does.
function editor(start: MessageMap, defaultLanguage = 'en', languages = ['en', 'tr', 'de']) {
  const given = Object.freeze(Object.fromEntries(Object.entries(start).map(([k, v]) => [k, Object.freeze({ ...v })])));
  const w = mount(LocMessages, {
    props: {
      modelValue: given as MessageMap, languages, defaultLanguage,
      'onUpdate:modelValue': (m: MessageMap) => w.setProps({ modelValue: m }),
      'onUpdate:defaultLanguage': (l: string) => w.setProps({ defaultLanguage: l }),
    },
  });
  return { w, given, map: () => w.props('modelValue') as MessageMap };
}
const current = (w: ReturnType<typeof mount>) => w.find('[data-test=lang-chip].on').attributes('data-lang');

describe('LocMessages', () => {
  it('emits new maps and never changes the one it was given', async () => {
    const { w, given, map } = editor({ en: { title: 'Hi', description: '' } });
    await w.get('[data-test=m-title]').setValue('Hello');
    expect(map()).toEqual({ en: { title: 'Hello', description: '' } });
    expect(given.en.title).toBe('Hi');
    await w.get('[data-test=lang-add]').setValue('tr');
    expect(Object.keys(map())).toEqual(['en', 'tr']);
    expect(current(w)).toBe('tr');
    expect((w.get('[data-test=lang-add]').element as HTMLSelectElement).value).toBe('');
    expect(w.findAll('[data-test=lang-add] option').map((o) => o.text())).toEqual(['+ Dil ekle', 'DE · Almanca']);
  });

  it('removing the current language makes the first remaining current and leaves the default; the last one stays', async () => {
    const { w, map } = editor({ tr: { title: 'T', description: '' }, en: { title: 'E', description: '' } }, 'en');
    expect(current(w)).toBe('tr');
    await w.get('[data-lang=en]').trigger('click');
    await w.get('[data-test=lang-remove]').trigger('click');
    expect(Object.keys(map())).toEqual(['tr']);
    expect(current(w)).toBe('tr');
    expect(w.props('defaultLanguage')).toBe('en');
    expect(w.find('[data-test=lang-remove]').exists()).toBe(false);
    await w.get('[data-test=make-default]').setValue(true);
    expect(w.props('defaultLanguage')).toBe('tr');
  });

  it('without an entry for the current language it asks for one; disabled, it offers nothing', async () => {
    const { w } = editor({}, 'tr', ['tr']);
    expect(w.text()).toContain('Bir dil ekle.');
    await w.setProps({ disabled: true });
    expect(w.find('[data-test=lang-add]').exists()).toBe(false);
  });
});
