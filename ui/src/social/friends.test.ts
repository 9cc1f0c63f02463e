import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chatApi, friendsApi } from './api';
import { useFriendsStore, type ChatMessage } from './friends';

// A recording stub of both facades: every call is logged as "name args" and
// answered from `answers` (a value or a function of the arguments).
let calls: string[] = [];
let answers: Record<string, unknown> = {};
const originals = { ...friendsApi, ...chatApi };
function stub(obj: Record<string, unknown>, prefix: string) {
  for (const k of Object.keys(obj)) {
    obj[k] = (...args: unknown[]) => {
      calls.push(`${prefix}.${k}${args.length ? ' ' + JSON.stringify(args) : ''}`);
      const a = answers[`${prefix}.${k}`];
      const v = typeof a === 'function' ? (a as (...x: unknown[]) => unknown)(...args) : a;
      return Promise.resolve(v ?? { ok: true, status: 200, data: {} });
    };
  }
}
const ok = (data: unknown) => ({ ok: true, status: 200, data });
const failed = (error = 'Hayır') => ({ ok: false, status: 400, error });
const msg = (id: number, extra: Partial<ChatMessage> = {}): ChatMessage => ({
  id, senderId: 2, receiverId: 1, senderUsername: 'bora', isMine: false, isRead: false, messageType: 'text', content: 'm' + id,
  createdAt: new Date(id * 1000).toISOString(), ...extra,
});

beforeEach(() => {
  setActivePinia(createPinia());
  calls = [];
  answers = {};
  stub(friendsApi as never, 'friends');
  stub(chatApi as never, 'chat');
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-12-15T09:00:00Z'));
});
afterEach(() => {
  vi.useRealTimers();
  Object.assign(friendsApi, Object.fromEntries(Object.keys(friendsApi).map((k) => [k, (originals as never)[k]])));
  Object.assign(chatApi, Object.fromEntries(Object.keys(chatApi).map((k) => [k, (originals as never)[k]])));
});

const FOUR = ['friends.list', 'friends.incoming', 'friends.outgoing', 'chat.conversations'];

