// The assistant of the local service when no test scripts its answers: a few
// plain rules over the user's own data in this service, no model. It reads the
// storage, notes, mail, sync devices and saved connections; what it would
// change (arranging files, a note with a reminder) it first asks about with a
// confirmation, and does on approval. A question it has no rule for gets an
// honest answer naming what it can do.
import crypto from 'node:crypto';
import { sizeText } from './page.js';

const HOW = [
  [/senkron|sync|eşitle/, 'Senkronizasyon sayfasında bu cihazı kaydedip bir klasör seçtiğinde, dosyaların diğer cihazlarınla kendiliğinden eşitlenir; değişen dosyanın yalnızca değişen blokları gönderilir.'],
  [/paylaş/, 'Bir dosyayı paylaşmak için Dosya Yöneticisi’nde dosyaya sağ tıkla: "Link Paylaş" herkese açık bir indirme linki (istersen şifre, son kullanma ve indirme sınırıyla), "Arkadaşla Paylaş" seçtiğin arkadaşlarına izinleriyle erişim verir.'],
  [/dosya|depo|yükle/, 'Dosyaların Depolama › Dosya Yöneticisi’nde; bir dosyayı sürükleyip bırakarak yükleyebilir, sağ tıklayarak indirebilir, yeniden adlandırabilir veya paylaşabilirsin.'],
  [/not\b|notlar|şifrel/, 'Notlar sayfasında yeni bir not açabilir, klasörlere ayırabilir, hatırlatıcı ekleyebilir; istersen bir şifreyle şifreleyebilirsin (şifre yalnızca sende kalır).'],
  [/ssh|sunucu|veritaban|sql|redis/, 'Sunucu araçları SSH, veritabanı ve Redis bağlantılarını bu cihazdan açar; bağlantı bilgilerini kaydedip tekrar kullanabilirsin. Erişim verdiğin cihazlarda ben de bu bağlantılarla iş yapabilirim.'],
];
const ABLE = [
  '- “Dosyalarımı türlerine göre klasörlere düzenle”',
  '- “Depolamada ne kadar yerim kaldı?”',
  '- “Son maillerime bak, önemli bir şey var mı?”',
  '- “Yarın 10:00 için "toplantı" notu ve hatırlatıcı oluştur”',
  '- “Notlarımı listele”',
  '- “Senkron cihazlarımı ve son değişiklikleri göster”',
  '- “Kayıtlı sunucularımı göster”',
].join('\n');
const GENERAL = `Bu yerel deneme hizmetinde gerçek bir dil modeli yok; birkaç isteği hesabındaki verilerle yanıtlayabilirim:\n\n${ABLE}`;

// Folders of the arrangement by kind of file.
function kindFolder(f) {
  const t = String(f.contentType || '').toLowerCase();
  const ext = String(f.name).toLowerCase().split('.').pop();
  if (t.startsWith('image/')) return 'Fotoğraflar';
  if (t.startsWith('video/')) return 'Videolar';
  if (t.startsWith('audio/')) return 'Müzik';
  if (/zip|rar|7z|tar|gzip/.test(t) || ['zip', 'rar', '7z', 'tar', 'gz'].includes(ext)) return 'Arşivler';
  if (t.startsWith('text/') || /pdf|word|document|sheet|excel|presentation|json|xml/.test(t) || ['pdf', 'doc', 'docx', 'xls', 'xlsx', 'odt', 'md', 'txt', 'csv'].includes(ext)) return 'Belgeler';
  return 'Diğer';
}

// The device's clock from the request ("2025-03-07T09:05:00+03:00"): its
// local date and time, and its offset from UTC in minutes.
function clockOf(body) {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::\d{2})?([+-])(\d{2}):?(\d{2})$/.exec(String(body.clientTime ?? ''));
  if (!m) {
    const d = new Date();
    return { y: d.getUTCFullYear(), mo: d.getUTCMonth() + 1, d: d.getUTCDate(), h: d.getUTCHours(), mi: d.getUTCMinutes(), offset: 0 };
  }
  const [, y, mo, d, h, mi, sign, oh, om] = m;
  return { y: +y, mo: +mo, d: +d, h: +h, mi: +mi, offset: (sign === '-' ? -1 : 1) * (+oh * 60 + +om) };
}
const two = (n) => String(n).padStart(2, '0');

