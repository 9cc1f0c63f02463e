// The saved connection profiles on the service, the new-connection form that
// saves them, and the host colour picked on a saved row.
import { onMounted, reactive, ref } from 'vue';
import { useAuthStore } from '../session/auth';
import { setHostColor } from '../ssh/hostColors';
import type { SavedConnection } from '../ssh/connections';
import { dbProfiles, defaultPort, missingFields, profileOf, type ConnParams } from './db';
import type { Ask } from './dialogs';
import type { FlashLine } from './useDbSession';

export function useSavedConnections(flash: FlashLine, ask: Ask) {
  const auth = useAuthStore();
  const saved = ref<SavedConnection[]>([]);
  const form = reactive<ConnParams>({ name: '', dbType: 'postgresql', host: '', port: 5432, database: '', username: '', password: '' });
  const palette = ref<string | null>(null);

  function loadProfiles() {
    void dbProfiles.list().then((r) => (saved.value = r.ok && Array.isArray(r.data) ? r.data : []));
  }
  onMounted(() => {
    if (auth.isAuthenticated) loadProfiles();
  });
  const flat = (c: SavedConnection): ConnParams => ({ name: c.name, ...(c.connectionData as Omit<ConnParams, 'name'>) });
  const hostOf = (c: SavedConnection) => String(c.connectionData?.host ?? '');
  function changeKind() {
    form.port = defaultPort(form.dbType);
  }
  async function saveProfile() {
    if (missingFields(form)) return flash.show('Host, veritabanı ve kullanıcı gerekli');
    const p = profileOf(form);
    const r = await dbProfiles.save(p.name, p.connectionData);
    if (r.ok) {
      flash.show('Bağlantı kaydedildi');
      loadProfiles();
    } else flash.show('Kaydedilemedi');
  }
  function askRemoveProfile(c: SavedConnection) {
    ask('Bağlantıyı Sil', `“${c.name || hostOf(c)}” silinsin mi?`, async () => {
      const r = await dbProfiles.remove(c.id);
      if (r.ok) {
        flash.show('Silindi');
        loadProfiles();
      } else flash.show('Silinemedi');
    });
  }
  function pick(host: string, c: string) {
    setHostColor(host, c);
    palette.value = null;
  }

  return { saved, form, palette, loadProfiles, flat, hostOf, changeKind, saveProfile, askRemoveProfile, pick };
}
export type SavedConnections = ReturnType<typeof useSavedConnections>;
