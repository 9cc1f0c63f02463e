// The voice chat store: rooms from the service, the native voice engine's
// session and its events, devices and volumes.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';
import { accountApi } from '../account/api';
import { SERVICE_ORIGIN } from '../config';
import { errorText, invoke, isShell, listen } from '../shell/core';
import { useJobsStore } from '../shell/jobs';
import { apiClient } from '../session/api';
import { bodyText } from '../session/bodyText';
import { BADGE_LABELS } from '../social/badges';
import type { Devices } from '../shell/commands';
// The native answers' records, generated from the command table.
export type { Devices };

export interface RoomUser {
  userId: string;
  displayName: string;
  avatarFileId?: string | null;
  isSpeaking?: boolean;
  isMuted?: boolean;
  badge?: string;
}
export interface VoiceRoom {
  roomId: string;
  hasPassword: boolean;
  userCount: number;
  maxUsers: number;
  users: RoomUser[];
}
// Events of the native voice engine.
interface StateEvent { connected: boolean; in_room: boolean; room_id?: string | null; user_count: number; max_users: number }
interface SpeakingEvent { user_id: string; speaking: boolean }


// The members' badge table; on this page a badge outside it shows nothing.
export const badgeLabel = (b?: string | null) => (b == null ? BADGE_LABELS.none : Object.hasOwn(BADGE_LABELS, b) ? BADGE_LABELS[b] : '');
export const avatarUrl = (id?: string | number | null) => (id ? accountApi.avatarUrl(id) : '');
export const meterWidth = (mic: number) => Math.min(100, Math.round(mic * 600));
export const voiceActive = (mic: number, muted: boolean) => !muted && mic > 0.008;
export const rttBad = (ms: number) => ms > 150;
export const roomIdOfName = (name: string) => name.trim().toLowerCase().replace(/\s+/g, '-');
export const canJoin = (r: VoiceRoom) => r.userCount < r.maxUsers;
export const VOICE_PORT = 7777;

// A failure as one text: the native side rejects with errors of its text, the service answers records.
const serviceText = (r: { error?: string; body?: unknown }, fallback: string) =>
  r.error || bodyText(r.body, 'message') || fallback;