// "yarın 10:00", "bugün 15:30", "18.12.2026 09:00" or a bare "10:00" (today,
// or tomorrow once it has passed), in the device's local time.
function whenOf(q, body) {
  const c = clockOf(body);
  const time = /(\d{1,2})[:.](\d{2})(?!\d)/.exec(q.replace(/\d{1,2}\.\d{1,2}\.\d{4}/, ''));
  if (!time) return null;
  const h = +time[1];
  const mi = +time[2];
  if (h > 23 || mi > 59) return null;
  let day = { y: c.y, mo: c.mo, d: c.d };
  const date = /(\d{1,2})\.(\d{1,2})\.(\d{4})/.exec(q);
  if (date) day = { y: +date[3], mo: +date[2], d: +date[1] };
  else if (/yarın/.test(q) || (!/bugün/.test(q) && (h < c.h || (h === c.h && mi <= c.mi)))) day.d += 1;
  const local = new Date(Date.UTC(day.y, day.mo - 1, day.d, h, mi));
  return {
    at: new Date(local.getTime() - c.offset * 60000),
    text: `${two(local.getUTCDate())}.${two(local.getUTCMonth() + 1)}.${local.getUTCFullYear()} ${two(h)}:${two(mi)}`,
  };
}
const quoted = (text) => /[“"'‘]([^”"'’]+)[”"'’]/.exec(text)?.[1]?.trim() ?? '';

