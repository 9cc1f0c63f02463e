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

  // The footers that were not a cancel and an action: a lone close button, a note ahead of
  // both, a cancel with an icon and an unstressed action, a cancel held while the dialog works.
  it.each([
    [{ cancel: 'Kapat', cancelTest: 'close' }, {}, '<div class="q-dialog__btns"><button class="q-btn" data-test="close">Kapat</button><!--v-if--></div>'],
    [
      { plain: true, okTest: 'edit' },
      { before: () => h('small', '1 Oca'), cancel: () => [h('i', { class: 'pi' }), ' İndir'], default: () => ' Düzenle' },
      '<div class="q-dialog__btns"><small>1 Oca</small><button class="q-btn"><i class="pi"></i> İndir</button><button class="q-btn" data-test="edit"> Düzenle</button></div>',
    ],
    [
      { cancel: 'Vazgeç', ok: 'Link oluştur', disabled: true, cancelDisabled: true },
      {},
      '<div class="q-dialog__btns"><button class="q-btn" disabled="">Vazgeç</button><button class="q-btn q-btn--accent" disabled="">Link oluştur</button></div>',
    ],
  ])('%j with its slots renders that footer as it was', (props, slots, html) => {
    const w = mount(DialogActions, { props, slots });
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
