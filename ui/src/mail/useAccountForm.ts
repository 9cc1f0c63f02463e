// The add-account form: a preset or a manual IMAP/POP3 server, connected and saved at once.
import { ref } from 'vue';
import { mailApi, type ConnectRequest } from './api';
import { defaultPort, failText, type Preset, type Say } from './rules';

export function useAccountForm(say: Say, adopt: (sid: string | number, address: string) => Promise<void>) {
  const form = ref({ type: 'IMAP' as 'IMAP' | 'POP3', host: '', port: 993, username: '', email: '', password: '', useSsl: true, smtpHost: '', smtpPort: 587, separateEmail: false, domain: '' });
  const addOpen = ref(false);
  const smtpOpen = ref(false);
  const manualBusy = ref(false);

  function setType(t: 'IMAP' | 'POP3') {
    form.value.type = t;
    form.value.port = defaultPort(t, form.value.useSsl);
  }
  function setSsl(on: boolean) {
    form.value.useSsl = on;
    form.value.port = defaultPort(form.value.type, on);
  }
  function usePreset(p: Preset) {
    Object.assign(form.value, {
      host: p.imapHost, port: p.imapPort, smtpHost: p.smtpHost, smtpPort: p.smtpPort, type: 'IMAP', useSsl: true,
      separateEmail: !!p.domain, domain: p.domain ?? '', email: '',
    });
  }
  async function manualConnect() {
    const f = form.value;
    if (!f.host || !f.username || !f.password) return say('Host, kullanıcı ve parola gerekli');
    let email = f.email;
    if (f.separateEmail && !email && f.domain) email = f.username + '@' + f.domain;
    if (f.separateEmail && (!email || !email.includes('@'))) return say('Gönderen e-posta gerekli');
    // keys in the service's order, the empty optional ones left out
    const req: ConnectRequest = {
      type: f.type === 'POP3' ? 1 : 0, host: f.host, port: Number(f.port), username: f.username,
      ...(email ? { email } : {}),
      password: f.password, useSsl: f.useSsl,
      ...(f.smtpHost ? { smtpHost: f.smtpHost } : {}),
      smtpPort: Number(f.smtpPort),
    };
    manualBusy.value = true;
    const r = await mailApi.connect(req);
    manualBusy.value = false;
    if (!r.ok || !r.data) return say(failText(r, 'Bağlantı hatası'));
    say('Bağlandı');
    await adopt(r.data.id, email || f.username);
  }

  return { form, addOpen, smtpOpen, manualBusy, setType, setSsl, usePreset, manualConnect };
}
export type AccountForm = ReturnType<typeof useAccountForm>;
