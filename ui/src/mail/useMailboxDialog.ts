// The managed mailbox's dialog: its settings for other programs and a new password for them,
// shown once.
import { ref, type Ref } from 'vue';
import { copyText } from '../shell/links';
import { mailApi } from './api';
import { failText, type Mailbox, type Say } from './rules';

export function useMailboxDialog(say: Say, mailbox: Ref<Mailbox | null>) {
  const mailboxOpen = ref(false);
  const createdPw = ref('');
  const creatingPw = ref(false);

  function openMailboxDialog() {
    if (!mailbox.value) return;
    createdPw.value = '';
    mailboxOpen.value = true;
  }
  async function createPassword() {
    creatingPw.value = true;
    const r = await mailApi.resetMailboxPassword();
    creatingPw.value = false;
    if (!r.ok || !r.data?.password) return say(failText(r, 'Parola oluşturulamadı'));
    createdPw.value = r.data.password;
  }
  async function copy(t: string, msg: string) {
    if (await copyText(t)) say(msg);
  }

  return { mailboxOpen, createdPw, creatingPw, openMailboxDialog, createPassword, copy };
}
