import { mount } from '@vue/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { defineComponent, nextTick, ref } from 'vue';
import { vDialog } from './dialog';

// A page with an opener button and two dialogs that can stack.
// eslint-disable-next-line vue/one-component-per-file -- the pages of the cases
const Page = defineComponent({
  directives: { dialog: vDialog },
  setup() {
    return { first: ref(false), second: ref(false), dismissed: ref<string[]>([]) };
  },
  template: `
    <button id="opener" @click="first = true">aç</button>
    <div v-if="first" v-dialog class="veil" id="first" @dismiss="dismissed.push('first'); first = false">
      <div class="box"><h3>Birinci</h3><input id="field" /><button id="ok">Tamam</button></div>
    </div>
    <div v-if="second" v-dialog.blocking class="veil" id="second" @dismiss="dismissed.push('second')">
      <div class="box"><h3>İkinci</h3><button id="only">Tek</button></div>
    </div>`,
});

const key = (k: string, shift = false) => window.dispatchEvent(new KeyboardEvent('keydown', { key: k, shiftKey: shift, bubbles: true, cancelable: true }));
const active = () => document.activeElement?.id ?? '';
const settle = () => new Promise((r) => setTimeout(r));

let w: ReturnType<typeof mount> | null = null;
afterEach(() => {
  w?.unmount();
  w = null;
});

async function opened() {
  w = mount(Page, { attachTo: document.body });
  (document.getElementById('opener') as HTMLElement).focus();
  (w.vm as unknown as { first: boolean }).first = true;
  await nextTick();
  return w.vm as unknown as { first: boolean; second: boolean; dismissed: string[] };
}

describe('the dialog layer', () => {
  it('labels the box as a modal dialog by its heading and moves focus to its field', async () => {
    await opened();
    const box = document.querySelector('#first .box')!;
    expect([box.getAttribute('role'), box.getAttribute('aria-modal')]).toEqual(['dialog', 'true']);
    expect(document.getElementById(box.getAttribute('aria-labelledby')!)?.textContent).toBe('Birinci');
    expect(active()).toBe('field');
  });

  it('follows a heading that changes: loading, then the content, and keeps a label of its own', async () => {
    // eslint-disable-next-line vue/one-component-per-file -- a page of its own for this case
    const Switching = defineComponent({
      directives: { dialog: vDialog },
      setup: () => ({ step: ref(0) }),
      template: `
        <div v-dialog class="veil"><div class="box">
          <p v-if="step === 0">yükleniyor</p>
          <div v-else-if="step === 1" data-dialog-title>bakılıyor</div>
          <h3 v-else>Hazır</h3>
        </div></div>
        <div v-dialog class="veil"><div class="own" aria-labelledby="mine"><h3>Başka</h3></div></div>
        <span id="mine">Kendi adı</span>`,
    });
    w = mount(Switching, { attachTo: document.body });
    const vm = w.vm as unknown as { step: number };
    const box = document.querySelector('.box')!;
    const name = () => document.getElementById(box.getAttribute('aria-labelledby') ?? '')?.textContent ?? null;
    expect(name()).toBe(null);
    for (const [step, want] of [[1, 'bakılıyor'], [2, 'Hazır']] as const) {
      vm.step = step;
      await nextTick();
      expect(name()).toBe(want);
    }
    expect(document.querySelector('.own')!.getAttribute('aria-labelledby')).toBe('mine');
  });

  it('keeps Tab inside, both ways', async () => {
    await opened();
    (document.getElementById('ok') as HTMLElement).focus();
    key('Tab');
    expect(active()).toBe('field');
    key('Tab', true);
    expect(active()).toBe('ok');
  });

  it('Escape dismisses, and focus goes back to the opener', async () => {
    const vm = await opened();
    key('Escape');
    await nextTick();
    expect(vm.dismissed).toEqual(['first']);
    await settle();
    expect(active()).toBe('opener');
  });

  it('a click on the veil dismisses, one in the box does not', async () => {
    const vm = await opened();
    (document.querySelector('#first .box') as HTMLElement).click();
    expect(vm.dismissed).toEqual([]);
    (document.getElementById('first') as HTMLElement).click();
    expect(vm.dismissed).toEqual(['first']);
  });

  it('only the newest dialog answers; a blocking one ignores Escape and its veil', async () => {
    const vm = await opened();
    vm.second = true;
    await nextTick();
    expect(active()).toBe('only');
    key('Escape');
    (document.getElementById('second') as HTMLElement).click();
    expect(vm.dismissed).toEqual([]);
    vm.second = false;
    await nextTick();
    await settle();
    expect(document.getElementById('first')!.contains(document.activeElement)).toBe(true);
    key('Escape');
    expect(vm.dismissed).toEqual(['first']);
  });
});
