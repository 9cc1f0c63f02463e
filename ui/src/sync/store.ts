// What the sync page shows, following the engine's events.
import { defineStore } from 'pinia';
import { computed, ref, watch } from 'vue';
import { useConnectivityStore } from '../shell/connectivity';
import { listen } from '../shell/core';
import { mapStatus, syncApi, type ActivityEntry, type ConflictView, type Device, type Root, type Status, type WireStatus } from './facade';

export const ACTIVITY_LIMIT = 30;

export const useSyncStore = defineStore('sync', () => {
  const ready = ref(false);
  const isSetUp = ref(false);
  const status = ref<Status>({ state: 'idle', queued: 0, transferring: null, lastSyncAt: null });
  const devices = ref<Device[]>([]);
  const rootsByDevice = ref<Record<string, Root[]>>({});
  const conflicts = ref<ConflictView[]>([]);
  const activity = ref<ActivityEntry[]>([]);
  const selectedDeviceId = ref<string | null>(null);
  // Bumped when what the file trees list may have changed: open trees read their folders again.
  const treeVersion = ref(0);

  const thisDevice = computed(() => devices.value.find((d) => d.isThis) ?? null);
  const selectedDevice = computed(() => devices.value.find((d) => d.id === selectedDeviceId.value) ?? null);
  const selectedRoots = computed(() => (selectedDeviceId.value ? rootsByDevice.value[selectedDeviceId.value] ?? [] : []));

  async function init() {
    try {
      isSetUp.value = await syncApi.isSetUp();
    } catch {
      isSetUp.value = false;
    }
    ready.value = true;
    if (isSetUp.value) await refresh();
  }

  const loadConflicts = () => syncApi.conflicts().then((c) => (conflicts.value = c), () => (conflicts.value = []));
  const loadActivity = () => syncApi.activity(ACTIVITY_LIMIT).then((a) => (activity.value = a), () => (activity.value = []));

  async function refresh() {
    treeVersion.value++;
    await Promise.all([
      syncApi.status().then((s) => (status.value = s), () => {}),
      syncApi.devices().then((d) => (devices.value = d), () => {}),
      loadConflicts(),
      loadActivity(),
    ]);
    if (!selectedDeviceId.value || !devices.value.some((d) => d.id === selectedDeviceId.value)) {
      selectedDeviceId.value = thisDevice.value?.id ?? devices.value[0]?.id ?? selectedDeviceId.value;
    }
    if (selectedDeviceId.value) await loadRoots(selectedDeviceId.value);
  }

  async function loadRoots(id: string) {
    let list: Root[];
    try {
      list = await syncApi.roots(id);
    } catch {
      list = [];
    }
    rootsByDevice.value = { ...rootsByDevice.value, [id]: list };
  }

  async function select(id: string) {
    selectedDeviceId.value = id;
    if (!rootsByDevice.value[id]) await loadRoots(id);
  }

  async function pollStatus() {
    if (!isSetUp.value) return;
    try {
      status.value = await syncApi.status();
    } catch {
      // the last known status stays
    }
  }

  let listening = false;
  function listenEvents() {
    if (listening) return;
    listening = true;
    const on = <T,>(event: string, fn: (p: T) => unknown) => listen<T>(event, (p) => void Promise.resolve(fn(p)).catch(() => {})).catch(() => {});
    void on<WireStatus>('sync:status', (p) => (status.value = mapStatus(p)));
    void on('sync:conflict', loadConflicts);
    // A pull may bring a conflict's resolution made elsewhere: while any is
    // listed, the list is read again with the activity.
    void on('sync:changed', () => {
      treeVersion.value++;
      return Promise.all([loadActivity(), conflicts.value.length ? loadConflicts() : null]);
    });
    // The engine learns that the service is gone (or back) only when it next
    // talks to it, up to a minute later; the page learns it first, from its
    // own calls and the hub. Asking the engine to pull then makes it find out
    // at once, so that its status says what the frame already says; and what
    // the hub announced while it was down is fetched when it is back.
    const net = useConnectivityStore();
    watch(
      () => net.offline || !net.hubOk,
      () => {
        if (isSetUp.value) void syncApi.pullNow();
      },
    );
  }

  return {
    ready, isSetUp, status, devices, rootsByDevice, conflicts, activity, selectedDeviceId, treeVersion,
    thisDevice, selectedDevice, selectedRoots,
    init, refresh, loadRoots, select, pollStatus, listen: listenEvents,
  };
});
