import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SUPPORT_EMAIL } from '../config';
import { ageLabel } from './notificationKinds';
import { fakeShell, noShell } from '../test/shell';
import { MAX_LOCAL_LIST, mapStored, rememberMailMessage, showDesktopNotification, useNotificationsStore } from './notifications';

beforeEach(() => {
  setActivePinia(createPinia());
});
afterEach(() => {
  vi.useRealTimers();
  noShell();
});

const local = (title = 't') => ({ kind: 'info' as const, title, message: 'm', source: 'chat' });

describe('expect', () => {
  it.each([
    ['stored one 400 ms before suppresses the local one', -400, 0],
    ['stored one 600 ms before does not', -600, 1],
    ['stored one during the wait suppresses it', 1500, 0],
    ['none arriving shows it after 3 s', null, 1],
  ])('%s', (_n, offset, count) => {
    vi.useFakeTimers();
    vi.setSystemTime(100_000);
    const s = useNotificationsStore();
    if (offset !== null && offset < 0) {
      vi.setSystemTime(100_000 + offset);
      s.addServer({ id: 1, type: 'chat_message', title: 'x', message: 'y' }, { os: false });
      vi.setSystemTime(100_000);
    }
    s.expect('chat_message', local('local'));
    if (offset !== null && offset > 0) {
      vi.advanceTimersByTime(offset);
      s.addServer({ id: 2, type: 'chat_message', title: 'x', message: 'y' }, { os: false });
    }
    vi.advanceTimersByTime(2999 - (offset !== null && offset > 0 ? offset : 0));
    expect(s.items.filter((i) => i.title === 'local').length).toBe(0);
    vi.advanceTimersByTime(1);
    expect(s.items.filter((i) => i.title === 'local').length).toBe(count);
  });
});

describe('list and toasts', () => {
  it('add caps the list at 300; addServer may grow it past', () => {
    vi.useFakeTimers();
    const s = useNotificationsStore();
    for (let i = 0; i < MAX_LOCAL_LIST + 5; i++) {
      vi.setSystemTime(1_000_000 + i);
      s.add(local('n' + i));
    }
    expect(s.items.length).toBe(300);
    expect(s.items[s.items.length - 1].title).toBe('n5');
    s.addServer({ id: 9, type: 'reminder', createdAt: '2000-01-01T00:00:00Z' }, { os: false });
    expect(s.items.length).toBe(301);
  });

  it('at most 3 toasts for 5 s each; a duplicate stored push is toasted again but not counted', () => {
    vi.useFakeTimers();
    const s = useNotificationsStore();
    const a = s.addServer({ id: 1, type: 'file_share', title: 'A' }, { os: false });
    s.add(local('b'));
    s.add(local('c'));
    s.add(local('d'));
    expect(s.toasts.map((t) => t.title)).toEqual(['d', 'c', 'b']);
    expect([s.serverUnread, s.unread]).toEqual([1, 4]);
    s.addServer({ id: 1, type: 'file_share', title: 'A' }, { os: false });
    expect([s.items.length, s.serverUnread, s.toasts[0].id]).toEqual([4, 1, a.id]);
    vi.advanceTimersByTime(5000);
    expect(s.toasts).toEqual([]);
  });

  it('marking a local item read lowers unread without a request', () => {
    const s = useNotificationsStore();
    const i = s.add(local());
    s.markRead(i.id);
    expect(s.unread).toBe(0);
  });
});

describe('mapping stored notifications', () => {
  it.each([
    ['known type with its default title and path', { id: 5, type: 'file_share', createdAt: '2026-01-01T10:00:00Z' },
      { id: 's5', kind: 'info', title: 'Yeni paylaşım', source: 'share', path: '/storage/shared', read: false, at: Date.parse('2026-01-01T10:00:00Z') }],
    ['unknown type falls back', { id: 6, type: 'warning', title: '', readAt: '2026-01-01T00:00:00Z' },
      { kind: 'warning', title: 'Bildirim', source: 'system', path: null, read: true }],
    ['abuse takedown opens the files page and names the mailbox once', { id: 7, type: 'abuse_takedown', message: 'Dosya kaldırıldı.' },
      { path: '/storage/files', message: 'Dosya kaldırıldı. İtiraz için: ' + SUPPORT_EMAIL, kind: 'error' }],
    ['abuse takedown already naming it', { id: 8, type: 'abuse_takedown', message: 'Yaz: ' + SUPPORT_EMAIL },
      { message: 'Yaz: ' + SUPPORT_EMAIL }],
    ['mail without a remembered message', { id: 9, type: 'mail_received', title: 'Ali', message: 'Selam & merhaba' },
      { path: '/server/mail?box=quorin&s=Selam%20%26%20merhaba' }],
  ])('%s', (_n, n, want) => {
    const item = mapStored(n);
    for (const [k, v] of Object.entries(want)) expect((item as any)[k]).toStrictEqual(v);
  });

  it('mail with a remembered message opens it; the memo keeps 100 entries', () => {
    rememberMailMessage('Ali', 'Konu', 'm/1');
    expect(mapStored({ id: 1, type: 'mail_received', title: 'Ali', message: 'Konu' }).path).toBe('/server/mail?box=quorin&msg=m%2F1&s=Konu');
    for (let i = 0; i < 100; i++) rememberMailMessage('x' + i, 'y', 'id' + i);
    expect(mapStored({ id: 1, type: 'mail_received', title: 'Ali', message: 'Konu' }).path).toBe('/server/mail?box=quorin&s=Konu');
    expect(mapStored({ id: 1, type: 'mail_received', title: 'x99', message: 'y' }).path).toContain('msg=id99');
  });

  it.each([
    [59, 'şimdi'], [61, '1 dk'], [3599, '59 dk'], [3600, '1 sa'], [86399, '23 sa'],
  ])('age at %i s', (s, want) => expect(ageLabel(0, s * 1000)).toBe(want));
  it('age at a day is the day and month', () => expect(ageLabel(Date.parse('2026-03-04T12:00:00'), Date.parse('2026-03-05T12:00:00'))).toMatch(/^04\D03$/));
});

describe('desktop notifications', () => {
  function shell(window: { visible: boolean; focused: boolean; minimized: boolean }, granted: boolean) {
    const sent: unknown[] = [];
    fakeShell({
      'plugin:window|is_visible': window.visible,
      'plugin:window|is_focused': window.focused,
      'plugin:window|is_minimized': window.minimized,
      'plugin:notification|is_permission_granted': granted,
      'plugin:notification|notify': (args) => {
        sent.push(args.options);
        return null;
      },
    });
    return { sent };
  }

  it.each([
    ['in view: nothing', { visible: true, focused: true, minimized: false }, 0],
    ['hidden', { visible: false, focused: false, minimized: false }, 1],
    ['unfocused', { visible: true, focused: false, minimized: false }, 1],
    ['minimised', { visible: true, focused: true, minimized: true }, 1],
  ])('%s', async (_n, w, count) => {
    const { sent } = shell(w, true);
    await showDesktopNotification('Başlık', 'x'.repeat(250));
    expect(sent.length).toBe(count);
    if (count) expect(sent[0]).toEqual({ title: 'Başlık', body: 'x'.repeat(197) + '…' });
  });
});
