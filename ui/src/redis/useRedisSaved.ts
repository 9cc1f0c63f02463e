// Saved Redis connections: the list, the new-connection form, saving and deleting, and
// each host's colour.
import { reactive, ref } from 'vue';
import { setHostColor } from '../ssh/hostColors';
import type { SavedConnection } from '../ssh/connections';
import { connectionDataOf, recordNameOf, redisConnections } from './redis';

export type Say = (t: string) => void;
export type Ask = (title: string, message: string, run: () => void) => void;
export const entryHost = (c: SavedConnection) => String(c.connectionData?.host ?? '');

export function useRedisSaved(say: Say, ask: Ask) {
  const saved = ref<SavedConnection[]>([]);
  const form = reactive({ name: '', host: '', port: 6379 as unknown, username: '', password: '', db: 0 as unknown, cluster: false, nodes: [] as string[] });
  const paletteHost = ref<string | null>(null);
  let loadedOnce = false;

  function load() {
    loadedOnce = true;
    return redisConnections.list().then((r) => (saved.value = r.ok && Array.isArray(r.data) ? r.data : []));
  }
  // The list is loaded once, when the page is first shown signed in.
  function firstShow(signedIn: boolean) {
    if (!loadedOnce && signedIn) void load();
  }
  function togglePalette(host: string) {
    paletteHost.value = paletteHost.value === host ? null : host;
  }
  function pick(host: string, colour: string) {
    setHostColor(host, colour);
    paletteHost.value = null;
  }
  function askRemove(c: SavedConnection) {
    ask('Bağlantıyı Sil', `“${c.name || entryHost(c)}” silinsin mi?`, async () => {
      const r = await redisConnections.remove(c.id);
      if (r.ok) {
        say('Silindi');
        void load();
      } else say('Silinemedi');
    });
  }
  async function save() {
    if (!form.host) return say('Host gerekli');
    const r = await redisConnections.save(recordNameOf(form), connectionDataOf(form));
    if (r.ok) {
      say('Bağlantı kaydedildi');
      void load();
    } else say('Kaydedilemedi');
  }

  return { saved, form, paletteHost, load, firstShow, togglePalette, pick, askRemove, save };
}
