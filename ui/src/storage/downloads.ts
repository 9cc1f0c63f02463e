// The download list as the frame sees it. The download manager of the storage
// area fills it; until then the list stays empty.
import { defineStore } from 'pinia';
import { ref } from 'vue';

export const useDownloadsStore = defineStore('downloads', () => {
  const unseen = ref(0);
  const activeCount = ref(0);
  let hydrated = false;
  async function hydrate() {
    if (hydrated) return;
    hydrated = true;
  }
  function markSeen() {
    unseen.value = 0;
  }
  return { unseen, activeCount, hydrate, markSeen };
});
