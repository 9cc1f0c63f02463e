import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useNotificationsStore } from '../session/notifications';
import { mailApi } from './api';
import { _reloadHealth, clearHealth, HEALTH_KEY, isDue, mailHealth, recordFailure } from './health';
import { pollCycle, startMailPolling, stopMailPolling } from './poller';
import {
  composeTitle, folderColumn, forwardSubject, frameDoc, hasRemoteContent, listDate, pageCount, quoteBlock, quotaText, quotedBody, replySubject, senderList, sessionExpired,
} from './rules';

describe('mail health', () => {
  beforeEach(() => {
    localStorage.clear();
    _reloadHealth();
  });
  it('backs off 1, 5, 15, 60, 60 minutes and clears on success', () => {
    let now = 1_000_000;
    const waits: number[] = [];
    for (let i = 0; i < 5; i++) {
      recordFailure(7, i === 0 ? '' : 'Sunucu yok', now);
      waits.push((mailHealth['7'].nextAt - now) / 60_000);
      expect(isDue(7, now)).toBe(false);
      now = mailHealth['7'].nextAt;
      expect(isDue(7, now)).toBe(true);
    }
    expect(waits).toEqual([1, 5, 15, 60, 60]);
    expect(JSON.parse(localStorage.getItem(HEALTH_KEY)!)['7']).toMatchObject({ fails: 5, error: 'Sunucu yok' });
    clearHealth(7);
    expect(isDue(7)).toBe(true);
    expect(localStorage.getItem(HEALTH_KEY)).toBe('{}');
  });
  it('"Bağlanamadı" when no text; an unreadable stored value is empty', () => {
    recordFailure(1, undefined);
    expect(mailHealth['1'].error).toBe('Bağlanamadı');
    localStorage.setItem(HEALTH_KEY, '{not json');
    _reloadHealth();
    expect({ ...mailHealth }).toEqual({});
    localStorage.setItem(HEALTH_KEY, '[1,2]');
    _reloadHealth();
    expect({ ...mailHealth }).toEqual({});
  });
  it('a throwing storage leaves the state in memory', () => {
    const spy = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    recordFailure(3, 'x');
    expect(mailHealth['3'].fails).toBe(1);
    spy.mockRestore();
  });
});

