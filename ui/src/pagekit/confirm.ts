// The one confirmation a page asks at a time: what it says and what runs on OK.
import { ref } from 'vue';

export interface Confirmation {
  open: boolean;
  title: string;
  message: string;
  run: () => void;
}

export function useConfirm() {
  const confirm = ref<Confirmation>({ open: false, title: '', message: '', run: () => {} });
  const ask = (title: string, message: string, run: () => void) => (confirm.value = { open: true, title, message, run });
  return { confirm, ask };
}