describe('friends store', () => {
  it('loads at most every 15 s unless forced; a failed list keeps the old one', async () => {
    const s = useFriendsStore();
    answers['friends.list'] = ok({ friends: [{ id: 1, friendId: 2, username: 'bora' }] });
    await s.loadAll();
    await s.loadAll();
    expect(calls.sort()).toEqual([...FOUR].sort());
    vi.advanceTimersByTime(14_999);
    await s.loadAll();
    expect(calls).toHaveLength(4);
    answers['friends.list'] = failed();
    await s.loadAll(true);
    expect(calls).toHaveLength(8);
    expect(s.friends.map((f) => f.username)).toEqual(['bora']);
    vi.advanceTimersByTime(15_000);
    await s.loadAll();
    expect(calls).toHaveLength(12);
  });

  it('drops the answer of a search overtaken by a newer one', async () => {
    const s = useFriendsStore();
    let release: (v: unknown) => void = () => {};
    answers['friends.search'] = (q: string) =>
      q === 'al' ? new Promise((r) => (release = r)) : ok({ users: [{ id: 9, username: 'alper', friendshipStatus: 'none' }] });
    const first = s.search(' al ');
    await s.search('alp');
    release(ok({ users: [{ id: 8, username: 'ali', friendshipStatus: 'none' }] }));
    await first;
    expect(s.searchResults.map((u) => u.username)).toEqual(['alper']);
    expect(calls).toEqual(['friends.search ["al"]', 'friends.search ["alp"]']);
    await s.search(' a ');
    expect(s.searchResults).toEqual([]);
    expect(calls).toHaveLength(2);
  });

  it('request changes update the found users and lists', async () => {
    const s = useFriendsStore();
    s.searchResults = [
      { id: 5, username: 'cem', friendshipStatus: 'none' },
      { id: 6, username: 'can', friendshipStatus: 'pending_received', requestId: 40 },
    ];
    answers['friends.sendRequest'] = ok({ requestId: 77 });
    expect(await s.sendRequest(5)).toBeNull();
    expect(s.searchResults[0]).toMatchObject({ friendshipStatus: 'pending_sent', requestId: 77 });
    expect(calls.slice(-2).sort()).toEqual(['friends.incoming', 'friends.outgoing']);

    s.outgoing = [{ id: 77, receiverUsername: 'cem' }];
    expect(await s.cancel(77)).toBeNull();
    expect(s.searchResults[0]).toMatchObject({ friendshipStatus: 'none', requestId: null });
    expect(s.outgoing).toEqual([]);

    s.incoming = [{ id: 40, senderId: 6, senderUsername: 'can' }];
    calls = [];
    expect(await s.accept(40)).toBeNull();
    expect(s.incoming).toEqual([]);
    expect(calls.sort()).toEqual(['chat.conversations', 'friends.accept [40]', 'friends.list']);

    answers['friends.reject'] = failed('');
    s.incoming = [{ id: 41, senderId: 7, senderUsername: 'efe' }];
    expect(await s.reject(41)).toBe('Reddedilemedi');
    expect(s.incoming).toHaveLength(1);
    answers['friends.remove'] = failed('Sunucu hayır dedi');
    expect(await s.remove(6)).toBe('Sunucu hayır dedi');
  });

  it('removing the open chat closes it; open loads only a never-loaded thread', async () => {
    const s = useFriendsStore();
    s.friends = [{ id: 1, friendId: 2, username: 'bora' }];
    answers['chat.messages'] = ok({ messages: [msg(3), msg(1), msg(2)] });
    await s.open(2);
    expect(s.activeMessages.map((m) => m.id)).toEqual([1, 2, 3]);
    expect(s.hasMore[2]).toBe(false);
    expect(s.panelOpen).toBe(true);
    await s.open(2);
    expect(calls.filter((c) => c.startsWith('chat.messages'))).toEqual(['chat.messages [2,50]']);
    expect(calls.filter((c) => c.startsWith('chat.markRead'))).toHaveLength(2);
    await s.remove(2);
    expect(s.activeFriendId).toBeNull();
    expect(s.friends).toEqual([]);
  });

  it('pages older messages by 50 before the oldest id', async () => {
    const s = useFriendsStore();
    const page = (from: number) => Array.from({ length: 50 }, (_, i) => msg(from + i));
    answers['chat.messages'] = (_f: number, _l: number, before?: number) => ok({ messages: before ? page(1).reverse() : page(51).reverse() });
    await s.loadMessages(2);
    expect(s.hasMore[2]).toBe(true);
    await s.loadOlder(2);
    expect(calls.at(-1)).toBe('chat.messages [2,50,51]');
    expect(s.messages[2].map((m) => m.id)).toEqual(Array.from({ length: 100 }, (_, i) => i + 1));
    answers['chat.messages'] = ok({ messages: [] });
    await s.loadOlder(2);
    expect(s.hasMore[2]).toBe(false);
    await s.loadOlder(2);
    expect(calls.filter((c) => c.startsWith('chat.messages'))).toHaveLength(3);
  });

  it('shows a message once from send and from the hub, and moves or creates its conversation', async () => {
    const s = useFriendsStore();
    s.friends = [{ id: 1, friendId: 3, username: 'ceren', isOnline: true, avatarFileId: 'av' }];
    s.conversations = [
      { friendId: 4, friendUsername: 'deniz', unreadCount: 0 },
      { friendId: 3, friendUsername: 'ceren', unreadCount: 0 },
    ];
    const mine = msg(10, { senderId: 1, receiverId: 3, isMine: true });
    answers['chat.send'] = ok({ message: mine });
    expect(await s.send(3, 'selam')).toBeNull();
    expect(s.onMessage(mine)).toBe(false);
    expect(s.messages[3].map((m) => m.id)).toEqual([10]);
    expect(s.conversations.map((c) => c.friendId)).toEqual([3, 4]);
    expect(s.conversations[0].lastMessage?.id).toBe(10);

    // a friend with no conversation yet: built from the friend list
    s.friends.push({ id: 2, friendId: 5, username: 'ece', isOnline: true, badge: 'gold' });
    s.onMessage(msg(11, { senderId: 5, senderUsername: 'ece' }));
    expect(s.conversations[0]).toMatchObject({ friendId: 5, friendUsername: 'ece', isOnline: true, friendBadge: 'gold', unreadCount: 1 });
    // a stranger: from the message itself
    s.onMessage(msg(12, { senderId: 6, senderUsername: 'fikret' }));
    expect(s.conversations[0]).toMatchObject({ friendId: 6, friendUsername: 'fikret', isOnline: false, unreadCount: 1 });
    answers['chat.send'] = ok({});
    expect(await s.send(3, 'x')).toBe('Gönderilemedi');
  });

  it.each([
    ['panel open, active chat, from the peer', true, 2, false, { read: 1, unread: 0, notify: false }],
    ['panel closed, active chat, from the peer', false, 2, false, { read: 0, unread: 1, notify: true }],
    ['panel open, another chat, from the peer', true, 9, false, { read: 0, unread: 1, notify: true }],
    ['panel open, active chat, own message', true, 2, true, { read: 0, unread: 0, notify: false }],
    ['panel closed, own message', false, null, true, { read: 0, unread: 0, notify: false }],
  ])('onMessage: %s', (_n, panelOpen, active, own, want) => {
    const s = useFriendsStore();
    s.conversations = [{ friendId: 2, friendUsername: 'bora', unreadCount: 0 }];
    s.panelOpen = panelOpen;
    s.activeFriendId = active;
    const m = own ? msg(5, { senderId: 1, receiverId: 2, isMine: true }) : msg(5);
    expect(s.onMessage(m)).toBe(want.notify);
    expect(calls.filter((c) => c === 'chat.markRead [2]')).toHaveLength(want.read);
    expect(s.conversations[0].unreadCount).toBe(want.unread);
    expect(s.messages[2].map((x) => x.id)).toEqual([5]);
    expect(s.badge).toBe(want.unread);
  });

  it('onRead marks only own unread messages', () => {
    const s = useFriendsStore();
    s.messages = { 2: [msg(1), msg(2, { isMine: true, senderId: 1, receiverId: 2 }), msg(3, { isMine: true, senderId: 1, receiverId: 2, isRead: true })] };
    s.onRead(2);
    expect(s.messages[2].map((m) => m.isRead)).toEqual([false, true, true]);
  });

  it('typing: one mark per 2500 ms for the whole store; a shown mark lasts 3 s after the newest', () => {
    const s = useFriendsStore();
    s.sendTyping(2);
    vi.advanceTimersByTime(2499);
    s.sendTyping(3);
    expect(calls).toEqual(['chat.typing [2]']);
    vi.advanceTimersByTime(1);
    s.sendTyping(3);
    expect(calls).toEqual(['chat.typing [2]', 'chat.typing [3]']);

    s.onTyping(7);
    vi.advanceTimersByTime(2950);
    s.onTyping(7);
    vi.advanceTimersByTime(50);
    expect(s.isTyping(7)).toBe(true);
    vi.advanceTimersByTime(2949);
    expect(s.isTyping(7)).toBe(true);
    vi.advanceTimersByTime(1);
    expect(s.isTyping(7)).toBe(false);
    expect(s.typing[7]).toBeUndefined();
  });

  it('caches file addresses and caches nothing for a failed fetch', async () => {
    const s = useFriendsStore();
    answers['chat.fileBlob'] = (id: string) => (id === 'bad' ? { ok: false, status: 404 } : { ok: true, status: 200, blob: new Blob(['x']) });
    const a = await s.fileUrl('f1');
    expect(a).toMatch(/^blob:/);
    expect(await s.fileUrl('f1')).toBe(a);
    expect(await s.fileUrl('bad')).toBe('');
    expect(await s.fileUrl('bad')).toBe('');
    expect(calls).toEqual(['chat.fileBlob ["f1"]', 'chat.fileBlob ["bad"]', 'chat.fileBlob ["bad"]']);
  });

  it('hub requests, acceptance, removal and reset', () => {
    const s = useFriendsStore();
    s.onFriendRequest({ id: 1, senderId: 4, senderUsername: 'a' });
    s.onFriendRequest({ id: 2, senderId: 5, senderUsername: 'b' });
    s.onFriendRequest({ id: 1, senderId: 4, senderUsername: 'a' });
    expect(s.incoming.map((r) => r.id)).toEqual([2, 1]);
    expect(s.badge).toBe(2);
    s.onFriendAccepted();
    expect([...calls].sort()).toEqual([...FOUR].sort());
    s.friends = [{ id: 1, friendId: 4, username: 'a' }];
    s.conversations = [{ friendId: 4, friendUsername: 'a', unreadCount: 3 }];
    s.activeFriendId = 4;
    s.onFriendRemoved(4);
    expect([s.friends, s.conversations, s.activeFriendId]).toEqual([[], [], null]);
    s.messages = { 4: [msg(1)] };
    s.reset();
    expect([s.incoming, s.messages, s.badge]).toEqual([[], {}, 0]);
  });

  it('activeFriend falls back to the conversation', () => {
    const s = useFriendsStore();
    s.conversations = [{ friendId: 8, friendUsername: 'gül', friendBadge: 'gold', isOnline: true, unreadCount: 2 }];
    s.activeFriendId = 8;
    expect(s.activeFriend).toStrictEqual({ id: 0, friendId: 8, username: 'gül', avatarFileId: undefined, badge: 'gold', isOnline: true, unreadCount: 2 });
  });
});
