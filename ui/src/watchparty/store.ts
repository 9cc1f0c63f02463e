// Watch-together: the room on screen, its membership, members and chat, and
// the hub that pushes the room's changes.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { HubConnectionBuilder, HubConnectionState, LogLevel, type HubConnection } from '@microsoft/signalr';
import { BoundedJsonHubProtocol, cutTexts } from '../session/hubLink';
import { SERVICE_ORIGIN } from '../config';
import { useJobsStore } from '../shell/jobs';
import { apiClient, seg, type ApiResult } from '../session/api';
import { useAuthStore } from '../session/auth';

export interface WpRoom {
  id: string | number;
  shortCode: string;
  name: string;
  isActive: boolean;
  createdAt?: string;
  currentFileId?: string | null;
  currentFileStreamId?: string | null;
  currentFileName?: string | null;
  currentFileContentType?: string | null;
  currentFolderId?: string | null;
  playbackPlaying: boolean;
  playbackTime: number;
  playbackRate: number;
  playbackUpdatedAtMs: number;
  playbackUpdatedAt?: string;
  serverNowMs?: number;
}
export interface WpMember {
  id: number | string;
  name: string;
  isGuest: boolean;
  status: string;
  role: string;
  canControl: boolean;
}
export interface WpMessage {
  id: number | string;
  memberName: string;
  message: string;
  isHost: boolean;
}
export interface PlaybackPush {
  playing: boolean;
  time: number;
  rate?: number;
  serverTime?: number;
  actorName?: string;
  action?: string;
  actorId?: number | string;
}

export const TOKEN_PREFIX = 'wp_token_';
export const HUB_DELAYS = [0, 2000, 5000, 10000, 30000];
export const MAX_MESSAGES = 200;
export const normalCode = (code: string) => code.trim().toUpperCase();
const errText = (r: ApiResult, fallback: string) => r.error || fallback;

