// One view of whether the network, the REST API and the live hub are there.
import { defineStore } from 'pinia';
import { computed, ref } from 'vue';

export const useConnectivityStore = defineStore('connectivity', () => {
  const netOnline = ref(typeof navigator === 'undefined' || navigator.onLine !== false);
  const apiOk = ref<boolean | null>(null);
  const hubOk = ref(false);
  const hubError = ref('');

  const offline = computed(() => !netOnline.value || apiOk.value === false);
  const label = computed(() => {
    if (!netOnline.value) return 'Ağ bağlantısı yok';
    if (apiOk.value === false) return 'Sunucuya ulaşılamıyor';
    return hubOk.value ? 'Bağlı' : 'Canlı bağlantı yok';
  });
  const state = computed(() => (offline.value ? 'offline' : hubOk.value ? 'online' : 'degraded'));

  function reportApi(ok: boolean) {
    apiOk.value = !!ok;
  }
  function setHub(ok: boolean) {
    hubOk.value = ok;
    if (ok) {
      apiOk.value = true;
      netOnline.value = true;
    }
  }
  let installed = false;
  function install() {
    if (installed || typeof window === 'undefined') return;
    installed = true;
    window.addEventListener('online', () => (netOnline.value = true));
    window.addEventListener('offline', () => (netOnline.value = false));
  }
  return { netOnline, apiOk, hubOk, hubError, offline, label, state, reportApi, setHub, install };
});
