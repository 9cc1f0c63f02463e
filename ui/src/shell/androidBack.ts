// Back-button handling of the Android build, loaded only there.
import { invoke, listen } from './core';
import { exitAppFullscreen, isAppFullscreen } from './fullscreen';

const OVERLAYS = ['ov', 'sy-ov', 'gm-ov', 'sl-ov', 'rp-ov', 'pv', 'sheet-backdrop', 'ap'];

function visible(el: Element): boolean {
  const r = (el as HTMLElement).getClientRects();
  if (!r.length) return false;
  const cs = getComputedStyle(el);
  return cs.visibility !== 'hidden' && cs.display !== 'none';
}

function stackLevel(el: Element | null): number {
  let best = -Infinity;
  for (let e = el; e; e = e.parentElement) {
    const z = Number.parseInt(getComputedStyle(e).zIndex, 10);
    if (Number.isFinite(z) && z > best) best = z;
  }
  return best;
}

function lastBack(root: ParentNode): HTMLElement | null {
  const all = [...root.querySelectorAll<HTMLElement>('[data-back]')].filter(visible);
  return all.length ? all[all.length - 1] : null;
}

export function handleBack(): boolean {
  if (isAppFullscreen()) {
    exitAppFullscreen();
    return true;
  }
  const overlays = [...document.querySelectorAll(OVERLAYS.map((c) => '.' + c).join(','))].filter(visible);
  if (overlays.length) {
    let top = overlays[0];
    for (const o of overlays) if (stackLevel(o) >= stackLevel(top)) top = o;
    const back = lastBack(top);
    if (back) back.click();
    else top.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    return true;
  }
  const back = lastBack(document);
  if (back) {
    back.click();
    return true;
  }
  return false;
}

let registered = false;
export async function installAndroidBack(): Promise<void> {
  if (registered) return;
  registered = true;
  try {
    await listen('back-button', async () => {
      if (handleBack()) return;
      if (history.length > 1) history.back();
      else await invoke('android_move_to_back').catch(() => {});
    });
  } catch (e) {
    registered = false;
    console.warn('onBackButtonPress', e);
  }
}
