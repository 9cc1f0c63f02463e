// The notifications hub (SignalR, JSON over WebSocket) and the session watcher
// that follows sign-in and sign-out.
import {
  HttpTransportType, HubConnectionBuilder, HubConnectionState, LogLevel, type HubConnection, type ILogger,
} from '@microsoft/signalr';
import { watch } from 'vue';
import { SERVICE_ORIGIN } from '../config';
import { announceAgentDevice, attachAgentJobHandlers } from '../assistant/agent';
import { useAssistantStore } from '../assistant/store';
import { isShell, listen } from '../shell/core';
import { useConnectivityStore } from '../shell/connectivity';
import { useModulesStore } from '../shell/modules';
import { startBgService, stopBgService } from '../shell/android';
import { checkForUpdate } from '../session/updater';
import { useFriendsStore, type ChatMessage } from '../social/friends';
import { startMailPolling, stopMailPolling } from '../mail/poller';
import { clipboardApi, syncApi, syncEngineStart, syncEngineStop } from '../sync/facade';
import type { ClipItem } from '../sync/clipboard';
import { useAuthStore } from '../session/auth';
import { BoundedJsonHubProtocol, HubRetryPolicy, cutTexts } from '../session/hubLink';
import { kindOfType } from '../session/notificationKinds';
import { mailPath, rememberMailMessage, useNotificationsStore, type LocalNotification } from '../session/notifications';

export const HUB_PATH = '/hubs/notifications';
export { RECONNECT_DELAYS_MS } from '../session/hubLink';
export const WATCH_EVERY_MS = 60_000;

export function hubUrl(token: string | null): string {
  return SERVICE_ORIGIN + HUB_PATH + (token ? '?access_token=' + encodeURIComponent(token) : '');
}

