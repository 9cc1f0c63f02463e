// Friends, friend requests, conversations and their messages, typing marks and
// unread counts. The hub feeds it live; the panel and the profile pages act on it.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { chatApi, friendsApi } from './api';

type Id = number;

export interface Friend {
  id: Id;
  friendId: Id;
  username: string;
  avatarFileId?: string | number | null;
  badge?: string | null;
  isOnline?: boolean;
  unreadCount?: number;
}
export interface IncomingRequest {
  id: Id;
  senderId: Id;
  senderUsername: string;
  senderAvatarFileId?: string | number | null;
  senderBadge?: string | null;
  createdAt?: string;
}
export interface OutgoingRequest {
  id: Id;
  receiverUsername: string;
  receiverAvatarFileId?: string | number | null;
}
export type FriendshipStatus = 'none' | 'pending_sent' | 'pending_received' | 'friends';
export interface FoundUser {
  id: Id;
  username: string;
  avatarFileId?: string | number | null;
  bio?: string | null;
  badge?: string | null;
  friendshipStatus: FriendshipStatus;
  requestId?: Id | null;
}
export interface ChatMessage {
  id: Id;
  senderId: Id;
  receiverId: Id;
  senderUsername?: string;
  isMine: boolean;
  isRead: boolean;
  messageType: 'text' | 'image' | 'file';
  content?: string | null;
  fileId?: string | number | null;
  fileName?: string | null;
  fileSize?: number | null;
  createdAt: string;
}
export interface Conversation {
  friendId: Id;
  friendUsername: string;
  friendAvatarFileId?: string | number | null;
  friendBadge?: string | null;
  isOnline?: boolean;
  lastMessage?: ChatMessage | null;
  unreadCount: number;
}

export const LOAD_EVERY_MS = 15_000;
export const TYPING_SEND_EVERY_MS = 2500;
export const TYPING_SHOWN_MS = 3000;
export const PAGE = 50;

const fail = (r: { error?: string }, text: string) => r.error || text;
const byId = (a: ChatMessage, b: ChatMessage) => a.id - b.id;

