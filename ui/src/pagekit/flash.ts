// One short message line: a newer message replaces the shown one, and an older
// timer never clears a newer message.
import { getCurrentInstance, onBeforeUnmount, ref } from 'vue';

export type FlashKind = 'ok' | 'err' | 'warn';

export function useFlash(ms: number) {
  const text = ref('');
  const kind = ref<FlashKind>('ok');
  let timer: ReturnType<typeof setTimeout> | null = null;
  function clear() {
    if (timer) clearTimeout(timer);
    timer = null;
    text.value = '';
  }
  function show(msg: string, k: FlashKind = 'ok') {
    text.value = msg;
    kind.value = k;
    if (timer) clearTimeout(timer);
    const mine = (timer = setTimeout(() => {
      if (timer === mine) {
        text.value = '';
        timer = null;
      }
    }, ms));
  }
  if (getCurrentInstance()) onBeforeUnmount(() => timer && clearTimeout(timer));
  return { text, kind, show, clear };
}

// Windows of at most this width show one pane of a two-pane page.
export const NARROW_MAX = 760;
