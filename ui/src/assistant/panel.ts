// State of the floating assistant panel, one for the whole page, shared by the
// frame, the mobile navigation, the task list and the reply watcher.
import { reactive, watch } from 'vue';
import { useNotificationsStore } from '../session/notifications';
import { useAssistantStore } from './store';

export const assistantPanel = reactive({
  panelMin: true,
  unseen: 0,
  docked: false,
  get visible() {
    return !this.panelMin;
  },
  open() {
    this.docked = false;
    this.panelMin = false;
    this.unseen = 0;
  },
  minimize() {
    this.panelMin = true;
  },
  toggle() {
    if (this.panelMin) this.open();
    else this.minimize();
  },
  dock() {
    this.docked = true;
  },
});

export function useAssistantPanel() {
  const assistant = useAssistantStore();
  return { panel: assistantPanel, assistant, open: () => assistantPanel.open(), minimize: () => assistantPanel.minimize(), toggle: () => assistantPanel.toggle(), dock: () => assistantPanel.dock() };
}

export const REPLY_NOTE_MAX = 160;
export const replyNoteText = (t: string) => (t || '').replace(/\s+/g, ' ').slice(0, REPLY_NOTE_MAX);

// Answers that arrive while the panel is minimised are counted and announced.
let installed = false;
export function installAssistantReplyWatcher() {
  if (installed) return;
  installed = true;
  const assistant = useAssistantStore();
  const notes = useNotificationsStore();
  watch(
    () => assistant.messages.length,
    (n, old) => {
      if (n <= (old ?? 0) || !assistantPanel.panelMin) return;
      const m = assistant.messages[n - 1];
      if (!m || m.role !== 'assistant') return;
      assistantPanel.unseen++;
      notes.add({ kind: m.error ? 'error' : 'info', title: 'Asistan cevap verdi', message: replyNoteText(m.text), source: 'assistant' });
    },
  );
  watch(
    () => assistantPanel.panelMin,
    (min) => {
      if (!min) assistantPanel.unseen = 0;
    },
  );
  // a notification click shows the panel where it was left (tab or pill)
  window.addEventListener('assistant:open', () => {
    assistantPanel.panelMin = false;
    assistantPanel.unseen = 0;
  });
}
