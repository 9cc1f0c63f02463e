// The Telegram link for reminders: its state, linking with the bot's code, a test message
// and unlinking.
import { computed, ref } from 'vue';
import { notesApi } from './api';
import type { TelegramStatus } from './rules';

export function useTelegram(status: (t: string) => void, ask: (title: string, message: string, run: () => void) => void) {
  const BOT_URL = (import.meta.env.VITE_REMINDER_BOT_URL as string | undefined) || '';
  const BOT_NAME = (import.meta.env.VITE_REMINDER_BOT_NAME as string | undefined) || '';
  const telegram = ref<TelegramStatus>({ isLinked: false });
  const telegramOpen = ref(false);
  const tgCode = ref('');
  const tgBusy = ref(false);
  const botLink = computed(() => telegram.value.botUrl || BOT_URL);

  async function loadTelegram() {
    const r = await notesApi.telegramStatus();
    if (r.ok && r.data) telegram.value = r.data;
  }
  async function verifyTelegram() {
    if (tgCode.value.length !== 5) return status('Geçersiz kod');
    tgBusy.value = true;
    const r = await notesApi.verifyTelegram(tgCode.value);
    tgBusy.value = false;
    if (!r.ok) return status(r.error || 'Kod doğrulanamadı');
    await loadTelegram();
    telegramOpen.value = false;
    tgCode.value = '';
    status('Telegram bağlandı!');
  }
  async function testTelegram() {
    const r = await notesApi.testTelegram();
    status(r.ok ? 'Test bildirimi gönderildi' : 'Test başarısız');
  }
  function unlinkTelegram() {
    ask('Telegram Bağlantısını Kaldır', 'Bağlantı kaldırılsın mı?', async () => {
      const r = await notesApi.unlinkTelegram();
      if (!r.ok) return status('İşlem başarısız');
      await loadTelegram();
      status('Bağlantı kaldırıldı');
    });
  }

  return { BOT_NAME, telegram, telegramOpen, tgCode, tgBusy, botLink, loadTelegram, verifyTelegram, testTelegram, unlinkTelegram };
}
