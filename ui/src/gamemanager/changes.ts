// How the tabs change an open project: the call, and on success the lists
// concerned and the project reloaded together before the success text; and a
// removal that waits for its confirmation.
import { computed, ref } from 'vue';
import type { FlashKind } from '../pagekit/flash';

type Answer = { ok: boolean; error?: string };
export type Say = (kind: FlashKind, text: string) => void;

export function useChange(say: Say) {
  const saving = ref(false);
  async function run(call: () => Promise<Answer>, o: { fallback: string; reload: () => Promise<unknown>; done?: string; then?: () => void }) {
    saving.value = true;
    try {
      const r = await call();
      if (!r.ok) {
        say('err', r.error || o.fallback);
        return false;
      }
      o.then?.();
      await o.reload();
      if (o.done) say('ok', o.done);
      return true;
    } finally {
      saving.value = false;
    }
  }
  return { saving, run };
}

export function usePendingRemoval(remove: (id: number) => unknown) {
  const pending = ref<number | null>(null);
  const open = computed({
    get: () => pending.value !== null,
    set: (v: boolean) => {
      if (!v) pending.value = null;
    },
  });
  function confirm() {
    const id = pending.value;
    if (id !== null) void remove(id);
  }
  return { pending, open, confirm };
}
