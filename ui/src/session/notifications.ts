// Everything the interface tells the user outside the page: stored
// notifications of the service and local ones, toasted and listed.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { SUPPORT_EMAIL } from '../config';
import { isShell } from '../shell/core';
import { apiClient, seg } from './api';
import { cutText } from './hubLink';
import { kindOfType, notificationKinds, type Kind } from './notificationKinds';

export interface NotificationItem {
  id: string;
  serverId?: string | number;
  type?: string;
  kind: Kind;
  title: string;
  message: string;
  source: string;
  path?: string | null;
  at: number;
  read: boolean;
}
export interface LocalNotification {
  id?: string;
  kind: Kind;
  title: string;
  message: string;
  source: string;
  path?: string | null;
  at?: number;
}

export const MAX_LOCAL_LIST = 300;
export const MAX_TOASTS = 3;
export const TOAST_MS = 5000;
export const EXPECT_MS = 3000;
export const EXPECT_SLACK_MS = 500;
const MEMO_MAX = 100;
// What a toast and the panel show: the title on one line, the message whole up to this.
export const TITLE_MAX = 200;
export const MESSAGE_MAX = 2000;

// --- mail-message memo ---------------------------------------------------------
const mailMemo = new Map<string, string>();
export function rememberMailMessage(title: string, message: string, messageId: string) {
  const key = title + '|' + message;
  if (mailMemo.has(key)) {
    mailMemo.set(key, messageId);
    return;
  }
  mailMemo.set(key, messageId);
  if (mailMemo.size > MEMO_MAX) mailMemo.delete(mailMemo.keys().next().value as string);
}
export function mailMessageFor(title: string, message: string): string | undefined {
  return mailMemo.get(title + '|' + message);
}
export function mailPath(messageId: string | undefined, subject: string): string {
  return '/server/mail?box=quorin' + (messageId ? '&msg=' + encodeURIComponent(messageId) : '') + '&s=' + encodeURIComponent(subject);
}

function parseTime(v: unknown): number {
  const t = typeof v === 'string' ? Date.parse(v) : NaN;
  return Number.isFinite(t) ? t : Date.now();
}

// A notification as the service keeps and pushes it.
export interface WireNotification {
  id: string | number; type?: string; title?: string | null; message?: string | null; createdAt?: string; timestamp?: string; readAt?: string | null;
}

// A page of stored notifications, newest first.
interface NotificationPage { items?: WireNotification[] | null; unreadCount?: number | null; nextBefore?: string | null }

export function mapStored(n: WireNotification): NotificationItem {
  const info = n.type ? notificationKinds[n.type] : undefined;
  let message: string = n.message ?? '';
  if (n.type === 'abuse_takedown') {
    const local = SUPPORT_EMAIL.split('@')[0] + '@';
    if (!message.includes(local)) message = (message ? message + ' ' : '') + 'İtiraz için: ' + SUPPORT_EMAIL;
  }
  let path = info ? info.path : null;
  if (n.type === 'mail_received') path = mailPath(mailMessageFor(n.title ?? '', n.message ?? ''), n.message ?? '');
  return {
    id: 's' + n.id,
    serverId: n.id,
    type: n.type,
    kind: info ? info.kind : kindOfType(n.type),
    title: cutText(n.title || info?.title || 'Bildirim', TITLE_MAX),
    message: cutText(message, MESSAGE_MAX),
    source: info ? info.source : 'system',
    path,
    at: parseTime(n.createdAt ?? n.timestamp),
    read: !!n.readAt,
  };
}

function sorted(list: NotificationItem[]): NotificationItem[] {
  return [...list].sort((a, b) => b.at - a.at);
}

// --- desktop notifications ---------------------------------------------------------
let permission: Promise<boolean> | null = null;
export async function showDesktopNotification(title: string, body: string): Promise<void> {
  if (!isShell()) return;
  try {
    const p = await import('../shell/plugin-calls');
    let inView = true;
    try {
      const [visible, focused, minimized] = await Promise.all([p.windowIsVisible(), p.windowIsFocused(), p.windowIsMinimized()]);
      inView = visible && focused && !minimized;
    } catch {
      inView = true;
    }
    if (inView) return;
    if (!permission) {
      permission = (async () => {
        if (await p.notificationGranted().catch(() => false)) return true;
        return (await p.notificationRequest().catch(() => 'denied')) === 'granted';
      })();
    }
    if (!(await permission)) return;
    await p.notificationNotify(title, body.length > 200 ? body.slice(0, 197) + '…' : body);
  } catch {
    // the toast shows anyway
  }
}

// --- store ---------------------------------------------------------------------
let localCounter = 0;

// The answers of these calls are not read; the next fetch brings the service's state.
function quiet(p: Promise<unknown>) {
  p.catch(() => {});
}