export function demoAssistant(svc) {
  const pending = new Map(); // resume token -> {user, run(body) -> answer}
  const later = (user, run) => {
    const token = crypto.randomBytes(9).toString('hex');
    pending.set(token, { user, run });
    return token;
  };
  const done = (message, links) => ({ status: 'done', message, ...(links ? { links } : {}) });

  const topics = {
    storageUsage(user, _q, _b, link) {
      const s = svc.state.storage?.forAssistant?.(user.name);
      if (!s) return null;
      const u = s.usage();
      const unlimited = u.totalBytes >= 2 ** 50;
      const left = unlimited ? 'sınırsız' : `${sizeText(Math.max(0, u.totalBytes - u.usedBytes))} boş`;
      return done(`Depolamanda **${sizeText(u.usedBytes)}** kullanılıyor${unlimited ? '' : ` (toplam ${sizeText(u.totalBytes)}; ${left})`}: ${u.files} dosya, ${u.folders} klasör.`, [link('/storage/files', 'Dosya Yöneticisi')]);
    },
    listFiles(user, _q, _b, link) {
      const s = svc.state.storage?.forAssistant?.(user.name);
      if (!s) return null;
      const items = s.items();
      if (!items.length) return done('Ana klasörün boş; Dosya Yöneticisi’ne dosya sürükleyerek yükleyebilirsin.', [link('/storage/files', 'Dosya Yöneticisi')]);
      const lines = items.map((i) => (i.type === 'folder' ? `- 📁 ${i.name}` : `- 📄 ${i.name} (${sizeText(i.size)})`));
      return done(`Ana klasöründe ${items.length} öğe var:\n\n${lines.join('\n')}`, [link('/storage/files', 'Dosya Yöneticisi')]);
    },
    organize(user, _q, _b, link) {
      const s = svc.state.storage?.forAssistant?.(user.name);
      if (!s) return null;
      const plan = s.rootFiles().map((f) => ({ fileId: f.fileId, name: f.name, folder: kindFolder(f) }));
      if (!plan.length) return done('Ana klasörde düzenlenecek dosya yok; dosyaların zaten klasörlerde.', [link('/storage/files', 'Dosya Yöneticisi')]);
      // One round of looking first, as the service's assistant reports its tools.
      const token = later(user, () => {
        const resume = later(user, (b) => {
          if (b.confirm !== true) return done('Tamam, vazgeçtim; hiçbir dosyaya dokunmadım.');
          const moved = plan.filter((p) => s.moveTo(p.fileId, p.folder));
          if (!moved.length) return { status: 'error', message: 'Dosyalar bu arada değişmiş; hiçbirini taşıyamadım. Sayfayı yenileyip yeniden iste.' };
          return done(`${moved.length} dosyayı türlerine göre taşıdım:\n\n${moved.map((p) => `- ${p.name} → **${p.folder}**`).join('\n')}`, [link('/storage/files', 'Dosya Yöneticisi')]);
        });
        return {
          status: 'confirmation',
          message: `Ana klasördeki ${plan.length} dosyayı türlerine göre klasörlere taşımamı onaylıyor musun?`,
          resumeToken: resume,
          preview: { 'İşlem': 'Dosyaları türlerine göre klasörlere taşıma', 'Taşınacaklar': plan.map((p) => `${p.name} → ${p.folder}`).join(', ') },
        };
      });
      return { status: 'continue', message: '📂 Dosyalarına bakıyorum…', resumeToken: token };
    },
    listNotes(user, _q, _b, link) {
      const n = svc.state.notes?.forAssistant?.(user.name);
      if (!n) return null;
      const notes = n.notes();
      if (!notes.length) return done('Henüz notun yok. İstersen “Yarın 10:00 için "toplantı" notu ve hatırlatıcı oluştur” diyebilirsin.', [link('/storage/notes', 'Notlar')]);
      const lines = notes.slice(0, 10).map((x) => `- ${x.isPinned ? '📌 ' : ''}${x.title || 'Başlıksız'}${String(x.content).startsWith('[ENC:v1]') ? ' 🔒 (şifreli, içeriğini okuyamam)' : ''}`);
      return done(`${notes.length} notun var${notes.length > 10 ? '; en yeni 10 tanesi' : ''}:\n\n${lines.join('\n')}`, [link('/storage/notes', 'Notlar')]);
    },
    noteWithReminder(user, q, body, link, text) {
      const n = svc.state.notes?.forAssistant?.(user.name);
      if (!n) return null;
      const title = quoted(text) || /([\p{L}\d]+)\s+notu/u.exec(q)?.[1] || 'Hatırlatıcı';
      const when = whenOf(q, body);
      const wantsReminder = /hatırlat/.test(q);
      if (wantsReminder && !when) {
        const options = ['Yarın 09:00', 'Yarın 10:00', 'Bugün 18:00'].map((t) => `${t} için "${title}" notu ve hatırlatıcı oluştur`);
        return { status: 'clarification', message: 'Hatırlatıcıyı ne zaman kurayım? Birini seç ya da saatiyle yaz (ör. “yarın 10:00”).', options };
      }
      const channel = n.telegramLinked() ? 'telegram' : 'email';
      const preview = { 'Not': title };
      if (wantsReminder) preview['Hatırlatıcı'] = `${when.text} · ${channel === 'telegram' ? 'Telegram' : 'E-posta'}`;
      const resume = later(user, (b) => {
        if (b.confirm !== true) return done('Tamam, notu oluşturmadım.');
        const note = n.create(title);
        if (wantsReminder) n.remind(note.id, { reminderType: 'once', channel, message: title, remindAt: when.at.toISOString(), intervalMinutes: null, maxReminders: null });
        return done(`“${title}” notunu oluşturdum${wantsReminder ? `; ${when.text} için ${channel === 'telegram' ? 'Telegram' : 'e-posta'} hatırlatıcısı kuruldu` : ''}.`, [link('/storage/notes', 'Notlar')]);
      });
      return { status: 'confirmation', message: wantsReminder ? 'Bu notu ve hatırlatıcıyı oluşturayım mı?' : 'Bu notu oluşturayım mı?', resumeToken: resume, preview };
    },
    mail(user, _q, _b, link) {
      const m = svc.state.mail;
      const me = m?.users?.get(user.name);
      const accounts = (me?.accounts ?? []).map((a) => a.email).filter(Boolean);
      if (!accounts.length) return done('Bağlı bir posta hesabın yok; Posta sayfasından bir hesap ekleyince maillerine bakabilirim.', [link('/server/mail', 'Posta')]);
      const inbox = accounts.flatMap((email) => (m.boxes?.get(String(email).toLowerCase())?.INBOX ?? []).map((x) => ({ ...x, account: email })));
      if (!inbox.length) return done(`Gelen kutun boş (${accounts.join(', ')}).`, [link('/server/mail', 'Posta')]);
      const recent = [...inbox].sort((a, b) => String(b.date).localeCompare(String(a.date))).slice(0, 5);
      const important = (x) => !x.isRead && /fatura|ödeme|acil|önemli|son gün|toplantı|şifre|güvenlik/i.test(`${x.subject} ${x.textBody ?? ''}`);
      const unread = inbox.filter((x) => !x.isRead).length;
      const lines = recent.map((x) => `- ${important(x) ? '⚠️ ' : x.isRead ? '' : '🆕 '}**${x.from?.name || x.from?.email || 'Bilinmeyen'}** — ${x.subject || '(konusuz)'}`);
      const flagged = recent.filter(important);
      const verdict = flagged.length ? `Önemli görünen ${flagged.length} mail var (⚠️ ile işaretli).` : 'Acil görünen bir şey yok.';
      return done(`Gelen kutunda ${inbox.length} mail var, ${unread} tanesi okunmamış. Son ${recent.length} mail:\n\n${lines.join('\n')}\n\n${verdict}`, [link('/server/mail', 'Posta')]);
    },
    sync(user, _q, body, link) {
      const S = svc.state.sync;
      const devices = [...(S?.devices?.values?.() ?? [])].filter((d) => d.userId === user.id && d.status === 'active');
      if (!devices.length) return done('Kayıtlı bir senkron cihazın yok. Senkronizasyon sayfasında bu cihazı kaydedip bir klasör seçebilirsin.', [link('/storage/sync', 'Senkronizasyon')]);
      const name = (id) => devices.find((d) => d.id === id)?.name ?? S.devices.get(id)?.name ?? 'bilinmeyen cihaz';
      const { offset } = clockOf(body);
      const local = (iso) => {
        const t = new Date(Date.parse(iso) + offset * 60000);
        return `${two(t.getUTCDate())}.${two(t.getUTCMonth() + 1)}.${t.getUTCFullYear()} ${two(t.getUTCHours())}:${two(t.getUTCMinutes())}`;
      };
      const seen = (d) => (d.lastSeenAt && Number.isFinite(Date.parse(d.lastSeenAt)) ? `son görülme ${local(d.lastSeenAt)}` : 'henüz bağlanmadı');
      const feed = (S.feeds?.get(user.id) ?? []).filter((c) => c.kind !== 'dir').slice(-5).reverse();
      const changes = feed.length
        ? feed.map((c) => `- ${c.isDeleted ? '🗑️' : '📝'} ${c.path}${c.authorDeviceId != null ? ` (${name(c.authorDeviceId)})` : ''}`).join('\n')
        : '- henüz değişiklik yok';
      return done(`${devices.length} senkron cihazın var:\n\n${devices.map((d) => `- **${d.name}** (${d.platform}) — ${seen(d)}`).join('\n')}\n\nSon değişiklikler:\n\n${changes}`, [link('/storage/sync', 'Senkronizasyon')]);
    },
    servers(user, _q, _b, link) {
      const records = (svc.state.connections?.records ?? []).filter((r) => r.owner === user.id);
      if (!records.length) return done('Kayıtlı bir sunucu bağlantın yok; SSH, Veritabanı veya Redis sayfasında bağlantı kaydedebilirsin.', [link('/server/ssh', 'SSH')]);
      const label = { ssh: 'SSH', postgres: 'PostgreSQL', postgresql: 'PostgreSQL', mysql: 'MySQL', mariadb: 'MariaDB', redis: 'Redis' };
      const host = (r) => {
        const c = r.connectionData || {};
        return c.host ? ` — ${c.host}${c.port ? ':' + c.port : ''}` : '';
      };
      return done(`${records.length} kayıtlı bağlantın var:\n\n${records.map((r) => `- **${r.name}** (${label[String(r.type).toLowerCase()] ?? r.type})${host(r)}`).join('\n')}`);
    },
    clipboard() {
      return done('Bu deneme hizmetinde panoya ben ekleyemiyorum. Metni bu cihazda kopyala; Pano sayfası otomatik gönderme açıksa onu diğer cihazlarına iletir.');
    },
  };

  // The first rule whose words the question holds answers it; "how" questions
  // get the explanation of their topic.
  const RULES = [
    [/^(merhaba|selam|naber|günaydın|iyi akşamlar)\b/, () => done(`Merhaba! Dosyaların, notların, mailin, senkron cihazların ve sunucu bağlantıların hakkında sorabilirsin. Örneğin:\n\n${ABLE}`)],
    [/ne yapabilirsin|yardım|neler yapabil/, () => done(GENERAL)],
    [/nasıl|nedir|ne işe/, (user, q) => done(HOW.find(([re]) => re.test(q))?.[1] ?? GENERAL)],
    [/\bpano/, topics.clipboard],
    [/düzenle|organize|türlerine göre|klasörlere (ayır|taşı|koy)/, topics.organize],
    [/(not|hatırlat).*(oluştur|ekle|kur|yaz)(?!\p{L})|(oluştur|ekle|kur|yaz).*(notu|hatırlatıcı)/u, topics.noteWithReminder],
    [/mail|posta|e-posta|eposta|gelen kutu/, topics.mail],
    [/senkron|eşitle|sync|cihazlarım|son değişiklik/, topics.sync],
    [/ne kadar yer|kota|kullanım|depolama alan|yerim/, topics.storageUsage],
    [/notlar|notlarım|notumu|notları/, topics.listNotes],
    [/sunucu|ssh|veritaban|redis|bağlantılarım/, topics.servers],
    [/dosya|depolama|klasör/, topics.listFiles],
  ];

  return {
    // The answer body for one request of the exchange.
    answer(user, body, host) {
      const link = (p, label) => ({ url: `http://${host}/app${p}`, label, type: 'open' });
      if (body.resumeToken) {
        const p = pending.get(String(body.resumeToken));
        pending.delete(String(body.resumeToken));
        if (p && p.user.id === user.id && !(typeof body.message === 'string' && body.message.trim())) return p.run(body);
        if (!p) return { status: 'error', message: 'Bu adımın süresi doldu; isteğini yeniden yazar mısın?' };
      }
      const text = String(body.message ?? '').trim();
      if (!text && body.attachedFile) return done(`“${body.attachedFile.fileName}” dosyasını aldım. Bu deneme hizmetinde dosyaların içini okuyamıyorum; ne yapmamı istediğini yazarsan yardımcı olayım.`);
      const q = text.toLocaleLowerCase('tr-TR');
      for (const [re, fn] of RULES) {
        if (!re.test(q)) continue;
        const a = fn(user, q, body, link, text);
        if (a) return a;
      }
      return done(GENERAL);
    },
  };
}
