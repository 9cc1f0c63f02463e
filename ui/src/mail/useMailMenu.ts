// The session's own context menu: copy the selection, select the message (or the page).
import { ref } from 'vue';
import type { Say } from './rules';

export function useMailMenu(say: Say) {
  const menu = ref({ show: false, x: 0, y: 0, hasSel: false });
  const detailEl = ref<HTMLElement | null>(null);
  const rootEl = ref<HTMLElement | null>(null);

  function onContext(e: MouseEvent) {
    e.preventDefault();
    menu.value = { show: true, x: e.clientX, y: e.clientY, hasSel: !!window.getSelection()?.toString() };
  }
  function closeMenu() {
    menu.value.show = false;
  }
  async function menuCopy() {
    const t = window.getSelection()?.toString() ?? '';
    closeMenu();
    if (t) {
      try {
        await navigator.clipboard.writeText(t);
        say('Kopyalandı');
      } catch {
        // nothing copied
      }
    }
  }
  function menuSelectAll() {
    closeMenu();
    const el = detailEl.value ?? rootEl.value;
    if (!el) return;
    const r = document.createRange();
    r.selectNodeContents(el);
    const s = window.getSelection();
    s?.removeAllRanges();
    s?.addRange(r);
  }

  return { menu, detailEl, rootEl, onContext, closeMenu, menuCopy, menuSelectAll };
}
