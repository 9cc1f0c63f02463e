// The page's session: connecting with a form's or a saved profile's arguments,
// the rail's job while it is open, switching databases, and closing it with the
// page (dropped from the page cache) and at sign-out.
import { computed, onBeforeUnmount, ref, watch } from 'vue';
import { errorText, isShell, sessionBusy } from '../shell/core';
import { useJobsStore } from '../shell/jobs';
import { useAuthStore } from '../session/auth';
import type { FlashKind } from '../pagekit/flash';
import { connectArgs, dbCall, dialectOf, displayNameOf, missingFields, type ConnParams } from './db';

export interface FlashLine {
  show: (text: string, kind?: FlashKind) => void;
}

export interface ConnectError {
  text: string;
  from: string;
}

export interface SessionHooks {
  // The session is open: what the page lists of it is read.
  opened: () => Promise<void>;
  // The session is closed: what the page showed of it goes.
  closed: () => void;
}

export function useDbSession(flash: FlashLine, hooks: SessionHooks) {
  const JOB = 'db-session';
  const auth = useAuthStore();
  const jobs = useJobsStore();
  const inApp = isShell();
  const sessionId = ref<string | null>(null);
  const connected = ref(false);
  const connecting = ref(false);
  const display = ref('');
  const connHost = ref('');
  const params = ref<ConnParams | null>(null);
  const dialect = computed(() => dialectOf(params.value?.dbType));
  const sid = () => sessionId.value as string;

  // Why the last connect failed, and from where it was asked ('form' or a saved
  // profile's id): shown beside that control until the user acts again.
  const connectError = ref<ConnectError | null>(null);
  async function connect(p: ConnParams, from = 'form') {
    connectError.value = null;
    if (!inApp) return flash.show('Veritabanı sadece masaüstünde');
    if (missingFields(p)) return void (connectError.value = { text: 'Host, veritabanı ve kullanıcı gerekli', from });
    connecting.value = true;
    const id = crypto.randomUUID();
    try {
      await dbCall('db_connect', connectArgs(id, p));
      sessionId.value = id;
      connected.value = true;
      params.value = { ...p };
      display.value = displayNameOf(p);
      jobs.start({ id: JOB, label: `Veritabanı: ${display.value}`, path: '/server/database', icon: 'pi pi-database', cancel: disconnect, busy: () => sessionBusy(id) });
      connHost.value = p.host;
      await hooks.opened();
    } catch (e) {
      connectError.value = { text: errorText(e), from };
    } finally {
      connecting.value = false;
    }
  }
  async function disconnect() {
    const id = sessionId.value;
    sessionId.value = null;
    if (id) await dbCall('db_close', { sessionId: id }).catch(() => {});
    connected.value = false;
    jobs.finish(JOB);
    hooks.closed();
  }
  onBeforeUnmount(() => {
    const id = sessionId.value;
    if (!id) return;
    sessionId.value = null;
    dbCall('db_close', { sessionId: id }).catch(() => {});
    jobs.finish(JOB);
  });
  watch(
    () => auth.isAuthenticated,
    (on) => {
      if (!on && sessionId.value) void disconnect();
    },
  );
  async function switchDb(name: string) {
    const p = params.value;
    if (!p || name === p.database) return;
    await disconnect();
    await connect({ ...p, name: '', database: name });
  }

  return { inApp, sessionId, sid, connected, connecting, connectError, display, connHost, params, dialect, connect, disconnect, switchDb };
}

export type DbSession = ReturnType<typeof useDbSession>;
// What the other parts of the page use of the session.
export type SessionRef = Pick<DbSession, 'sessionId' | 'sid' | 'dialect'>;
