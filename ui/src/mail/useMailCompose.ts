// Writing a message: new, reply and forward, the sending account, and sending through it.
import { ref, type Ref } from 'vue';
import { mailApi, type SendRequest } from './api';
import { failText, forwardSubject, quoteBlock, quotedBody, replySubject, type Message, type Say, type Sender } from './rules';

export interface ComposeLink {
  sid: Ref<string | number | null>;
  senders: Ref<Sender[]>;
  expired: (r: { error?: string }) => boolean;
  loadSessions: () => Promise<void>;
}

export function useMailCompose(say: Say, link: ComposeLink) {
  const { sid, senders } = link;
  const compose = ref<{ open: boolean; to: string; cc: string; subject: string; body: string; isHtml: boolean; quoted: string }>({ open: false, to: '', cc: '', subject: '', body: '', isHtml: false, quoted: '' });
  const sender = ref('');
  const sending = ref(false);

  function defaultSender(): string {
    const s = senders.value;
    return (s.find((x) => x.managed) ?? s.find((x) => x.key === 'sid:' + sid.value) ?? s[0])?.key ?? '';
  }
  function replySender(): string {
    const cur = senders.value.find((x) => x.key === 'sid:' + sid.value);
    return cur ? cur.key : defaultSender();
  }
  function newMessage() {
    compose.value = { open: true, to: '', cc: '', subject: '', body: '', isHtml: false, quoted: '' };
    sender.value = defaultSender();
  }
  function reply(m: Message) {
    compose.value = { open: true, to: m.from?.email ?? '', cc: '', subject: replySubject(m.subject), body: '', isHtml: false, quoted: quoteBlock(m, 'Önceki mesaj') };
    sender.value = replySender();
  }
  function forward(m: Message) {
    compose.value = { open: true, to: '', cc: '', subject: forwardSubject(m.subject), body: '', isHtml: false, quoted: quoteBlock(m, 'İletilen mesaj') };
    sender.value = replySender();
  }
  async function send() {
    const c = compose.value;
    if (sid.value === null) return;
    if (!c.to || !c.subject) return say('Alıcı ve konu gerekli');
    let via: string | number = sid.value;
    const key = sender.value;
    if (key.startsWith('sid:')) via = key.slice(4);
    else if (key.startsWith('acc:')) {
      const r = await mailApi.connectSaved(key.slice(4));
      if (!r.ok || !r.data) return say(failText(r, 'Gönderen hesaba bağlanılamadı'));
      await link.loadSessions();
      via = r.data.id;
    }
    const req: SendRequest = {
      to: c.to, ...(c.cc ? { cc: c.cc } : {}), subject: c.subject,
      body: c.quoted ? quotedBody(c.body, c.quoted) : c.body, isHtml: c.quoted ? true : c.isHtml,
    };
    sending.value = true;
    const r = await mailApi.send(via, req);
    sending.value = false;
    if (!r.ok) {
      if (!link.expired(r)) say(failText(r, 'Gönderilemedi'));
      return;
    }
    say('Gönderildi');
    compose.value.open = false;
  }

  return { compose, sender, sending, newMessage, reply, forward, send };
}
