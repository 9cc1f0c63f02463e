// The one modal layer of the interface. `v-dialog` goes on a dialog's veil (the
// full-window backdrop); its first child is the box. While open, the box is a
// labelled modal dialog, focus moves into it and Tab stays inside; Escape or a
// click on the veil sends a `dismiss` event (unless the dialog is `.blocking`);
// once closed, focus goes back to what had it before. Dialogs stack: only the
// newest one answers keys. `.whole` makes the veil itself the dialog (a picture
// shown full-window), closed by a click anywhere on it.
import type { Directive } from 'vue';

const FOCUSABLE = [
  'a[href]', 'button:not([disabled])', 'input:not([disabled]):not([type="hidden"])', 'select:not([disabled])',
  'textarea:not([disabled])', '[tabindex]:not([tabindex="-1"])', '[contenteditable="true"]',
].join(',');

export function focusables(root: Element): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (e) => !e.closest('[hidden]') && (typeof e.checkVisibility !== 'function' || e.checkVisibility()),
  );
}

interface Open {
  veil: HTMLElement;
  box: HTMLElement;
  opener: HTMLElement | null;
  blocking: boolean;
  onClick: (e: MouseEvent) => void;
}
const stack: Open[] = [];
let ids = 0;

const top = () => stack[stack.length - 1];
const dismiss = (d: Open) => d.veil.dispatchEvent(new CustomEvent('dismiss'));

function onKey(e: KeyboardEvent) {
  const d = top();
  if (!d) return;
  if (e.key === 'Escape' && !e.defaultPrevented) {
    e.preventDefault();
    e.stopPropagation();
    if (!d.blocking) dismiss(d);
  } else if (e.key === 'Tab') {
    const all = focusables(d.box);
    const at = document.activeElement;
    if (!all.length) {
      e.preventDefault();
      d.box.focus();
      return;
    }
    const first = all[0], last = all[all.length - 1];
    const inside = !!at && d.box.contains(at) && at !== d.box;
    if (e.shiftKey && (!inside || at === first)) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && (!inside || at === last)) {
      e.preventDefault();
      first.focus();
    }
  }
}

// Keeps focus inside the newest dialog when something outside would take it.
function onFocusIn(e: FocusEvent) {
  const d = top();
  if (d && e.target instanceof Node && !d.veil.contains(e.target)) takeFocus(d);
}

function takeFocus(d: Open) {
  if (d.box.contains(document.activeElement)) return;
  const all = focusables(d.box);
  const field = all.find((e) => e.matches('[data-autofocus], input, textarea, select'));
  (field ?? all[0] ?? d.box).focus();
}

// By its heading; again when the heading changes (a dialog whose content
// switches, one still loading), never over a label the dialog gives itself.
function label(box: HTMLElement) {
  if (box.hasAttribute('aria-label')) return;
  const by = box.getAttribute('aria-labelledby');
  if (by && box.dataset.qTitled === undefined) return;
  const title = box.querySelector<HTMLElement>('h1, h2, h3, h4, [data-dialog-title]');
  if (!title) {
    box.removeAttribute('aria-labelledby');
    return;
  }
  if (!title.id) title.id = `q-dialog-title-${++ids}`;
  box.setAttribute('aria-labelledby', title.id);
  box.dataset.qTitled = '';
}

export const vDialog: Directive<HTMLElement> = {
  mounted(veil, binding) {
    const whole = !!binding.modifiers.whole;
    const box = whole ? veil : ((veil.firstElementChild as HTMLElement | null) ?? veil);
    const active = document.activeElement;
    const d: Open = {
      veil,
      box,
      opener: active instanceof HTMLElement && active !== document.body ? active : null,
      blocking: !!binding.modifiers.blocking,
      onClick: (e) => {
        if ((whole || e.target === veil) && top() === d && !d.blocking) dismiss(d);
      },
    };
    box.setAttribute('role', binding.modifiers.alert ? 'alertdialog' : 'dialog');
    box.setAttribute('aria-modal', 'true');
    if (!box.hasAttribute('tabindex')) box.tabIndex = -1;
    label(box);
    veil.addEventListener('click', d.onClick);
    if (!stack.length) {
      window.addEventListener('keydown', onKey, true);
      document.addEventListener('focusin', onFocusIn);
    }
    stack.push(d);
    (veil as HTMLElement & { __dialog?: Open }).__dialog = d;
    takeFocus(d);
  },
  updated(veil) {
    const d = (veil as HTMLElement & { __dialog?: Open }).__dialog;
    if (d) label(d.box);
  },
  beforeUnmount(veil) {
    const d = (veil as HTMLElement & { __dialog?: Open }).__dialog;
    if (!d) return;
    veil.removeEventListener('click', d.onClick);
    const wasTop = top() === d;
    stack.splice(stack.indexOf(d), 1);
    if (!stack.length) {
      window.removeEventListener('keydown', onKey, true);
      document.removeEventListener('focusin', onFocusIn);
    }
    const focusWasInside = !document.activeElement || document.activeElement === document.body || veil.contains(document.activeElement);
    if (!wasTop || !focusWasInside) return;
    // Once the key that closed the dialog is done with: an Enter that submitted
    // a field must not reach the opener and press it again.
    const opener = d.opener;
    setTimeout(() => {
      const a = document.activeElement;
      if (a && a !== document.body) return;
      if (top()) takeFocus(top()!);
      else if (opener?.isConnected) opener.focus();
    });
  },
};