export const useWatchPartyStore = defineStore('watchParty', () => {
  const myRooms = ref<WpRoom[]>([]);
  const currentRoom = ref<WpRoom | null>(null);
  const members = ref<WpMember[]>([]);
  const messages = ref<WpMessage[]>([]);
  const sessionToken = ref<string | null>(null);
  const myMemberId = ref<number | string | null>(null);
  const myStatus = ref('pending');
  const myRole = ref('viewer');
  const myCanControl = ref(false);
  const flash = ref<{ text: string; at: number } | null>(null);
  const hubConnected = ref(false);
  const onPlaybackChanged = ref<PlaybackPush | null>(null);
  const onFileChanged = ref<Record<string, unknown> | null>(null);
  const lastAction = ref<{ actorName: string; action: string; at: number } | null>(null);

  const isHost = computed(() => myRole.value === 'host');
  const isApproved = computed(() => myStatus.value === 'approved');
  const canControl = computed(() => isHost.value || myCanControl.value);
  const pendingMembers = computed(() => members.value.filter((m) => m.status === 'pending'));
  const approvedMembers = computed(() => members.value.filter((m) => m.status === 'approved'));

  let hub: HubConnection | null = null;
  let actionTimer: ReturnType<typeof setTimeout> | null = null;

  const say = (text: string) => (flash.value = { text, at: Date.now() });
  const memberHeaders = (): Record<string, string> | undefined => (sessionToken.value ? { 'X-WP-Token': sessionToken.value } : undefined);
  const roomPath = (id: string | number) => `/watchparty/rooms/${seg(id)}`;

  async function fetchMyRooms() {
    const r = await apiClient.get<WpRoom[]>('/watchparty/rooms/mine');
    if (r.ok && Array.isArray(r.data)) myRooms.value = r.data;
    else say(errText(r, 'Odalar yüklenemedi'));
  }
  async function createRoom(name: string, requireApproval: boolean): Promise<WpRoom | undefined> {
    const body: Record<string, unknown> = { requireApproval };
    if (name.trim()) body.name = name;
    const r = await apiClient.post<WpRoom>('/watchparty/rooms', body);
    if (!r.ok || !r.data) return void say(errText(r, 'Oda oluşturulamadı'));
    myRooms.value = [r.data, ...myRooms.value];
    say('Oda oluşturuldu: ' + r.data.shortCode);
    return r.data;
  }
  async function lookupRoom(code: string): Promise<WpRoom | undefined> {
    const r = await apiClient.get<WpRoom>(`/watchparty/rooms/by-code/${seg(code)}`);
    if (!r.ok || !r.data) return;
    currentRoom.value = r.data;
    return r.data;
  }
  async function joinRoom(code: string, guestName?: string) {
    const r = await apiClient.post<{ sessionToken: string; memberId: number; status: string; role: string; room: WpRoom }>(
      `/watchparty/rooms/by-code/${seg(code)}/join`,
      guestName ? { guestName } : {},
      memberHeaders(),
    );
    if (!r.ok || !r.data) {
      if (r.error !== 'Misafir ismi gerekli') say(errText(r, 'İşlem başarısız'));
      return;
    }
    const d = r.data;
    sessionToken.value = d.sessionToken;
    myMemberId.value = d.memberId;
    myStatus.value = d.status;
    myRole.value = d.role || 'viewer';
    currentRoom.value = d.room;
    try {
      localStorage.setItem(TOKEN_PREFIX + code, d.sessionToken);
    } catch {
      // kept for this page only
    }
    useJobsStore().start({
      id: 'watch-party',
      label: 'Party ile İzle: ' + (d.room.name || code),
      path: '/media/watch-party/' + code,
      icon: 'pi pi-play',
      cancel: async () => {
        await disconnectHub();
        resetRoomState();
      },
    });
    await refreshMe(d.room.id);
    return d;
  }
  async function refreshMe(id: string | number) {
    const r = await apiClient.get<{ memberId: number; status: string; role: string; canControl: boolean; sessionToken?: string }>(roomPath(id) + '/me', memberHeaders());
    if (!r.ok || !r.data) return;
    myMemberId.value = r.data.memberId;
    myStatus.value = r.data.status;
    myRole.value = r.data.role || 'viewer';
    myCanControl.value = !!r.data.canControl;
    if (r.data.sessionToken) sessionToken.value = r.data.sessionToken;
  }
  async function fetchMembers(id: string | number) {
    const r = await apiClient.get<WpMember[]>(roomPath(id) + '/members', memberHeaders());
    if (r.ok && Array.isArray(r.data)) members.value = r.data;
  }
  async function fetchMessages(id: string | number) {
    const r = await apiClient.get<WpMessage[]>(roomPath(id) + '/messages', memberHeaders());
    if (r.ok && Array.isArray(r.data)) messages.value = r.data.slice(-MAX_MESSAGES);
  }
  const patchMember = (id: unknown, fields: Partial<WpMember>) =>
    (members.value = members.value.map((m) => (m.id === id ? { ...m, ...fields } : m)));
  async function setMemberStatus(id: string | number, memberId: string | number, status: string) {
    const r = await apiClient.post(`${roomPath(id)}/members/${seg(memberId)}/status?status=${encodeURIComponent(status)}`, undefined, memberHeaders());
    if (r.ok) patchMember(memberId, { status });
    else say(errText(r, 'İşlem başarısız'));
  }
  async function setMemberControl(id: string | number, memberId: string | number, can: boolean) {
    const r = await apiClient.post(`${roomPath(id)}/members/${seg(memberId)}/permission?canControl=${can}`, undefined, memberHeaders());
    if (r.ok) patchMember(memberId, { canControl: can });
    else say(errText(r, 'İşlem başarısız'));
  }
  async function setFile(id: string | number, fileId: string | number, folderId: string | number | null) {
    const body: Record<string, unknown> = { fileId };
    if (folderId) body.folderId = folderId;
    const r = await apiClient.post(roomPath(id) + '/file', body, memberHeaders());
    if (!r.ok) say(errText(r, 'Dosya değiştirilemedi'));
  }
  async function setPlayback(id: string | number, playing: boolean, time: number, rate: number) {
    await apiClient.post(roomPath(id) + '/playback', { playing, time, rate }, memberHeaders());
  }
  async function sendChat(id: string | number, message: string) {
    const r = await apiClient.post(roomPath(id) + '/chat', { message }, memberHeaders());
    if (!r.ok) say(errText(r, 'Mesaj gönderilemedi'));
  }
  async function closeRoom(id: string | number) {
    const r = await apiClient.del(roomPath(id));
    if (!r.ok) return;
    myRooms.value = myRooms.value.filter((x) => x.id !== id);
    say('Oda kapatıldı');
  }
  function restoreToken(code: string): string | null {
    let t: string | null = null;
    try {
      t = localStorage.getItem(TOKEN_PREFIX + code);
    } catch {
      t = null;
    }
    sessionToken.value = t;
    return t;
  }

  // hub pushes
  function playbackChanged(p: PlaybackPush) {
    const r = currentRoom.value;
    if (r) {
      const next: WpRoom = { ...r, playbackPlaying: !!p.playing, playbackTime: Number(p.time) || 0, playbackUpdatedAt: new Date().toISOString() };
      if (p.rate != null) next.playbackRate = p.rate;
      if (p.serverTime != null) next.playbackUpdatedAtMs = p.serverTime;
      currentRoom.value = next;
    }
    onPlaybackChanged.value = { ...p };
    if (p.actorName && p.action && p.actorId !== myMemberId.value) {
      const at = Date.now();
      lastAction.value = { actorName: p.actorName, action: p.action, at };
      if (actionTimer) clearTimeout(actionTimer);
      actionTimer = setTimeout(() => {
        if (lastAction.value && Date.now() - lastAction.value.at >= 4900) lastAction.value = null;
      }, 5000);
    }
  }
  function permissionChanged(p: { id: unknown; canControl: boolean }) {
    patchMember(p.id, { canControl: p.canControl });
    if (p.id === myMemberId.value) {
      myCanControl.value = p.canControl;
      say(p.canControl ? 'Kontrol yetkisi verildi' : 'Kontrol yetkisi alındı');
    }
  }
  function fileChanged(p: { fileId: string; fileStreamId: string; fileName: string; contentType: string; folderId?: string | null }) {
    if (currentRoom.value) {
      currentRoom.value = {
        ...currentRoom.value, currentFileId: p.fileId, currentFileStreamId: p.fileStreamId, currentFileName: p.fileName,
        currentFileContentType: p.contentType, currentFolderId: p.folderId ?? null, playbackPlaying: false, playbackTime: 0,
      };
    }
    onFileChanged.value = { ...p };
  }
  function memberJoined(m: WpMember) {
    if (!members.value.some((x) => x.id === m.id)) members.value = [...members.value, m];
  }
  async function yourStatusChanged(p: { status: string }) {
    myStatus.value = p.status;
    const r = currentRoom.value;
    if (p.status === 'approved') {
      say('Odaya kabul edildiniz!');
      if (r) {
        await hub?.invoke('JoinRoom', r.id, sessionToken.value ?? '').catch(() => {});
        await refreshMe(r.id);
        await fetchMembers(r.id);
        await fetchMessages(r.id);
      }
    } else if (p.status === 'rejected') say('Katılım reddedildi');
    else if (p.status === 'kicked') say('Odadan çıkartıldınız');
  }
  function chatMessage(m: WpMessage) {
    const next = [...messages.value, m];
    messages.value = next.length > MAX_MESSAGES ? next.slice(-MAX_MESSAGES) : next;
  }
  function roomClosed() {
    say('Oda kapatıldı');
    if (currentRoom.value) currentRoom.value = { ...currentRoom.value, isActive: false };
  }

  async function connectHub(roomId: string | number) {
    if (hub && hub.state === HubConnectionState.Connected) return;
    const token = useAuthStore().token;
    const url = SERVICE_ORIGIN + '/hubs/watchparty' + (token ? '?access_token=' + encodeURIComponent(token) : '');
    const conn = new HubConnectionBuilder()
      // the sign-in token travels in the query; no cookies are involved
      .withUrl(url, { withCredentials: false })
      .withAutomaticReconnect(HUB_DELAYS).withHubProtocol(new BoundedJsonHubProtocol()).configureLogging(LogLevel.Warning).build();
    hub = conn;
    // what a push carries is kept with no text longer than the page shows
    const on = <T,>(name: string, fn: (p: T) => unknown) => conn.on(name, (p: unknown) => fn(cutTexts(p).value as T));
    on('PlaybackChanged', (p: PlaybackPush) => {
      playbackChanged(p);
    });
    on('MemberPermissionChanged', permissionChanged);
    on('FileChanged', fileChanged);
    on('MemberJoined', (m: WpMember) => {
      memberJoined(m);
    });
    on('MemberStatusChanged', (p: { id: unknown; status: string }) => {
      patchMember(p.id, { status: p.status });
    });
    on('YourStatusChanged', (p: { status: string }) => void yourStatusChanged(p));
    on('ChatMessage', (m: WpMessage) => {
      chatMessage(m);
    });
    conn.on('RoomClosed', roomClosed);
    conn.onclose(() => {
      if (hub === conn) hubConnected.value = false;
    });
    conn.onreconnecting(() => {
      if (hub === conn) hubConnected.value = false;
    });
    conn.onreconnected(() => {
      if (hub !== conn) return;
      hubConnected.value = true;
      conn.invoke('JoinRoom', roomId, sessionToken.value ?? '').catch(() => {});
    });
    try {
      await conn.start();
    } catch {
      if (hub === conn) hubConnected.value = false;
      return;
    }
    if (hub !== conn) return;
    hubConnected.value = true;
    conn.invoke('JoinRoom', roomId, sessionToken.value ?? '').catch(() => {});
  }
  async function disconnectHub() {
    const conn = hub;
    hub = null;
    hubConnected.value = false;
    await conn?.stop().catch(() => {});
  }
  function resetRoomState() {
    useJobsStore().finish('watch-party');
    currentRoom.value = null;
    members.value = [];
    messages.value = [];
    sessionToken.value = null;
    myMemberId.value = null;
    myStatus.value = 'pending';
    myRole.value = 'viewer';
    myCanControl.value = false;
    onPlaybackChanged.value = null;
    onFileChanged.value = null;
    lastAction.value = null;
  }

  return {
    myRooms, currentRoom, members, messages, sessionToken, myMemberId, myStatus, myRole, myCanControl, flash, hubConnected,
    onPlaybackChanged, onFileChanged, lastAction, isHost, isApproved, canControl, pendingMembers, approvedMembers,
    fetchMyRooms, createRoom, lookupRoom, joinRoom, refreshMe, fetchMembers, fetchMessages, setMemberStatus, setMemberControl, setFile,
    setPlayback, sendChat, closeRoom, restoreToken, connectHub, disconnectHub, resetRoomState,
    // hub handlers, for tests of their rules
    handlers: { playbackChanged, permissionChanged, fileChanged, memberJoined, yourStatusChanged, chatMessage, roomClosed },
  };
});
