// The friends store as the frame and the hub use it. Friends and chat fill it in
// their own area; until then these operations keep an empty list.
import { defineStore } from 'pinia';
import { ref } from 'vue';

export const useFriendsStore = defineStore('friends', () => {
  const badge = ref(0);
  const panelOpen = ref(false);
  const requests = ref<any[]>([]);
  async function loadAll(_force = false) {}
  function reset() {
    badge.value = 0;
    requests.value = [];
  }
  function onFriendRequest(req: any) {
    if (!requests.value.some((r) => r.id === req.id)) requests.value = [...requests.value, req];
    badge.value = requests.value.length;
  }
  function onFriendAccepted(_p: any) {}
  async function refreshRequests() {}
  function onFriendRemoved(_id: any) {}
  // True when the message should be announced (not the open conversation).
  function onMessage(_m: any): boolean {
    return true;
  }
  function onRead(_id: any) {}
  function onTyping(_id: any) {}
  return { badge, panelOpen, requests, loadAll, reset, onFriendRequest, onFriendAccepted, refreshRequests, onFriendRemoved, onMessage, onRead, onTyping };
});