export const useNotificationsStore = defineStore('notifications', () => {
  const items = ref<NotificationItem[]>([]);
  const serverUnread = ref(0);
  const nextBefore = ref<string | null>(null);
  const loading = ref(false);
  const toasts = ref<NotificationItem[]>([]);
  const lastArrival = new Map<string, number>();
  let loaded = false;

  const unread = computed(() => serverUnread.value + items.value.filter((i) => i.serverId === undefined && !i.read).length);

  function toast(item: NotificationItem, os = true) {
    if (os) void showDesktopNotification(item.title, item.message);
    toasts.value = [item, ...toasts.value.filter((t) => t.id !== item.id)].slice(0, MAX_TOASTS);
    setTimeout(() => dismissToast(item.id), TOAST_MS);
  }

  async function fetch() {
    loading.value = true;
    const r = await apiClient.get<NotificationPage>('/notifications?limit=50').catch(() => null);
    loading.value = false;
    if (!r || !r.ok || !r.data) return;
    const page = Array.isArray(r.data.items) ? r.data.items.map(mapStored) : [];
    items.value = sorted([...items.value.filter((i) => i.serverId === undefined), ...page]);
    serverUnread.value = Number(r.data.unreadCount) || 0;
    nextBefore.value = r.data.nextBefore ?? null;
    loaded = true;
  }

  async function hydrate() {
    if (!loaded) await fetch();
  }

  async function loadMore() {
    if (nextBefore.value == null || loading.value) return;
    loading.value = true;
    const r = await apiClient.get<NotificationPage>('/notifications?limit=50&before=' + encodeURIComponent(nextBefore.value)).catch(() => null);
    loading.value = false;
    if (!r || !r.ok || !r.data) return;
    const have = new Set(items.value.map((i) => i.id));
    const page = (Array.isArray(r.data.items) ? r.data.items.map(mapStored) : []).filter((i) => !have.has(i.id));
    items.value = sorted([...items.value, ...page]);
    nextBefore.value = r.data.nextBefore ?? null;
  }

  function add(n: LocalNotification): NotificationItem {
    const item: NotificationItem = {
      id: n.id ?? `l${Date.now()}-${++localCounter}`,
      kind: n.kind,
      title: cutText(n.title, TITLE_MAX),
      message: cutText(n.message, MESSAGE_MAX),
      source: n.source,
      path: n.path ?? null,
      at: n.at ?? Date.now(),
      read: false,
    };
    items.value = sorted([item, ...items.value.filter((i) => i.id !== item.id)]).slice(0, MAX_LOCAL_LIST);
    toast(item);
    return item;
  }

  function addServer(payload: WireNotification, opts: { os?: boolean } = {}): NotificationItem {
    if (payload && payload.type) lastArrival.set(payload.type, Date.now());
    const item = mapStored(payload);
    const existing = items.value.find((i) => i.id === item.id);
    if (!existing) {
      items.value = sorted([...items.value, item]);
      if (!item.read) serverUnread.value++;
    }
    toast(existing ?? item, opts.os !== false);
    return existing ?? item;
  }

  function expect(type: string, n: LocalNotification) {
    const t = Date.now();
    setTimeout(() => {
      const last = lastArrival.get(type);
      if (last === undefined || last < t - EXPECT_SLACK_MS) add(n);
    }, EXPECT_MS);
  }

  function markRead(id: string) {
    const i = items.value.find((x) => x.id === id);
    if (!i || i.read) return;
    i.read = true;
    if (i.serverId !== undefined) {
      serverUnread.value = Math.max(0, serverUnread.value - 1);
      quiet(apiClient.post(`/notifications/${seg(i.serverId)}/read`, {}));
    }
  }

  function markAllRead() {
    for (const i of items.value) i.read = true;
    serverUnread.value = 0;
    quiet(apiClient.post('/notifications/read-all', {}));
  }

  function remove(id: string) {
    const i = items.value.find((x) => x.id === id);
    if (!i) return;
    items.value = items.value.filter((x) => x.id !== id);
    if (i.serverId !== undefined) {
      if (!i.read) serverUnread.value = Math.max(0, serverUnread.value - 1);
      quiet(apiClient.del(`/notifications/${seg(i.serverId)}`));
    }
  }

  function clear() {
    items.value = [];
    serverUnread.value = 0;
    nextBefore.value = null;
    quiet(apiClient.del('/notifications'));
  }

  function reset() {
    items.value = [];
    serverUnread.value = 0;
    nextBefore.value = null;
    loaded = false;
  }

  function dismissToast(id: string) {
    toasts.value = toasts.value.filter((t) => t.id !== id);
  }

  return {
    items, unread, serverUnread, nextBefore, loading, toasts,
    hydrate, fetch, loadMore, add, addServer, expect, markRead, markAllRead, remove, clear, reset, dismissToast,
  };
});
