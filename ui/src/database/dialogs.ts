// The page's two shared dialogs: a confirmation before a deletion and a
// one-line text prompt, each opened with its texts and the action its button runs.
import { reactive } from 'vue';

export type Ask = (title: string, message: string, action: () => void) => void;
export type AskText = (title: string, placeholder: string, initial: string, ok: string, action: (v: string) => void) => void;

export function useConfirm() {
  const confirm = reactive({ open: false, title: '', message: '', action: null as null | (() => void) });
  const ask: Ask = (title, message, action) => {
    Object.assign(confirm, { open: true, title, message, action });
  };
  return { confirm, ask };
}

export function usePrompt() {
  const prompt = reactive({ open: false, title: '', placeholder: '', initial: '', ok: 'Oluştur', action: null as null | ((v: string) => void) });
  const askText: AskText = (title, placeholder, initial, ok, action) => {
    Object.assign(prompt, { open: true, title, placeholder, initial, ok, action });
  };
  return { prompt, askText };
}
