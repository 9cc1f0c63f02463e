// The assistant store as the hub and the reply notifier use it; the assistant
// area fills the conversation.
import { defineStore } from 'pinia';
import { ref } from 'vue';

export interface AssistantMessage {
  role: string;
  text: string;
  error?: string;
}

export const useAssistantStore = defineStore('assistant', () => {
  const messages = ref<AssistantMessage[]>([]);
  const busy = ref(false);
  const progressKey = ref('');
  function onProgress(key: string) {
    if (busy.value) progressKey.value = key;
  }
  return { messages, busy, progressKey, onProgress };
});
