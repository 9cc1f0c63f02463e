// The desktop window's part in quitting: closing the window with no tray icon
// to bring it back, or "Çıkış" in the tray, asks the page first, which takes
// the request at once (else the shell quits on its own after a few seconds)
// and then quits or puts its question. Whether a tray icon shows is told on
// request, for the quit button's title.
import { ref } from 'vue';
import { listen, type ShellInternals, type Unlisten } from './core';

// The bridge's own emit (the scripted shells of the unit suites have none).
function say(event: string) {
  const b = (window as unknown as { __QUORIN_INTERNALS__?: ShellInternals }).__QUORIN_INTERNALS__;
  return b?.emit?.(event).catch(() => {});
}

export const trayShown = ref(true);

export async function takeQuitRequests(ask: () => void): Promise<Unlisten> {
  const offQuit = await listen('app:quit-requested', () => {
    void say('app:quit-taken');
    ask();
  });
  const offTray = await listen<{ shown?: unknown }>('app:tray', (p) => {
    trayShown.value = p?.shown !== false;
  });
  void say('app:tray-asked');
  return () => {
    offQuit();
    offTray();
  };
}
