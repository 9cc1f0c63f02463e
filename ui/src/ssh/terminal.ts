// Rules of the terminal pane that do not need the widget.
export const PROMPT_HOOK = ` export PROMPT_COMMAND='printf "\\033]7;file://%s%s\\007" "$HOSTNAME" "$PWD"'\n`;

// The remote working directory an OSC 7 payload reports, or null.
export function osc7Path(payload: string): string | null {
  const m = /file:\/\/[^/]*(\/.*)$/s.exec(payload);
  if (!m) return null;
  try {
    return decodeURIComponent(m[1]);
  } catch {
    return m[1];
  }
}

// Links from remote output open only as web addresses, through the system opener.
export function openableLink(uri: string): string | null {
  try {
    const u = new URL(uri);
    return u.protocol === 'http:' || u.protocol === 'https:' ? uri : null;
  } catch {
    return null;
  }
}

export const ESC = '\x1b';
export const bold = (code: '32' | '33' | '31', text: string) => `${ESC}[1;${code}m${text}${ESC}[0m`;

// The cursor blinks while the terminal is in use and rests (shown, still) once
// the user has left it alone for BLINK_REST_MS, as the desktop's own text
// fields do: every blink repaints the window. `wake` on input and focus.
export const BLINK_REST_MS = 10_000;
export function restingBlink(opts: { cursorBlink?: boolean }) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const stop = () => {
    if (timer) clearTimeout(timer);
    timer = null;
  };
  return {
    wake() {
      stop();
      if (!opts.cursorBlink) opts.cursorBlink = true;
      timer = setTimeout(() => {
        timer = null;
        opts.cursorBlink = false;
      }, BLINK_REST_MS);
    },
    stop,
  };
}
