// The assistant in a plain browser against the fake service and its hub: the
// chat loop, the floating panel, the task list, and links opened as new tabs.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { hubOf, makeAccount, signedIn } from './lib/accounts';
import { control, until } from './lib/harness';
import { freshUser, navigate, pageSuite, shot, texts, type Guarded } from './lib/pages';

let b: Guarded;
pageSuite((x) => (b = x));

const script = (user: string, ...answers: unknown[]) => control('POST', '/assistant/script', { user, answers });
const bodies = async (user: string) => ((await control('GET', '/assistant/bodies')) as { user: string; body: any }[]).filter((x) => x.user === user).map((x) => x.body);
const push = (user: string, target: string, ...args: unknown[]) => control('POST', '/hub/notifications/push', { user, target, args });
const lineIs = (page: Page, t: string) => page.waitForFunction((want) => document.querySelector('[data-test=working-line]')?.textContent === want, t);

async function account(prefix: string, path: string, width?: number, height?: number) {
  const user = freshUser(prefix);
  await makeAccount(user);
  const page = await signedIn(b, user, path, width, height);
  await hubOf(user);
  return { user, page };
}

// Addresses the page asked to open as new tabs, counted where it asks: the
// browser may send a new tab's first request twice. The tabs load nothing.
let tabs: string[] = [];
beforeAll(async () => {
  await until(() => b, 'browser');
  await b.context.route('http://127.0.0.1:9/**', (r) => r.abort());
  await b.context.exposeBinding('__tabOpened', (_src, url: string) => void tabs.push(url));
  await b.context.addInitScript(() => {
    const open = window.open.bind(window);
    window.open = (url?: string | URL, target?: string, features?: string) => {
      (window as unknown as { __tabOpened: (u: string) => void }).__tabOpened(String(url));
      return open(url, target, features);
    };
  });
});
afterAll(() => {
  tabs = [];
});

