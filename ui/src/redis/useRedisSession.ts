// The open Redis session: connecting (from the form or a saved connection), its job in the
// side rail, and closing it.
import { ref } from 'vue';
import { errorText, isShell, sessionBusy } from '../shell/core';
import { useJobsStore } from '../shell/jobs';
import type { SavedConnection } from '../ssh/connections';
import { redisApi, type RedisSettings } from './redis';
import { entryHost, type Say } from './useRedisSaved';

export const JOB_ID = 'redis-session';

export interface SessionLink {
  // the keys of a new session, and what a closed one leaves behind
  scan: () => Promise<void>;
  clear: () => void;
}

export function useRedisSession(say: Say, link: SessionLink) {
  const jobs = useJobsStore();
  const inApp = isShell();
  const sessionId = ref<string | null>(null);
  const connected = ref(false);
  const connecting = ref(false);
  const label = ref('');
  const connHost = ref('');
  const listFlag = ref(true);

  async function connect(settings: RedisSettings, name: string) {
    if (!inApp) return say('Redis sadece masaüstünde');
    if (!settings.host) return say('Host gerekli');
    connecting.value = true;
    const id = crypto.randomUUID();
    try {
      await redisApi.connect(id, settings);
    } catch (e) {
      say(errorText(e));
      connecting.value = false;
      return;
    }
    sessionId.value = id;
    connected.value = true;
    label.value = name;
    jobs.start({ id: JOB_ID, label: `Redis: ${name}`, path: '/server/redis', icon: 'pi pi-bolt', cancel: disconnect, busy: () => sessionBusy(id) });
    connHost.value = settings.host;
    await link.scan();
    connecting.value = false;
  }
  function connectForm(form: RedisSettings) {
    return connect({ ...form }, `${form.host}:${form.port == null ? '' : String(form.port)}`);
  }
  function connectSaved(c: SavedConnection) {
    const d = c.connectionData ?? {};
    return connect({ ...d, host: String(d.host ?? '') } as RedisSettings, c.name || entryHost(c));
  }
  async function disconnect() {
    const id = sessionId.value;
    sessionId.value = null;
    if (id) {
      try {
        await redisApi.close(id);
      } catch {
        // gone all the same
      }
    }
    connected.value = false;
    listFlag.value = true;
    jobs.finish(JOB_ID);
    link.clear();
  }
  // The page is going: the session goes with it, unawaited.
  function drop() {
    const id = sessionId.value;
    if (!id) return;
    sessionId.value = null;
    redisApi.close(id).catch(() => {});
    jobs.finish(JOB_ID);
  }

  return { inApp, sessionId, connected, connecting, label, connHost, listFlag, connect, connectForm, connectSaved, disconnect, drop };
}