export const useFriendsStore = defineStore('friends', () => {
  const friends = ref<Friend[]>([]);
  const incoming = ref<IncomingRequest[]>([]);
  const outgoing = ref<OutgoingRequest[]>([]);
  const searchResults = ref<FoundUser[]>([]);
  const loading = ref(false);
  const conversations = ref<Conversation[]>([]);
  const messages = ref<Record<string, ChatMessage[]>>({});
  const hasMore = ref<Record<string, boolean>>({});
  const activeFriendId = ref<Id | null>(null);
  const typing = ref<Record<string, number>>({});
  const panelOpen = ref(false);
  let lastLoad = 0;
  let lastTypingSent = 0;
  let searchNo = 0;
  const fileUrls = new Map<string, string>();

  const unreadMessages = computed(() => conversations.value.reduce((s, c) => s + (c.unreadCount || 0), 0));
  const badge = computed(() => unreadMessages.value + incoming.value.length);
  const activeFriend = computed<Friend | null>(() => {
    const id = activeFriendId.value;
    if (id === null) return null;
    const f = friends.value.find((x) => x.friendId === id);
    if (f) return f;
    const c = conversations.value.find((x) => x.friendId === id);
    if (!c) return null;
    return {
      id: 0, friendId: c.friendId, username: c.friendUsername, avatarFileId: c.friendAvatarFileId,
      badge: c.friendBadge, isOnline: c.isOnline, unreadCount: c.unreadCount,
    };
  });
  const activeMessages = computed(() => (activeFriendId.value === null ? [] : messages.value[activeFriendId.value] ?? []));

  async function refreshFriends() {
    const r = await friendsApi.list();
    if (r.ok && Array.isArray(r.data?.friends)) friends.value = r.data.friends;
  }
  async function refreshRequests() {
    const [i, o] = await Promise.all([friendsApi.incoming(), friendsApi.outgoing()]);
    if (i.ok && Array.isArray(i.data?.requests)) incoming.value = i.data.requests;
    if (o.ok && Array.isArray(o.data?.requests)) outgoing.value = o.data.requests;
  }
  async function loadConversations() {
    const r = await chatApi.conversations();
    if (r.ok && Array.isArray(r.data?.conversations)) conversations.value = r.data.conversations;
  }

  async function loadAll(force = false) {
    if (!force && Date.now() - lastLoad < LOAD_EVERY_MS) return;
    lastLoad = Date.now();
    loading.value = true;
    try {
      await Promise.all([refreshFriends(), refreshRequests(), loadConversations()]);
    } finally {
      loading.value = false;
      lastLoad = Date.now();
    }
  }

  async function search(q: string) {
    const no = ++searchNo;
    const t = q.trim();
    if (t.length < 2) {
      searchResults.value = [];
      return;
    }
    const r = await friendsApi.search(t);
    if (no !== searchNo) return;
    searchResults.value = r.ok && Array.isArray(r.data?.users) ? r.data.users : [];
  }

  function setFound(pred: (u: FoundUser) => boolean, status: FriendshipStatus, requestId: Id | null) {
    searchResults.value = searchResults.value.map((u) => (pred(u) ? { ...u, friendshipStatus: status, requestId } : u));
  }

  async function sendRequest(userId: Id): Promise<string | null> {
    const r = await friendsApi.sendRequest(userId);
    if (!r.ok) return fail(r, 'İstek gönderilemedi');
    setFound((u) => u.id === userId, 'pending_sent', r.data?.requestId ?? null);
    await refreshRequests();
    return null;
  }
  async function accept(requestId: Id): Promise<string | null> {
    const r = await friendsApi.accept(requestId);
    if (!r.ok) return fail(r, 'Kabul edilemedi');
    incoming.value = incoming.value.filter((x) => x.id !== requestId);
    setFound((u) => u.requestId === requestId && u.friendshipStatus === 'pending_received', 'friends', null);
    await Promise.all([refreshFriends(), loadConversations()]);
    return null;
  }
  async function reject(requestId: Id): Promise<string | null> {
    const r = await friendsApi.reject(requestId);
    if (!r.ok) return fail(r, 'Reddedilemedi');
    incoming.value = incoming.value.filter((x) => x.id !== requestId);
    return null;
  }
  async function cancel(requestId: Id): Promise<string | null> {
    const r = await friendsApi.cancel(requestId);
    if (!r.ok) return fail(r, 'İptal edilemedi');
    outgoing.value = outgoing.value.filter((x) => x.id !== requestId);
    setFound((u) => u.requestId === requestId, 'none', null);
    return null;
  }
  function drop(friendId: Id) {
    friends.value = friends.value.filter((f) => f.friendId !== friendId);
    conversations.value = conversations.value.filter((c) => c.friendId !== friendId);
    if (activeFriendId.value === friendId) close();
  }
  async function remove(friendId: Id): Promise<string | null> {
    const r = await friendsApi.remove(friendId);
    if (!r.ok) return fail(r, 'Çıkarılamadı');
    drop(friendId);
    return null;
  }

  async function open(friendId: Id) {
    activeFriendId.value = friendId;
    panelOpen.value = true;
    if (!(String(friendId) in hasMore.value)) await loadMessages(friendId);
    await markRead(friendId);
  }
  function close() {
    activeFriendId.value = null;
  }

  async function loadMessages(friendId: Id) {
    const r = await chatApi.messages(friendId, PAGE);
    if (!r.ok || !Array.isArray(r.data?.messages)) return;
    const list = [...r.data.messages].sort(byId);
    messages.value = { ...messages.value, [friendId]: list };
    hasMore.value = { ...hasMore.value, [friendId]: list.length >= PAGE };
  }
  async function loadOlder(friendId: Id) {
    const thread = messages.value[friendId] ?? [];
    if (!thread.length || !hasMore.value[friendId]) return;
    const r = await chatApi.messages(friendId, PAGE, thread[0].id);
    if (!r.ok || !Array.isArray(r.data?.messages)) return;
    const older = [...r.data.messages].sort(byId);
    const now = messages.value[friendId] ?? [];
    const seen = new Set(now.map((m) => m.id));
    messages.value = { ...messages.value, [friendId]: [...older.filter((m) => !seen.has(m.id)), ...now] };
    hasMore.value = { ...hasMore.value, [friendId]: older.length >= PAGE };
  }

  function append(peer: Id, m: ChatMessage) {
    const thread = messages.value[peer] ?? [];
    if (thread.some((x) => x.id === m.id)) return;
    messages.value = { ...messages.value, [peer]: [...thread, m] };
    const i = conversations.value.findIndex((c) => c.friendId === peer);
    if (i >= 0) {
      const c = { ...conversations.value[i], lastMessage: m };
      conversations.value = [c, ...conversations.value.filter((_, j) => j !== i)];
      return;
    }
    const f = friends.value.find((x) => x.friendId === peer);
    conversations.value = [
      {
        friendId: peer,
        friendUsername: f ? f.username : m.senderUsername ?? '',
        friendAvatarFileId: f?.avatarFileId ?? null,
        friendBadge: f?.badge ?? null,
        isOnline: f ? !!f.isOnline : false,
        lastMessage: m,
        unreadCount: 0,
      },
      ...conversations.value,
    ];
  }

  async function send(friendId: Id, text: string): Promise<string | null> {
    const r = await chatApi.send(friendId, text);
    if (!r.ok || !r.data?.message) return fail(r, 'Gönderilemedi');
    append(friendId, r.data.message);
    return null;
  }
  async function sendFile(friendId: Id, file: File): Promise<string | null> {
    const r = await chatApi.sendFile(friendId, file);
    if (!r.ok || !r.data?.message) return fail(r, 'Dosya gönderilemedi');
    append(friendId, r.data.message);
    return null;
  }

  function setUnread(friendId: Id, f: (n: number) => number) {
    conversations.value = conversations.value.map((c) => (c.friendId === friendId ? { ...c, unreadCount: f(c.unreadCount || 0) } : c));
    friends.value = friends.value.map((x) => (x.friendId === friendId ? { ...x, unreadCount: f(x.unreadCount || 0) } : x));
  }
  async function markRead(friendId: Id) {
    setUnread(friendId, () => 0);
    await chatApi.markRead(friendId);
  }
  async function deleteMessage(friendId: Id, messageId: Id): Promise<string | null> {
    const r = await chatApi.delete(messageId);
    if (!r.ok) return fail(r, 'Silinemedi');
    messages.value = { ...messages.value, [friendId]: (messages.value[friendId] ?? []).filter((m) => m.id !== messageId) };
    return null;
  }
  function sendTyping(friendId: Id) {
    const now = Date.now();
    if (now - lastTypingSent < TYPING_SEND_EVERY_MS) return;
    lastTypingSent = now;
    void chatApi.typing(friendId);
  }

  async function fileUrl(fileId: string | number): Promise<string> {
    const key = String(fileId);
    const hit = fileUrls.get(key);
    if (hit) return hit;
    const r = await chatApi.fileBlob(fileId);
    if (!r.ok || !r.blob) return '';
    const url = URL.createObjectURL(r.blob);
    fileUrls.set(key, url);
    return url;
  }
  function isTyping(userId: Id): boolean {
    const at = typing.value[userId];
    return at !== undefined && Date.now() - at < TYPING_SHOWN_MS;
  }

  // --- hub ---------------------------------------------------------------------
  function onMessage(m: ChatMessage): boolean {
    const peer = m.isMine ? m.receiverId : m.senderId;
    append(peer, m);
    if (panelOpen.value && activeFriendId.value === peer && !m.isMine) {
      void chatApi.markRead(peer);
      return false;
    }
    if (!m.isMine) setUnread(peer, (n) => n + 1);
    return !m.isMine;
  }
  function onRead(readerId: Id) {
    const thread = messages.value[readerId];
    if (!thread) return;
    messages.value = { ...messages.value, [readerId]: thread.map((m) => (m.isMine && !m.isRead ? { ...m, isRead: true } : m)) };
  }
  function onTyping(userId: Id) {
    const at = Date.now();
    typing.value = { ...typing.value, [userId]: at };
    setTimeout(() => {
      const last = typing.value[userId];
      if (last !== undefined && Date.now() - last > TYPING_SHOWN_MS - 100) {
        const { [userId]: _gone, ...rest } = typing.value;
        typing.value = rest;
      }
    }, TYPING_SHOWN_MS);
  }
  function onFriendRequest(req: IncomingRequest) {
    if (!incoming.value.some((r) => r.id === req.id)) incoming.value = [req, ...incoming.value];
  }
  function onFriendAccepted(_p?: unknown) {
    void refreshFriends();
    void refreshRequests();
    void loadConversations();
  }
  function onFriendRemoved(userId: Id) {
    drop(userId);
  }

  function reset() {
    friends.value = [];
    incoming.value = [];
    outgoing.value = [];
    conversations.value = [];
    messages.value = {};
    hasMore.value = {};
    searchResults.value = [];
    close();
    lastLoad = 0;
  }

  return {
    friends, incoming, outgoing, searchResults, loading, conversations, messages, hasMore, activeFriendId, typing, panelOpen,
    unreadMessages, badge, activeFriend, activeMessages,
    loadAll, refreshRequests, refreshFriends, loadConversations, search, sendRequest, accept, reject, cancel, remove,
    open, close, loadMessages, loadOlder, send, sendFile, markRead, deleteMessage, sendTyping, fileUrl, isTyping,
    onMessage, onRead, onTyping, onFriendRequest, onFriendAccepted, onFriendRemoved, reset,
  };
});
