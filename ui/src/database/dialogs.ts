// The page's one-line text prompt, opened with its texts and the action its button runs;
// what a confirmation asks for (the page's confirmation is the shared one).
import { reactive } from 'vue';

export type Ask = (title: string, message: string, action: () => void) => void;
export type AskText = (title: string, placeholder: string, initial: string, ok: string, action: (v: string) => void) => void;

export function usePrompt() {
  const prompt = reactive({ open: false, title: '', placeholder: '', initial: '', ok: 'Oluştur', action: null as null | ((v: string) => void) });
  const askText: AskText = (title, placeholder, initial, ok, action) => {
    Object.assign(prompt, { open: true, title, placeholder, initial, ok, action });
  };
  return { prompt, askText };
}
