// The editors' own caret (CodeMirror draws one, with a CSS animation) rests,
// shown and still, once the page has had no key, pointer press or typed input
// for REST_MS, as the window's own caret does; the next one wakes it.
export const CARET_REST_MS = 10_000;
export const RESTING_CLASS = 'caret-rest';

export function installCaretRest(doc: Document = document): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const root = doc.documentElement;
  const wake = () => {
    root.classList.remove(RESTING_CLASS);
    clearTimeout(timer);
    timer = setTimeout(() => root.classList.add(RESTING_CLASS), CARET_REST_MS);
  };
  const events = ['keydown', 'pointerdown', 'input'] as const;
  for (const e of events) doc.addEventListener(e, wake, { capture: true, passive: true });
  wake();
  return () => {
    clearTimeout(timer);
    for (const e of events) doc.removeEventListener(e, wake, { capture: true });
  };
}
