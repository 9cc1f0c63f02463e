// The Redis page's parts wired together: saved connections, the session, its keys, the
// selected key's value and the console, plus the page's lifecycle. The panes and the new-key
// dialog take the parts they show.
import { inject, onActivated, onBeforeUnmount, onMounted, watch, type InjectionKey } from 'vue';
import { useConfirm } from '../pagekit/confirm';
import { useFlash } from '../pagekit/flash';
import { useNarrow } from '../pagekit/narrow';
import { useAuthStore } from '../session/auth';
import { useRedisConsole } from './useRedisConsole';
import { useRedisKeys } from './useRedisKeys';
import { useRedisKeyView } from './useRedisKeyView';
import { useRedisSaved } from './useRedisSaved';
import { useRedisSession } from './useRedisSession';

export function useRedisPage() {
  const auth = useAuthStore();
  const narrow = useNarrow();
  const flash = useFlash(2800);
  const say = (t: string) => flash.show(t);
  const { confirm, ask } = useConfirm();

  // The saved list and the form outlive the panes that show them (they go while connected,
  // and on a narrow page with the side), so they belong to the page.
  const saved = useRedisSaved(say, ask);
  const session = useRedisSession(say, {
    scan: () => keys.scan(),
    clear: () => {
      keys.keys.value = [];
      keyView.clear();
      shell.log.value = [];
    },
  });
  const { sessionId, listFlag } = session;
  const keys = useRedisKeys(say, sessionId);
  const keyView = useRedisKeyView(say, { sessionId, keys: keys.keys, ask, onSelect: () => (listFlag.value = false) });
  const shell = useRedisConsole(sessionId, keys.scan);

  onMounted(() => saved.firstShow(auth.isAuthenticated));
  onActivated(() => saved.firstShow(auth.isAuthenticated));
  // The session ends with the page (dropped from the page cache) and at sign-out.
  onBeforeUnmount(session.drop);
  watch(
    () => auth.isAuthenticated,
    (on) => {
      if (!on && sessionId.value) void session.disconnect();
      if (on) saved.firstShow(true);
    },
  );

  return { auth, narrow, flash, say, confirm, saved, session, keys, keyView, shell };
}
export type RedisPage = ReturnType<typeof useRedisPage>;

// The page's parts, for the panes and dialogs it is made of.
export const REDIS_PAGE: InjectionKey<RedisPage> = Symbol('redis page');
export const useRedisParts = () => inject(REDIS_PAGE)!;
