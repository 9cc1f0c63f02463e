// Refreshing the open session: by hand, every minute while the window is visible, when it
// comes back into view, and when the poller announces mail for its address.
import { ref, type Ref } from 'vue';
import { REFRESH_MS, same, type Say } from './rules';

export interface RefreshLink {
  sid: Ref<string | number | null>;
  address: Ref<string>;
  inboxUnread: () => number;
  load: (silent: boolean) => Promise<unknown>;
}

export function useMailRefresh(say: Say, link: RefreshLink) {
  const { sid } = link;
  const refreshing = ref(false);

  async function refresh(silent: boolean) {
    if (sid.value === null || refreshing.value) return;
    refreshing.value = true;
    const before = link.inboxUnread();
    try {
      await link.load(true);
    } finally {
      refreshing.value = false;
    }
    // an expired session has already said so and left
    if (sid.value === null) return;
    const after = link.inboxUnread();
    if (after > before) say(`${after - before} yeni mesaj`);
    else if (!silent) say('Güncel');
  }
  let timer: ReturnType<typeof setInterval> | null = null;
  const visible = () => document.visibilityState === 'visible';
  const silentRefresh = () => visible() && void refresh(true);
  function startRefresh() {
    stopRefresh();
    timer = setInterval(silentRefresh, REFRESH_MS);
    document.addEventListener('visibilitychange', silentRefresh);
    window.addEventListener('focus', silentRefresh);
  }
  function stopRefresh() {
    if (timer) clearInterval(timer);
    timer = null;
    document.removeEventListener('visibilitychange', silentRefresh);
    window.removeEventListener('focus', silentRefresh);
  }
  function onReceived(e: Event) {
    const a = (e as CustomEvent).detail?.address;
    if (sid.value !== null && (!a || same(a, link.address.value))) void refresh(true);
  }

  return { refreshing, refresh, startRefresh, stopRefresh, onReceived };
}
export type MailRefresh = ReturnType<typeof useMailRefresh>;
