// Reminders of the note being edited: the add dialog, its refusals, and removing one.
import { ref, type Ref } from 'vue';
import { notesApi } from './api';
import { reminderBody, reminderRefusal, type Note, type Reminder, type ReminderForm, type TelegramStatus } from './rules';

export interface RemindersLink {
  status: (t: string) => void;
  telegram: Ref<TelegramStatus>;
  telegramOpen: Ref<boolean>;
  editing: Ref<Note | null>;
  title: () => string;
  reminders: Ref<Reminder[]>;
}

export function useReminders(link: RemindersLink) {
  const { status, telegram, editing, reminders } = link;
  const reminderOpen = ref(false);
  const rf = ref<ReminderForm>({ type: 'once', channel: 'email', message: '', date: '', time: '', interval: 30, max: 5 });

  function openReminder() {
    rf.value = { type: 'once', channel: telegram.value.isLinked ? 'telegram' : 'email', message: '', date: '', time: '', interval: 30, max: 5 };
    reminderOpen.value = true;
  }
  async function addReminder() {
    if (!editing.value) return;
    const refusal = reminderRefusal(rf.value, telegram.value.isLinked);
    if (refusal) {
      status(refusal);
      if (refusal === 'Önce Telegram bağla') link.telegramOpen.value = true;
      return;
    }
    const r = await notesApi.addReminder(editing.value.id, reminderBody(rf.value, link.title()));
    if (!r.ok) return status(r.error || 'Hatırlatıcı eklenemedi');
    if (r.data) reminders.value = [...reminders.value, r.data];
    reminderOpen.value = false;
    status('Hatırlatıcı eklendi');
  }
  async function removeReminder(x: Reminder) {
    const r = await notesApi.deleteReminder(x.id);
    if (!r.ok) return status('Silinemedi');
    reminders.value = reminders.value.filter((y) => y.id !== x.id);
    status('Hatırlatıcı silindi');
  }
  const reminderTime = (iso?: string | null) => (iso ? new Date(iso).toLocaleString('tr-TR', { dateStyle: 'short', timeStyle: 'short' }) : '');

  return { reminderOpen, rf, openReminder, addReminder, removeReminder, reminderTime };
}
