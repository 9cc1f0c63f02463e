// One self-clearing message line: a newer message replaces the shown one, and
// the timer of an older message never clears a newer one.
import { onBeforeUnmount, ref } from 'vue';

export type FlashKind = 'ok' | 'err';
export interface Flash {
  kind: FlashKind;
  text: string;
}

export function useFlash(ms: number) {
  const flash = ref<Flash | null>(null);
  let timer: ReturnType<typeof setTimeout> | null = null;
  let shown = 0;
  function show(kind: FlashKind, text: string) {
    const mine = ++shown;
    flash.value = { kind, text };
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      if (shown === mine) flash.value = null;
    }, ms);
  }
  function clear() {
    flash.value = null;
  }
  try {
    onBeforeUnmount(() => timer && clearTimeout(timer));
  } catch {
    // used outside a component
  }
  return { flash, show, clear };
}
