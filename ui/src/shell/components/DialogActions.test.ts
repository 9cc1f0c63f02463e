import { mount } from '@vue/test-utils';
import { describe, expect, it } from 'vitest';
import { h } from 'vue';
import DialogActions from './DialogActions.vue';

describe('dialog footer', () => {
  it.each([
    [{ ok: 'Kaydet', okTest: 'x' }, undefined, '<div class="q-dialog__btns"><button class="q-btn">İptal</button><button class="q-btn q-btn--accent" data-test="x">Kaydet</button></div>'],
    [
      { cancel: 'Kapat', cancelTest: 'c', ok: 'Sil', danger: true, disabled: true },
      undefined,
      '<div class="q-dialog__btns"><button class="q-btn" data-test="c">Kapat</button><button class="q-btn q-btn--danger" disabled="">Sil</button></div>',
    ],
    [{}, () => [h('i', { class: 'pi' }), ' Gönder'], '<div class="q-dialog__btns"><button class="q-btn">İptal</button><button class="q-btn q-btn--accent"><i class="pi"></i> Gönder</button></div>'],
  ])('%j renders the markup the dialogs had', (props, slot, html) => {
    const w = mount(DialogActions, { props, slots: slot ? { default: slot } : {} });
    expect(w.html({ raw: true })).toBe(html);
  });

  it('says which button was pressed; a disabled action says nothing', async () => {
    const w = mount(DialogActions, { props: { ok: 'Aç' } });
    const [cancel, ok] = w.findAll('button');
    await cancel.trigger('click');
    await ok.trigger('click');
    await w.setProps({ disabled: true });
    await ok.trigger('click');
    expect([w.emitted('cancel')?.length, w.emitted('ok')?.length]).toEqual([1, 1]);
  });
});