describe('the chat in a browser', () => {
  it('continue with progress, an edited confirmation, a Markdown answer with links, a pasted image', async () => {
    const { user, page } = await account('sohbet', '/assistant');
    await page.waitForSelector('[data-test=assistant-chat][data-mode=page]');
    await script(
      user,
      { delayMs: 1500, body: { status: 'continue', message: 'Tablolara bakıldı', resumeToken: 'r1' } },
      { delayMs: 1500, body: { status: 'continue', message: 'Sorgu hazır' } },
      { body: { status: 'confirmation', message: 'Bu maili göndereyim mi?', resumeToken: 'onay-1', preview: { to: 'ali@example.test', subject: 'Rapor', body: 'Merhaba' } } },
      {
        body: {
          status: 'done',
          message: '| Ay | Satış |\n|---|---|\n| Mart | ~~10~~ 12 |\n\nAyrıntı: [belge](http://127.0.0.1:9/belge) ve [kötü](javascript:alert(1))',
          links: [{ url: 'http://127.0.0.1:9/rapor', label: 'Raporu aç' }, { url: 'http://127.0.0.1:9/sil', label: 'Sil', type: 'delete' }],
        },
      },
    );
    await page.fill('[data-test=composer]', 'Mart satışlarını Ali’ye mail at');
    await page.press('[data-test=composer]', 'Enter');
    await page.waitForSelector('[data-test=working]');
    await push(user, 'AgentProgress', { key: 'db_query' });
    await lineIs(page, '🔎 Sorguyu çalıştırıyorum…');
    await page.waitForSelector('[data-test=msg-tool]:has-text("Tablolara bakıldı")');
    await lineIs(page, '⏩ Devam ediyor…');
    await page.waitForSelector('[data-test=confirm-card]');
    expect(await page.inputValue('[data-test=edit-subject]')).toBe('Rapor');
    await page.fill('[data-test=edit-subject]', 'Mart raporu');
    await page.fill('[data-test=edit-body]', 'Merhaba Ali,\nrakamlar ekte.');
    await shot(page, 'assistant-confirmation');
    await page.click('[data-test=confirm-yes]');
    await page.waitForSelector('[data-test=msg-md] table');
    const sent = await bodies(user);
    expect(sent).toHaveLength(4);
    expect(Object.keys(sent[1]).sort()).toEqual(['clientTime', 'conversationId', 'resumeToken', 'timeZone']);
    expect(sent[0].timeZone).toBe('Europe/Istanbul');
    expect(sent[0].clientTime).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+03:00$/);
    expect(sent[3]).toMatchObject({ resumeToken: 'onay-1', confirm: true, edits: { subject: 'Mart raporu', body: 'Merhaba Ali,\nrakamlar ekte.' } });
    expect(await texts(page, '[data-test=msg-md] td')).toEqual(['Mart', '10 12']);
    expect(await page.$$eval('[data-test=msg-md] del', (e) => e.length)).toBe(1);
    await shot(page, 'assistant-answer-table');

    const here = page.url();
    await page.click('[data-test=msg-md] a:has-text("belge")');
    await page.click('[data-test=msg-md] a:has-text("kötü")');
    await page.click('[data-test=link-open]:has-text("Raporu aç")');
    await until(() => tabs.length >= 2, 'new tabs');
    expect(tabs).toEqual(['http://127.0.0.1:9/belge', 'http://127.0.0.1:9/rapor']);
    for (const p of b.context.pages()) if (p !== page) await p.close();
    expect(page.url()).toBe(here);
    expect(await page.$eval('[data-test=link-open]:has-text("Sil") i', (e) => e.className)).toContain('pi-trash');

    // an image pasted into the composer is uploaded and goes with the next message
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array([137, 80, 78, 71, 1, 2, 3])], 'ekran.png', { type: 'image/png' }));
      document.querySelector('[data-test=composer]')!.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    });
    await page.waitForSelector('[data-test=attach-name]:has-text("ekran.png")');
    expect(await page.inputValue('[data-test=composer]')).toBe('');
    const up = ((await control('GET', '/assistant/uploads')) as any[]).filter((u) => u.owner === user);
    expect(up).toMatchObject([{ fileName: 'ekran.png', contentType: 'image/png', size: 7 }]);
    await page.fill('[data-test=composer]', 'bu ne?');
    await page.click('[data-test=send]');
    await until(async () => (await bodies(user)).length === 5, 'the attached message');
    expect((await bodies(user))[4]).toMatchObject({ message: 'bu ne?', attachedFile: { fileId: up[0].id, fileName: 'ekran.png', contentType: 'image/png' } });
    await page.waitForSelector('[data-test=msg-user]:has-text("📎 ekran.png")');
    await page.close();
  });

  it('unscripted, the demo assistant arranges the files and makes a note with a reminder after confirming, and answers from the account', async () => {
    const { user, page } = await account('demo', '/assistant');
    await control('POST', '/storage/reset', { user });
    await control('POST', '/storage/seed', {
      user, folders: ['Eski'],
      files: [
        { path: 'foto.png', content: 'p', contentType: 'image/png' },
        { path: 'rapor.pdf', content: '%PDF', contentType: 'application/pdf' },
        { path: 'yedek.zip', content: 'PK', contentType: 'application/zip' },
        { path: 'Eski/kalsin.txt', content: 'k', contentType: 'text/plain' },
      ],
    });
    const answers = () => texts(page, '[data-test=msg-assistant] [data-test=msg-md]');
    const ask = async (suggestion: string) => {
      await page.click(`[data-test=suggestion]:has-text(${JSON.stringify(suggestion)})`);
      await page.click('[data-test=send]');
    };
    await page.waitForSelector('[data-test=assistant-chat][data-mode=page]');

    await ask('Dosyalarımı türlerine göre klasörlere düzenle');
    const card = await page.waitForSelector('[data-test=confirm-card]');
    expect(await card.textContent()).toContain('foto.png → Fotoğraflar, rapor.pdf → Belgeler, yedek.zip → Arşivler');
    expect(await texts(page, '[data-test=msg-tool]')).toEqual(['📂 Dosyalarına bakıyorum…']);
    await page.click('[data-test=confirm-yes]');
    await until(async () => (await answers()).some((t) => t.startsWith('3 dosyayı türlerine göre taşıdım')), 'arranged');
    const tree = (await control('GET', '/storage/tree?user=' + user)) as { folders: { id: number; name: string }[]; files: { name: string; folderId: number | null }[] };
    const where = Object.fromEntries(tree.files.map((f) => [f.name, tree.folders.find((d) => d.id === f.folderId)?.name ?? null]));
    expect(where).toEqual({ 'foto.png': 'Fotoğraflar', 'rapor.pdf': 'Belgeler', 'yedek.zip': 'Arşivler', 'kalsin.txt': 'Eski' });
    expect(await texts(page, '[data-test=msg-links] [data-test=link-open]')).toEqual(['Dosya Yöneticisi']);

    await page.click('[data-test=chat-new]');
    await ask('Yarın 10:00 için "toplantı" notu ve hatırlatıcı oluştur');
    const ist = new Date(Date.now() + 3 * 3600_000); // the browser's zone, UTC+3
    const tomorrow = new Date(Date.UTC(ist.getUTCFullYear(), ist.getUTCMonth(), ist.getUTCDate() + 1, 7, 0));
    const two = (n: number) => String(n).padStart(2, '0');
    const local = new Date(tomorrow.getTime() + 3 * 3600_000);
    const day = `${two(local.getUTCDate())}.${two(local.getUTCMonth() + 1)}.${local.getUTCFullYear()}`;
    expect(await (await page.waitForSelector('[data-test=confirm-card]')).textContent()).toContain(`${day} 10:00 · E-posta`);
    await page.click('[data-test=confirm-yes]');
    await until(async () => (await answers()).some((t) => t.startsWith('“toplantı” notunu oluşturdum')), 'note made');
    const notes = (await control('GET', '/notes/' + user)) as { notes: { id: number; title: string }[]; reminders: { noteId: number; reminderType: string; channel: string; remindAt: string }[] };
    const made = notes.notes.find((n) => n.title === 'toplantı')!;
    expect(notes.reminders.map((r) => [r.noteId, r.reminderType, r.channel, r.remindAt])).toEqual([[made.id, 'once', 'email', tomorrow.toISOString()]]);

    // Asked in its own words: answers from the account, not a general text.
    for (const [q, a] of [
      ['Depolamada ne kadar yerim kaldı?', 'Depolamanda **'],
      ['Son maillerime bak', 'Bağlı bir posta hesabın yok'],
      ['Notlarımı listele', '1 notun var'],
    ]) {
      await page.fill('[data-test=composer]', q);
      await page.press('[data-test=composer]', 'Enter');
      await until(async () => (await bodies(user)).some((x) => x.message === q) && !(await page.$('[data-test=working]')), q);
      const last = (await answers()).at(-1)!;
      expect(last.startsWith(a.replace(/\*\*/g, '')), `${q}: ${last}`).toBe(true);
    }
  });

  it('the pill on every page; minimised answers are counted and announced; a toast opens the panel; drag docks', async () => {
    const { user, page } = await account('panel', '/home');
    for (const p of ['/home', '/storage/notes', '/profile']) {
      await navigate(page, p);
      await page.waitForSelector('[data-test=assistant-fab]');
    }
    await page.click('[data-test=assistant-fab]');
    await page.waitForSelector('[data-test=assistant-panel] [data-test=assistant-chat][data-mode=panel]');
    await page.mouse.click(200, 300);
    await page.waitForSelector('[data-test=assistant-fab]');

    // two answers from the assistant page while the panel stays minimised
    await navigate(page, '/assistant');
    await page.waitForSelector('[data-test=assistant-chat][data-mode=page]');
    await script(user, { body: { status: 'done', message: 'Birinci   yanıt\n\nhazır' } }, { body: { status: 'error', message: 'İkinci olmadı' } });
    for (const q of ['bir', 'iki']) {
      await page.fill('[data-test=composer]', q);
      await page.press('[data-test=composer]', 'Enter');
      await page.waitForSelector('[data-test=send]');
    }
    await page.waitForFunction(() => document.querySelector('[data-test=assistant-fab] [data-test=unseen]')?.textContent === '2');
    const toasts = await texts(page, '[data-test=toast] .toast__text');
    expect(toasts.filter((t) => t.startsWith('Asistan cevap verdi')).sort()).toEqual(['Asistan cevap verdiBirinci yanıt hazır', 'Asistan cevap verdiİkinci olmadı']);
    await page.click('[data-test=toast]:has-text("Birinci yanıt")');
    await page.waitForSelector('[data-test=assistant-panel]');
    expect(await page.$('[data-test=unseen]')).toBeNull();
    await navigate(page, '/storage/files');
    await shot(page, 'assistant-panel-over-storage');
    await page.click('[data-test=panel-min]');

    const pill = (await page.$('[data-test=assistant-fab]'))!.boundingBox();
    const box = (await pill)!;
    await page.mouse.move(box.x + 10, box.y + 10);
    await page.mouse.down();
    await page.mouse.move(box.x + 40, box.y + 10, { steps: 4 });
    await page.mouse.move(box.x + 70, box.y + 10, { steps: 4 });
    await page.mouse.up();
    await page.waitForSelector('[data-test=assistant-tab]');
    const tab = (await (await page.$('[data-test=assistant-tab]'))!.boundingBox())!;
    expect([Math.round(tab.width), Math.round(tab.height)]).toEqual([26, 44]);
    await page.click('[data-test=assistant-tab]');
    await page.waitForSelector('[data-test=assistant-panel]');
    await page.close();
  });

  it('"/assistant?tab=tasks" lists tasks; a task run pushed by the hub reloads the list and the pending badge; approve and reject', async () => {
    const { user, page } = await account('gorev', '/assistant?tab=tasks');
    await page.waitForSelector('[data-test=no-tasks]');
    const seed = (what: string, rec: object) => control('POST', '/assistant/' + what, { user, ...rec }).then((r) => r.id as number);
    const task = await seed('tasks', { title: 'Sabah maili', scheduleText: 'her gün 10:00', nextRunLocal: 'yarın 10:00', lastStatus: 'ok', lastSummary: 'Önemli mail yok.' });
    await seed('actions', { tool: 'send_email', description: 'Ali’ye yanıt', preview: { to: 'ali@example.test' }, taskId: task });
    await seed('actions', { tool: 'delete_file', description: 'eski.log silinsin', preview: { path: '/eski.log' }, taskId: task });
    await push(user, 'AssistantTaskRun', { taskId: task, title: 'Sabah maili', status: 'ok', summary: 'İki işlem bekliyor', pendingCount: 2 });
    await page.waitForSelector('[data-test=task]');
    await page.waitForSelector('[data-test=pending]:has-text("Onay bekleyen işlemler 2")');
    await page.waitForSelector('[data-test=toast]:has-text("Görev: Sabah maili")');
    await page.click('[data-test=assistant-fab]');
    await page.waitForFunction(() => document.querySelector('[data-test=pending-badge]')?.textContent === '2');
    await page.mouse.click(300, 200);
    await shot(page, 'assistant-tasks-pending');
    await page.click('[data-test=action] >> nth=0 >> [data-test=approve]');
    await page.waitForSelector('[data-test=tasks-flash]:has-text("Onaylandı, işlem çalıştırılıyor")');
    await page.click('[data-test=action] >> nth=0 >> [data-test=reject]');
    await page.waitForSelector('[data-test=tasks-flash]:has-text("Reddedildi")');
    await page.waitForSelector('[data-test=pending]', { state: 'detached' });
    const st = (await control('GET', '/assistant/state?user=' + user)) as { actions: { status: string }[] };
    expect(st.actions.map((a) => a.status)).toEqual(['approved', 'rejected']);
    await page.close();
  });

  it('in a browser the profile has no assistant access tab and nothing asks for the agent', async () => {
    const { page } = await account('web', '/profile?tab=agent');
    await page.waitForSelector('[data-tab=profile]');
    expect(await page.$('[data-tab=agent]')).toBeNull();
    expect(await page.$('[data-test=tab-agent]')).toBeNull();
    await page.close();
  });
});