export const useVoiceStore = defineStore('voice', () => {
  const rooms = ref<VoiceRoom[]>([]);
  const roomsLoading = ref(false);
  const connected = ref(false);
  const connecting = ref(false);
  const roomId = ref<string | null>(null);
  const userCount = ref(0);
  const maxUsers = ref(0);
  const muted = ref(false);
  const deafened = ref(false);
  const micLevel = ref(0);
  const rtt = ref<number | null>(null);
  const error = ref('');
  const speaking = ref<Record<string, boolean>>({});
  const volumes = ref<Record<string, number>>({});
  const devices = ref<Devices | null>(null);
  const selIn = ref<string | null>(null);
  const selOut = ref<string | null>(null);
  const myUserId = ref<string | null>(null);

  const inRoom = computed(() => connected.value && !!roomId.value);
  const currentRoom = computed(() => rooms.value.find((r) => r.roomId === roomId.value) ?? null);
  const roomUsers = computed(() => currentRoom.value?.users ?? []);

  let poll: ReturnType<typeof setInterval> | null = null;
  let listening = false;
  let errorTimer: ReturnType<typeof setTimeout> | null = null;

  async function loadRooms() {
    roomsLoading.value = true;
    const r = await apiClient.get<VoiceRoom[]>('/voicechat/web/rooms');
    roomsLoading.value = false;
    if (r.ok && Array.isArray(r.data)) rooms.value = r.data;
  }
  function startPolling() {
    if (!poll) poll = setInterval(() => void loadRooms(), 5000);
  }
  function stopPolling() {
    if (poll) clearInterval(poll);
    poll = null;
  }
  async function createRoom(name: string, capacity: number, password: string | null): Promise<string | undefined> {
    const r = await apiClient.post('/voicechat/web/rooms', { name, maxUsers: capacity, password });
    if (!r.ok || r.data == null) return serviceText(r, 'Oda oluşturulamadı');
    await loadRooms();
  }
  function setError(text: string) {
    error.value = text;
    if (errorTimer) clearTimeout(errorTimer);
    errorTimer = setTimeout(() => {
      if (error.value === text) error.value = '';
    }, 5000);
  }

  async function listenOnce() {
    if (listening) return;
    listening = true;
    await listen<StateEvent>('voice:state', (p) => {
      connected.value = !!p.connected;
      roomId.value = p.in_room ? p.room_id ?? null : null;
      userCount.value = Number(p.user_count) || 0;
      maxUsers.value = Number(p.max_users) || 0;
      if (!p.connected) {
        speaking.value = {};
        rtt.value = null;
      }
    });
    await listen<SpeakingEvent>('voice:speaking', (p) => (speaking.value = { ...speaking.value, [String(p.user_id)]: !!p.speaking }));
    await listen<{ mic: number }>('voice:level', (p) => (micLevel.value = Number(p.mic) || 0));
    await listen<{ ms: number }>('voice:rtt', (p) => (rtt.value = Math.round(Number(p.ms))));
    await listen<{ message?: string } | null>('voice:error', (p) => setError(String(p?.message ?? '')));
  }

  async function connect(): Promise<string | undefined> {
    if (!isShell()) return 'Sesli sohbet yalnız masaüstü uygulamasında çalışır';
    if (connected.value) return;
    await listenOnce();
    connecting.value = true;
    try {
      const t = await apiClient.get<{ apiKey: string; apiSecret: string; userId: string; displayName: string }>('/voicechat/web/token');
      if (!t.ok || !t.data) return serviceText(t, 'Ses token alınamadı');
      myUserId.value = t.data.userId;
      try {
        // the key and secret go to the engine only; they are never kept here
        await invoke('voice_connect', {
          host: new URL(SERVICE_ORIGIN).hostname,
          port: VOICE_PORT,
          apiKey: t.data.apiKey,
          apiSecret: t.data.apiSecret,
          userId: t.data.userId,
          displayName: t.data.displayName,
        });
        connected.value = true;
        await invoke('voice_set_muted', { muted: muted.value });
        await invoke('voice_set_deafened', { deafened: deafened.value });
      } catch (e) {
        // a failure with an empty text has none to show
        return errorText(e, 'Bağlanılamadı');
      }
    } finally {
      connecting.value = false;
    }
  }

  async function join(id: string, password: string | null, capacity?: number): Promise<string | undefined> {
    const fail = await connect();
    if (fail) return fail;
    try {
      await invoke('voice_join', { roomId: id, password: password ? password : null, maxUsers: capacity ?? 16 });
    } catch (e) {
      return errorText(e, 'Odaya katılınamadı');
    }
    roomId.value = id;
    useJobsStore().start({ id: 'voice-room', label: 'Sesli sohbet: ' + id, path: '/community/voice', icon: 'pi pi-microphone', cancel: leave });
    void loadRooms();
  }
  async function leave() {
    await invoke('voice_leave').catch(() => {});
    roomId.value = null;
    speaking.value = {};
    useJobsStore().finish('voice-room');
    void loadRooms();
  }
  async function disconnect() {
    await invoke('voice_disconnect').catch(() => {});
    connected.value = false;
    roomId.value = null;
    speaking.value = {};
    rtt.value = null;
    useJobsStore().finish('voice-room');
  }
  async function setMuted(v: boolean) {
    muted.value = v;
    if (connected.value) await invoke('voice_set_muted', { muted: v }).catch((e) => setError(errorText(e)));
  }
  async function setDeafened(v: boolean) {
    deafened.value = v;
    if (v) muted.value = true;
    if (connected.value) {
      await invoke('voice_set_deafened', { deafened: v }).catch((e) => setError(errorText(e)));
      await invoke('voice_set_muted', { muted: muted.value }).catch((e) => setError(errorText(e)));
    }
  }
  async function setVolume(userId: string, volume: number) {
    volumes.value = { ...volumes.value, [userId]: volume };
    if (connected.value) await invoke('voice_set_volume', { userId, volume }).catch((e) => setError(errorText(e)));
  }
  async function loadDevices() {
    if (!isShell()) return;
    try {
      devices.value = await invoke('voice_devices');
    } catch (e) {
      // the last list stays
      setError(errorText(e, 'Ses cihazları okunamadı'));
    }
  }
  async function applyDevices(input: string | null, output: string | null) {
    selIn.value = input;
    selOut.value = output;
    try {
      await invoke('voice_set_devices', { input, output });
    } catch (e) {
      setError(errorText(e, 'Cihaz değiştirilemedi'));
    }
  }

  return {
    rooms, roomsLoading, connected, connecting, roomId, userCount, maxUsers, muted, deafened, micLevel, rtt, error, speaking, volumes,
    devices, selIn, selOut, myUserId, inRoom, currentRoom, roomUsers,
    loadRooms, startPolling, stopPolling, createRoom, connect, join, leave, disconnect, setMuted, setDeafened, setVolume, loadDevices,
    applyDevices, setError,
  };
});