describe('poll cycle', () => {
  let calls: string[];
  let inbox: Record<string, { uniqueId: string; isRead: boolean; subject?: string; from?: { name?: string; email?: string } }[]>;
  let sessions: { id: string; email: string }[];
  let failConnect: Set<number>;
  const saved = { ...mailApi };
  const accounts = [
    { id: 1, email: 'ben@posta.test', isManaged: true },
    { id: 2, email: 'dis@a.test' },
    { id: 3, email: 'iki@b.test' },
  ];
  beforeEach(() => {
    setActivePinia(createPinia());
    localStorage.clear();
    _reloadHealth();
    calls = [];
    inbox = { 'dis@a.test': [], 'iki@b.test': [] };
    sessions = [{ id: 's3', email: 'IKI@b.test' }];
    failConnect = new Set();
    const ok = (data: unknown) => Promise.resolve({ ok: true, status: 200, data });
    Object.assign(mailApi, {
      savedAccounts: () => (calls.push('accounts'), ok(accounts)),
      sessions: () => (calls.push('sessions'), ok(sessions)),
      connectSaved: (id: number) => {
        calls.push('connect ' + id);
        return failConnect.has(id) ? Promise.resolve({ ok: false, status: 502, error: 'yok' }) : ok({ id: 's' + id, email: accounts.find((a) => a.id === id)!.email });
      },
      messages: (sid: string, folder: string, page: number, size: number) => {
        calls.push(`messages ${sid} ${folder} ${page} ${size}`);
        const email = sid === 's2' ? 'dis@a.test' : 'iki@b.test';
        return ok({ messages: inbox[email] });
      },
    });
  });
  afterEach(() => {
    Object.assign(mailApi, saved);
    stopMailPolling();
  });
  const events = () => {
    const seen: unknown[] = [];
    window.addEventListener('mail:received', (e) => seen.push((e as CustomEvent).detail));
    return seen;
  };

  it('the first check is silent; then one message by name, two as "2 yeni mesaj"', async () => {
    const notes = useNotificationsStore();
    const seen = events();
    inbox['dis@a.test'] = [{ uniqueId: 'a', isRead: false }];
    await pollCycle();
    expect(notes.items).toHaveLength(0);
    // the managed mailbox is never polled; an open session is reused
    expect(calls).toEqual(['accounts', 'sessions', 'connect 2', 'messages s2 INBOX 1 20', 'messages s3 INBOX 1 20']);
    inbox['dis@a.test'] = [{ uniqueId: 'b', isRead: false, subject: '', from: { email: 'x@y.test' } }, { uniqueId: 'a', isRead: false }];
    inbox['iki@b.test'] = [{ uniqueId: 'c', isRead: false }, { uniqueId: 'd', isRead: false }, { uniqueId: 'e', isRead: true }];
    await pollCycle();
    expect(notes.items.map((n) => [n.title, n.message])).toEqual([
      ['iki@b.test', '2 yeni mesaj'],
      ['x@y.test', '(konu yok)'],
    ]);
    expect(seen).toEqual([{ address: 'dis@a.test' }, { address: 'iki@b.test' }]);
  });

  it('titles by name, then e-mail, then the account', async () => {
    const notes = useNotificationsStore();
    await pollCycle();
    inbox['dis@a.test'] = [{ uniqueId: 'n', isRead: false, subject: 'Merhaba', from: { name: 'Ali', email: 'a@x' } }];
    inbox['iki@b.test'] = [{ uniqueId: 'm', isRead: false, subject: 'S', from: {} }];
    await pollCycle();
    expect(notes.items.map((n) => n.title).sort()).toEqual(['Ali', 'iki@b.test']);
  });

  it('skips an account not due, records a failure, and runs one cycle at a time', async () => {
    failConnect.add(2);
    await pollCycle();
    expect(mailHealth['2'].fails).toBe(1);
    calls = [];
    await pollCycle();
    expect(calls).not.toContain('connect 2');
    calls = [];
    await Promise.all([pollCycle(), pollCycle()]);
    expect(calls.filter((c) => c === 'accounts')).toHaveLength(1);
  });

  it('an exception ends the cycle quietly', async () => {
    mailApi.sessions = () => Promise.reject(new Error('boom'));
    await expect(pollCycle()).resolves.toBeUndefined();
  });

  it('polls every 180 s while visible and forgets baselines when stopped', async () => {
    vi.useFakeTimers();
    try {
      startMailPolling();
      await vi.advanceTimersByTimeAsync(0);
      const n = calls.filter((c) => c === 'accounts').length;
      await vi.advanceTimersByTimeAsync(180_000);
      expect(calls.filter((c) => c === 'accounts').length).toBe(n + 1);
      stopMailPolling();
      await vi.advanceTimersByTimeAsync(360_000);
      expect(calls.filter((c) => c === 'accounts').length).toBe(n + 1);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('remote content of a mail', () => {
  it.each([
    ['<img src="https://t.test/p.gif">', true],
    ['<img src=//t.test/p.gif>', true],
    ['<table background="http://t.test/b.png">', true],
    ['<link rel="stylesheet" href="x.css">', true],
    ['<div style="background:url( \'https://t.test/b.png\')">', true],
    ['<style>@import "x.css";</style>', true],
    ['<a href="https://t.test">bağ</a><img src="cid:logo">', false],
    ['<p>https://t.test yazıda</p>', false],
  ])('%s', (html, remote) => {
    expect(hasRemoteContent(html)).toBe(remote);
  });

  it('the frame loads nothing from elsewhere until the message allows it', () => {
    const csp = (doc: string) => /<meta http-equiv="Content-Security-Policy" content="([^"]*)">/.exec(doc)?.[1] ?? '';
    const shut = csp(frameDoc('<p>x</p>'));
    expect(shut).toContain("default-src 'none'");
    expect(shut).toContain('img-src data: cid:;');
    expect(shut).not.toMatch(/https?:/);
    expect(csp(frameDoc('<p>x</p>', true))).toContain('img-src data: cid: http: https:');
    // the policy comes before the message
    expect(frameDoc('<p>x</p>').indexOf('Content-Security-Policy')).toBeLessThan(frameDoc('<p>x</p>').indexOf('<body>'));
  });
});

describe('mail texts', () => {
  it('sender list: managed first, de-duplicated without case, keyed sid: and acc:', () => {
    const list = senderList(
      [{ id: 'x1', email: 'dis@a.test' }, { id: 'x2', email: 'BEN@posta.test' }, { id: 'x3', email: '' }],
      [{ id: 1, email: 'ben@posta.test', isManaged: true }, { id: 2, email: 'DIS@a.test' }, { id: 3, email: 'uc@c.test' }],
      'ben@posta.test',
    );
    expect(list.map((s) => [s.key, s.address, s.managed])).toEqual([
      ['sid:x2', 'BEN@posta.test', true],
      ['sid:x1', 'dis@a.test', false],
      ['sid:x3', 'x3', false],
      ['acc:3', 'uc@c.test', false],
    ]);
  });

  it('quote block markup and escaping', () => {
    const q = quoteBlock({ uniqueId: 1, subject: '<b>"x"&', date: 'dün öğlen', from: { name: 'A', email: 'a@x.test' }, textBody: '1 < 2\nsatır' }, 'Önceki mesaj');
    expect(q).toBe(
      '<br><div style="border-left:2px solid #ccc;padding-left:12px;margin-top:8px">' +
        '<div style="font-size:12px;color:#666">---------- Önceki mesaj ----------<br>' +
        '<div style="margin-bottom:10px">Kimden: A &lt;a@x.test&gt;<br>Konu: &lt;b&gt;&quot;x&quot;&amp;<br>Tarih: dün öğlen</div></div>' +
        '<pre style="white-space:pre-wrap;font-family:inherit;margin:0">1 &lt; 2\nsatır</pre></div>',
    );
    expect(quoteBlock({ uniqueId: 1, htmlBody: '<p onclick="x">h</p>' }, 'İletilen mesaj')).toContain('<p onclick="x">h</p></div>');
    expect(quotedBody('a <b>\nb', '[Q]')).toBe('<div>a &lt;b&gt;<br>b</div>[Q]');
  });

  it.each([
    [replySubject('Re: x'), 'Re: Re: x', 'Yanıtla'],
    [forwardSubject('x'), 'Fwd: x', 'Yönlendir'],
    ['Merhaba', 'Merhaba', 'Yeni Mesaj'],
    ['re: küçük', 're: küçük', 'Yeni Mesaj'],
  ])('subject %j', (s, want, title) => {
    expect(s).toBe(want);
    expect(composeTitle(s)).toBe(title);
  });

  it('folder column: first folder of each kind, others in Turkish order', () => {
    const c = folderColumn([
      { name: 'Zeta' }, { name: 'Trash', isTrash: true }, { name: 'INBOX', isInbox: true }, { name: 'Çek' }, { name: 'Bin2', isTrash: true }, { name: 'Cam' },
    ]);
    expect(c.special.map((x) => [x.folder.name, x.label])).toEqual([['INBOX', 'Gelen Kutusu'], ['Trash', 'Çöp Kutusu']]);
    expect(c.other.map((x) => x.folder.name)).toEqual(['Cam', 'Çek', 'Zeta']);
  });

  it.each([
    ['under 24 h', 3 * 3600_000, /^\d\d:\d\d$/],
    ['under 7 days', 3 * 86_400_000, /^[A-ZÇŞĞÜÖİa-zçşğüöı]{2,4}$/],
    ['older', 30 * 86_400_000, /^\d\d [A-ZÇŞĞÜÖİa-zçşğüöı]+$/],
  ])('list date %s', (_n, age, re) => {
    const now = Date.parse('2026-12-15T12:00:00Z');
    expect(listDate(new Date(now - age).toISOString(), now)).toMatch(re);
  });

  it('quota, pages, expiry', () => {
    expect([quotaText(0), quotaText(undefined), quotaText(1536), quotaText(500)]).toEqual(['0 B', '0 B', '1.5 KB', '500 B']);
    expect([pageCount(0), pageCount(50), pageCount(51)]).toEqual([1, 1, 2]);
    expect([sessionExpired('Oturum süresi doldu'), sessionExpired('mail session closed'), sessionExpired('Bağlantı hatası'), sessionExpired(undefined)]).toEqual([true, true, false, false]);
  });
});