// The connection's URL carries the token: keep it out of every log line.
export function redact(text: string): string {
  return text.replace(/access_token=[^&\s"')]*/g, 'access_token=***');
}
const logger: ILogger = {
  log(level, message) {
    if (level < LogLevel.Warning) return;
    const text = redact(String(message));
    if (level >= LogLevel.Error) console.error(text);
    else console.warn(text);
  },
};

function errMessage(e: unknown): string {
  return redact(e instanceof Error ? e.message : String(e));
}

function timeOf(v: unknown): number {
  const t = typeof v === 'string' ? Date.parse(v) : NaN;
  return Number.isFinite(t) ? t : Date.now();
}
const str = (v: unknown) => (v == null ? '' : String(v));

let current: HubConnection | null = null;
let currentToken: string | null = null;
let pendingStart: Promise<void> | null = null;
// One policy for every connection, so a connection the watcher makes anew
// still knows how young the last ones died.
const retry = new HubRetryPolicy();

export function hubState() {
  return { connection: current, token: currentToken, pending: !!pendingStart };
}

// What each server-to-client method carries; keys the client does not read are left out.
type Stamped = { timestamp?: string };
type Id = string | number;
export interface HubPayloads {
  SyncChanged: void;
  SyncConflict: { path?: string | null };
  SyncDeviceAdded: { name?: string | null };
  SyncDeviceRevoked: void;
  SyncRootsChanged: void;
  SyncMirrorsChanged: { deviceId?: Id | null; mirrors?: unknown[] | null };
  SyncIgnoreChanged: void;
  SyncShareAdded: { ownerUsername?: string | null; path?: string | null };
  ClipboardAdded: ClipItem;
  ClipboardRemoved: unknown;
  AssistantTaskRun: { taskId?: Id; title?: string | null; status?: string; summary?: string | null; pendingCount?: number | null };
  AgentProgress: { key?: string | null };
  AppUpdateAvailable: void;
  ModulesChanged: unknown;
  ReceiveNotification: Stamped & { id?: Id | null; type?: string; title?: string | null; message?: string | null };
  MailReceived: { spam?: boolean; fromName?: string | null; from?: string | null; subject?: string | null; messageId?: Id | null };
  ReceiveToast: Stamped & { type?: string; message?: string | null };
  ReceiveReminder: Stamped & { noteTitle?: string | null; message?: string | null };
  ReceiveServiceReminder: Stamped & { serviceType?: string | null; message?: string | null };
  ReceiveFileShare: Stamped & { itemType?: string; ownerUsername?: string | null; itemName?: string | null };
  ReceiveSharedFolderUpdate: { actionByUsername?: string | null; action?: string; fileName?: string | null };
  ReceiveFriendRequest: Stamped & {
    requestId?: number | null; senderId?: number | null; senderUsername?: string | null;
    senderAvatarFileId?: string | number | null; senderBadge?: string | null;
  };
  FriendRequestAccepted: Stamped & { friendUsername?: string | null };
  FriendRequestRejected: void;
  FriendRemoved: { removedByUserId?: number | null };
  ReceiveChatMessage: ChatMessage;
  MessagesRead: { readByUserId?: number | null };
  UserTyping: { userId?: number | null };
  UserUpdated: { badge?: string | null };
}
type Handlers = { [K in keyof HubPayloads]: (p: HubPayloads[K] | undefined) => unknown };

function handlers(): Handlers {
  const notes = useNotificationsStore();
  const friends = useFriendsStore();
  const auth = useAuthStore();
  const modules = useModulesStore();
  const assistant = useAssistantStore();
  const add = (n: LocalNotification) => notes.add(n);
  const expect = (t: string, n: LocalNotification) => notes.expect(t, n);
  const fire = (name: string, detail?: unknown) => window.dispatchEvent(new CustomEvent(name, { detail }));
  const pull = () => void syncApi.pullNow();

  return {
    SyncChanged: pull,
    SyncConflict: (p) => {
      pull();
      expect('sync_conflict', {
        kind: 'warning', title: 'Senkron çakışması',
        message: `${p?.path || 'Bir dosya'} iki cihazda aynı anda değişti. Senkronizasyon → Çakışmalar`,
        source: 'sync', path: '/storage/sync',
      });
    },
    SyncDeviceAdded: (p) =>
      add({
        kind: 'info', title: 'Yeni cihaz',
        message: `${p?.name || 'Bir cihaz'} senkrona eklendi. Aynalamak için Senkronizasyon'a bak.`,
        source: 'sync', path: '/storage/sync',
      }),
    SyncDeviceRevoked: pull,
    SyncRootsChanged: pull,
    SyncMirrorsChanged: async (p) => {
      let mine: string | null = null;
      try {
        if (await syncApi.isSetUp()) mine = (await syncApi.devices()).find((d) => d.isThis)?.id ?? null;
      } catch {
        mine = null;
      }
      if (p?.deviceId != null && mine !== null && String(p.deviceId) === mine && p.mirrors) {
        let changed: boolean;
        try {
          changed = await syncApi.applyServerMirrors(p.mirrors);
        } catch {
          return;
        }
        if (changed) {
          add({
            kind: 'info', title: 'Senkron', message: 'Bu cihazın aynaları başka cihazdan güncellendi; indirme başladı.',
            source: 'sync', path: '/storage/sync',
          });
        }
      }
      fire('sync:refresh');
    },
    SyncIgnoreChanged: () => void syncEngineStart(auth.token),
    SyncShareAdded: (p) =>
      expect('sync_share_added', {
        kind: 'info', title: 'Senkron paylaşımı',
        message: `${p?.ownerUsername || 'Bir arkadaşın'} seninle senkron paylaştı: ${str(p?.path)}`,
        source: 'sync', path: '/storage/sync',
      }),
    ClipboardAdded: async (p) => {
      fire('clip:event', { type: 'added', payload: p });
      try {
        if (await clipboardApi.received(p)) {
          const what = p?.kind === 'text' ? str(p?.text).slice(0, 80) : p?.fileName || str(p?.kind);
          add({ kind: 'info', title: 'Pano', message: `${p?.deviceName || 'Başka cihaz'}: ${what} panona alındı`, source: 'sync' });
        }
      } catch {
        // not received here
      }
    },
    ClipboardRemoved: (p) => fire('clip:event', { type: 'removed', payload: p }),
    AssistantTaskRun: (p) => {
      const pending = Number(p?.pendingCount) || 0;
      const base = (p?.summary || (p?.status === 'error' ? 'Hata ile bitti' : 'Tamamlandı')).slice(0, 160);
      expect('assistant_task', {
        kind: p?.status === 'error' ? 'error' : pending ? 'warning' : 'success',
        title: `Görev: ${p?.title || '#' + str(p?.taskId)}`,
        message: base + (pending ? ` · ${pending} işlem onayını bekliyor` : ''),
        source: 'assistant_task', path: '/assistant?tab=tasks',
      });
      fire('assistant:tasks-changed', p);
    },
    AgentProgress: (p) => assistant.onProgress(str(p?.key)),
    AppUpdateAvailable: () => void checkForUpdate(false),
    ModulesChanged: (p) => modules.applyPushed(p),
    ReceiveNotification: (p) => {
      if (p?.id != null) {
        notes.addServer({ id: p.id, type: p.type, title: p.title, message: p.message, timestamp: p.timestamp });
      } else {
        add({
          kind: kindOfType(p?.type), title: p?.title || 'Bildirim', message: str(p?.message),
          source: 'system', at: timeOf(p?.timestamp),
        });
      }
      const ev = { dropbox_received: 'dropbox:received', assistant_task: 'assistant:tasks-changed', mail_received: 'mail:received-notification' }[
        p?.type ?? ''
      ];
      if (ev) fire(ev, p);
    },
    MailReceived: (p) => {
      if (p?.spam === true) return;
      const sender = p?.fromName || p?.from || 'Yeni mail';
      const subject = str(p?.subject);
      const id = p?.messageId != null ? String(p.messageId) : undefined;
      if (id) {
        rememberMailMessage(sender, subject, id);
        for (const i of notes.items) {
          if (i.type === 'mail_received' && i.title === sender && i.message === subject) i.path = mailPath(id, subject);
        }
      }
      fire('mail:received', p);
      expect('mail_received', {
        kind: 'info', title: sender, message: subject || '(konu yok)', source: 'mail', path: mailPath(id, subject),
      });
    },
    ReceiveToast: (p) =>
      add({ kind: kindOfType(p?.type), title: 'Bildirim', message: str(p?.message), source: 'system', at: timeOf(p?.timestamp) }),
    ReceiveReminder: (p) =>
      expect('reminder', {
        kind: 'warning', title: p?.noteTitle ? `Hatırlatıcı: ${p.noteTitle}` : 'Hatırlatıcı', message: str(p?.message),
        source: 'reminder', path: '/storage/notes', at: timeOf(p?.timestamp),
      }),
    ReceiveServiceReminder: (p) =>
      add({
        kind: 'warning', title: `Servis hatırlatıcı (${p?.serviceType || 'servis'})`, message: str(p?.message),
        source: 'reminder', at: timeOf(p?.timestamp),
      }),
    ReceiveFileShare: (p) =>
      expect('file_share', {
        kind: 'info', title: 'Yeni paylaşım',
        message: `${str(p?.ownerUsername)} sizinle bir ${p?.itemType === 'file' ? 'dosya' : 'klasör'} paylaştı: ${str(p?.itemName)}`,
        source: 'share', path: '/storage/shared', at: timeOf(p?.timestamp),
      }),
    ReceiveSharedFolderUpdate: (p) =>
      add({
        kind: 'info', title: 'Paylaşılan klasör',
        message: `${str(p?.actionByUsername)} bir dosya ${p?.action === 'add' ? 'ekledi' : 'sildi'}: ${str(p?.fileName)}`,
        source: 'share', path: '/storage/shared',
      }),
    ReceiveFriendRequest: (p) => {
      const at = timeOf(p?.timestamp);
      if (p?.requestId != null && p?.senderId != null) {
        friends.onFriendRequest({
          id: p.requestId, senderId: p.senderId, senderUsername: str(p.senderUsername),
          senderAvatarFileId: p.senderAvatarFileId, senderBadge: p.senderBadge, createdAt: new Date(at).toISOString(),
        });
      }
      expect('friend_request', {
        kind: 'info', title: 'Arkadaşlık isteği', message: `${str(p?.senderUsername)} size arkadaşlık isteği gönderdi`,
        source: 'friend', at,
      });
    },
    FriendRequestAccepted: (p) => {
      friends.onFriendAccepted(p);
      expect('friend_accepted', {
        kind: 'success', title: 'Arkadaşlık', message: `${str(p?.friendUsername)} isteğinizi kabul etti`,
        source: 'friend', at: timeOf(p?.timestamp),
      });
    },
    FriendRequestRejected: () => void friends.refreshRequests(),
    FriendRemoved: (p) => p?.removedByUserId != null && friends.onFriendRemoved(p.removedByUserId),
    ReceiveChatMessage: (p) => {
      if (!p || !friends.onMessage(p)) return;
      const message = p?.messageType === 'text' ? str(p?.content)
        : p?.messageType === 'image' ? '📷 Fotoğraf'
        : '📎 ' + (p?.fileName || 'Dosya');
      expect('chat_message', { kind: 'info', title: str(p?.senderUsername), message, source: 'chat' });
    },
    MessagesRead: (p) => p?.readByUserId != null && friends.onRead(p.readByUserId),
    UserTyping: (p) => p?.userId != null && friends.onTyping(p.userId),
    UserUpdated: (p) =>
      p?.badge != null && add({ kind: 'success', title: 'Profil', message: `Rozetiniz güncellendi: ${p.badge}`, source: 'system' }),
  };
}

export async function stopNotificationsHub(): Promise<void> {
  if (pendingStart) await pendingStart.catch(() => {});
  const c = current;
  current = null;
  if (c) await c.stop().catch(() => {});
}

// Connections are replaced one at a time: a second call waits for the first.
let chain: Promise<void> = Promise.resolve();
export function connectNotificationsHub(token: string | null): Promise<void> {
  chain = chain.then(() => replaceConnection(token));
  return chain;
}

async function replaceConnection(token: string | null): Promise<void> {
  await stopNotificationsHub();
  currentToken = token;
  const connectivity = useConnectivityStore();
  const notes = useNotificationsStore();
  const conn = new HubConnectionBuilder()
    .withUrl(hubUrl(token), { transport: HttpTransportType.WebSockets, skipNegotiation: true })
    .withAutomaticReconnect(retry)
    .withHubProtocol(new BoundedJsonHubProtocol())
    .configureLogging(logger)
    .build();
  conn.keepAliveIntervalInMilliseconds = 15_000;
  conn.serverTimeoutInMilliseconds = 30_000;

  const table = handlers();
  attachAgentJobHandlers(conn);
  for (const [name, fn] of Object.entries(table)) {
    // The client lower-cases method names, so matching ignores case.
    conn.on(name, (raw: unknown) => {
      try {
        // the page keeps and draws no text longer than it can show
        const { value: p, cut } = cutTexts(raw);
        // a clipboard text cut here is fetched whole, as those the service cuts are
        if (cut && name === 'ClipboardAdded' && p && typeof p === 'object') (p as ClipItem).textTruncated = true;
        // the payload is the service's record for this method, read as HubPayloads says
        void Promise.resolve((fn as (p: unknown) => unknown)(p)).catch(() => {});
      } catch {
        // one bad push does not stop the others
      }
    });
  }
  conn.onclose(() => connectivity.setHub(false));
  conn.onreconnecting(() => connectivity.setHub(false));
  conn.onreconnected(() => {
    retry.connected();
    connectivity.setHub(true);
    if (token) {
      void notes.fetch();
      void announceAgentDevice(conn);
    }
  });

  current = conn;
  const start = conn.start().then(
    () => {
      retry.connected();
      connectivity.setHub(true);
      connectivity.hubError = '';
      if (token) {
        void notes.fetch();
        void announceAgentDevice(conn);
      }
    },
    (e) => {
      connectivity.setHub(false);
      connectivity.hubError = errMessage(e);
    },
  );
  pendingStart = start;
  await start;
  pendingStart = null;
}

// The native side's notice of a clipboard item it did not send.
export interface ClipSkipped { kind?: string; size?: number; limitMb?: number; name?: string | null }

function clipSkippedKey(p: ClipSkipped | null | undefined): string {
  return `${p?.kind}:${p?.size}:${p?.name ?? ''}`;
}

export function clipSkippedMessage(p: ClipSkipped | null | undefined): string {
  const what = p?.kind === 'text' ? 'Metin' : p?.kind === 'image' ? 'Görsel' : p?.name || 'Dosya';
  const why = Number(p?.limitMb) === 0 ? 'bu tür için oto gönder kapalı'
    : p?.kind === 'text' ? '256 KB sınırını aşıyor'
    : `${(Number(p?.size) / 1048576).toFixed(1)} MB, sınır ${p?.limitMb} MB`;
  return `${what} havuza gönderilmedi (${why}). Senkron → Pano → ayarlar`;
}

let watching = false;
export function startSessionWatcher(): void {
  if (watching) return;
  watching = true;
  const auth = useAuthStore();
  const friends = useFriendsStore();
  const notes = useNotificationsStore();

  if (isShell()) {
    let lastKey: string | null = null;
    void listen<ClipSkipped | null>('clip:skipped', (p) => {
      const key = clipSkippedKey(p);
      if (key === lastKey) return;
      lastKey = key;
      notes.add({
        kind: 'info', title: 'Pano: gönderilmedi', message: clipSkippedMessage(p),
        source: 'sync', path: '/storage/sync?tab=clipboard',
      });
    }).catch(() => {});
  }

  watch(
    () => [auth.ready, auth.token] as const,
    ([ready, token]) => {
      if (!ready) return;
      if (token) {
        void friends.loadAll(true);
        void syncEngineStart(token).then(() => startBgService());
        void clipboardApi.start().catch(() => {});
        startMailPolling();
      } else {
        friends.reset();
        notes.reset();
        stopMailPolling();
        void syncEngineStop();
        void stopBgService();
      }
      if (!(current && currentToken === token)) void connectNotificationsHub(token);
    },
    { immediate: true },
  );

  setInterval(() => {
    if ((!current || current.state === HubConnectionState.Disconnected) && auth.ready && !pendingStart) {
      void connectNotificationsHub(auth.token);
    }
  }, WATCH_EVERY_MS);
}
