// The page's own tooltips for title attributes, in the desktop shell, where
// the web view's are switched off: WebKit's stays on screen after its element
// is gone (until the pointer moves) and takes the desktop theme's look. One
// tooltip at a time, shown after a short rest of the pointer on an element
// with a title; it goes with the pointer, a press, a key, a scroll, and with
// its element or its title.
const DELAY_MS = 500;
const GAP = 6;
const LOOK =
  'position:fixed;z-index:1000;pointer-events:none;max-width:320px;padding:5px 8px;border-radius:var(--radius-sm);' +
  'background:var(--bg-elevated);color:var(--text-primary);border:1px solid var(--border);box-shadow:var(--shadow-panel);' +
  'font-size:12px;line-height:1.35;white-space:pre-line;overflow-wrap:anywhere';

let installed = false;

export function installTitleTips(doc: Document = document) {
  if (installed) return;
  installed = true;
  const win = doc.defaultView ?? window;
  let target: Element | null = null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let tip: HTMLDivElement | null = null;

  function hide() {
    clearTimeout(timer);
    timer = undefined;
    tip?.remove();
    tip = null;
    target = null;
  }
  function place(box: HTMLDivElement, at: DOMRect) {
    const w = box.offsetWidth, h = box.offsetHeight;
    const left = Math.min(Math.max(GAP, at.left + at.width / 2 - w / 2), win.innerWidth - w - GAP);
    const below = at.bottom + GAP;
    box.style.left = `${Math.max(GAP, left)}px`;
    box.style.top = `${below + h <= win.innerHeight - GAP ? below : Math.max(GAP, at.top - GAP - h)}px`;
  }
  function show() {
    const text = target?.getAttribute('title');
    if (!target || !target.isConnected || !text) return hide();
    tip = doc.createElement('div');
    tip.className = 'q-tip';
    tip.setAttribute('role', 'tooltip');
    tip.dataset.test = 'title-tip';
    tip.style.cssText = LOOK;
    tip.textContent = text;
    doc.body.append(tip);
    place(tip, target.getBoundingClientRect());
  }

  doc.addEventListener(
    'pointerover',
    (e) => {
      const el = e.target instanceof Element ? e.target.closest('[title]') : null;
      if (el === target) return;
      hide();
      if (!el?.getAttribute('title')) return;
      target = el;
      timer = setTimeout(show, DELAY_MS);
    },
    true,
  );
  doc.addEventListener(
    'pointerout',
    (e) => {
      if (target && !(e.relatedTarget instanceof Node && target.contains(e.relatedTarget))) hide();
    },
    true,
  );
  for (const ev of ['pointerdown', 'keydown', 'wheel', 'scroll', 'blur']) win.addEventListener(ev, hide, true);
  // Its element removed (a button that a click took away) or its title gone:
  // the tooltip goes too; a changed title is shown as it now reads.
  new MutationObserver(() => {
    if (!target) return;
    const text = target.getAttribute('title');
    if (!target.isConnected || !text) hide();
    else if (tip && tip.textContent !== text) tip.textContent = text;
  }).observe(doc.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ['title'] });
}
