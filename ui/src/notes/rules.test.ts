import { describe, expect, it } from 'vitest';
import {
  allTags, checklistItem, contentPlan, insertChecklist, noteMarkdown, notesExport, reminderBody, reminderRefusal, shownNotes, tagsOf,
  toggleLine, type Note,
} from './rules';

const note = (id: number, extra: Partial<Note> = {}): Note => ({
  id, title: 't' + id, content: '', color: '#1a1a2e', isPinned: false, folderId: null,
  createdAt: '2026-01-01T00:00:00Z', updatedAt: `2026-01-0${id}T00:00:00Z`, ...extra,
});

describe('tags', () => {
  it.each([
    ['#Ev ve #ev', ['ev']],
    ['#çalış_1 bugün', ['çalış_1']],
    ['a#b', ['b']],
    ['#', []],
    ['#İş ve #iş', ['iş']],
    ['#b #a #b', ['b', 'a']],
    ['', []],
    ['[ENC:v1]#gizli', []],
  ])('%j', (content, want) => {
    expect(tagsOf(content)).toEqual(want);
  });
});

describe('checklists', () => {
  it.each([
    ['-[ ]', { done: false, text: '' }],
    ['  - [x] süt', { done: true, text: 'süt' }],
    ['- [X] y', { done: true, text: 'y' }],
    [' - [ x]', null],
    ['* [ ] a', null],
  ])('parses %j', (line, want) => {
    expect(checklistItem(line)).toEqual(want);
  });
  it.each([
    ['-[ ] a', '- [x] a'],
    ['  - [X]  b', '  - [ ]  b'],
    ['\t-[  ]c', '\t- [x]c'],
    ['düz satır', 'düz satır'],
  ])('toggles %j', (line, want) => {
    expect(toggleLine(line)).toBe(want);
  });
  it.each([
    ['after a line break', 'a\n', { start: 2, end: 2 }, 'a\n- [ ] ', 8],
    ['mid-line gets a break', 'ab', { start: 1, end: 1 }, 'a\n- [ ] b', 8],
    ['at the start', 'x', { start: 0, end: 0 }, '- [ ] x', 6],
    ['replacing a selection', 'a\nSİL\nb', { start: 2, end: 5 }, 'a\n- [ ] \nb', 8],
    ['no field: appended after a break', 'a', null, 'a\n- [ ] ', 8],
    ['no field, empty content', '', null, '- [ ] ', 6],
  ])('checklist button: %s', (_n, content, sel, want, cursor) => {
    expect(insertChecklist(content, sel)).toStrictEqual({ content: want, cursor });
  });
});

describe('shown list', () => {
  const list = [
    note(1, { title: 'dağ', content: '#ev yürüyüş', color: '#d63031' }),
    note(2, { title: 'çay', content: '[ENC:v1]AAAA', color: '#00b894', isPinned: true }),
    note(3, { title: 'cam', content: 'Çay demle', color: '#6c5ce7' }),
  ];
  const by = (o: Partial<Parameters<typeof shownNotes>[1]>) => {
    const r = shownNotes(list, { tag: null, search: '', sortBy: 'date', asc: false, ...o });
    return { pinned: r.pinned.map((n) => n.title), others: r.others.map((n) => n.title) };
  };
  it.each([
    ['date, newest first', {}, { pinned: ['çay'], others: ['cam', 'dağ'] }],
    ['date ascending', { asc: true }, { pinned: ['çay'], others: ['dağ', 'cam'] }],
    ['title in Turkish order', { sortBy: 'title' as const, asc: true }, { pinned: ['çay'], others: ['cam', 'dağ'] }],
    ['title descending', { sortBy: 'title' as const }, { pinned: ['çay'], others: ['dağ', 'cam'] }],
    ['colour', { sortBy: 'color' as const, asc: true }, { pinned: ['çay'], others: ['cam', 'dağ'] }],
    ['search in plain contents', { search: ' ÇAY ' }, { pinned: ['çay'], others: ['cam'] }],
    ['encrypted found by title only', { search: 'aaaa' }, { pinned: [], others: [] }],
    ['tag', { tag: 'ev' }, { pinned: [], others: ['dağ'] }],
  ])('%s', (_n, o, want) => {
    expect(by(o)).toStrictEqual(want);
  });
  it('collates "ılık" and "Ilık" equal, cam < çay < dağ', () => {
    const r = shownNotes([note(1, { title: 'dağ' }), note(2, { title: 'çay' }), note(3, { title: 'cam' })], { tag: null, search: '', sortBy: 'title', asc: true });
    expect(r.others.map((n) => n.title)).toEqual(['cam', 'çay', 'dağ']);
    expect(new Intl.Collator('tr', { sensitivity: 'base' }).compare('ılık', 'Ilık')).toBe(0);
  });
  it('the tag bar is over the given notes only', () => {
    expect(allTags([note(1, { content: '#b #a' }), note(2, { content: '#a #c' })])).toEqual(['a', 'b', 'c']);
  });
});

describe('saving', () => {
  const f = (o: Partial<{ title: string; content: string; color: string; passphrase: string }>) => ({ title: '', content: '', color: '#1a1a2e', passphrase: '', ...o });
  const STORED = '[ENC:v1]c2VjcmV0';
  it.each([
    ['empty title and content', f({}), null, { error: 'Başlık veya içerik gerekli' }],
    ['title only', f({ title: 'x' }), null, { plain: '' }],
    ['encrypted, content left empty, no passphrase: kept', f({ title: 'yeni' }), STORED, { keep: STORED }],
    ['the same with an empty title', f({}), STORED, { keep: STORED }],
    ['the same with a passphrase typed: still kept', f({ passphrase: 'p' }), STORED, { keep: STORED }],
    ['new content with a passphrase', f({ content: 'yeni', passphrase: 'p' }), STORED, { encrypt: 'yeni' }],
    ['new content without a passphrase', f({ content: 'düz' }), STORED, { plain: 'düz' }],
    ['plain note emptied', f({ title: 'a' }), 'eski', { plain: '' }],
  ])('%s', (_n, fields, stored, want) => {
    expect(contentPlan(fields, stored)).toStrictEqual(want);
  });
});

describe('reminders', () => {
  const form = (o: object) => ({ type: 'once', channel: 'email' as const, message: '', date: '', time: '', interval: 30, max: 5, ...o });
  it('keeps the key order and converts local time to UTC', () => {
    const body = reminderBody(form({ date: '2026-12-16', time: '01:30' }), 'Not');
    expect(Object.keys(body)).toEqual(['reminderType', 'channel', 'message', 'remindAt', 'intervalMinutes', 'maxReminders']);
    expect(body).toStrictEqual({ reminderType: 'once', channel: 'email', message: 'Not', remindAt: '2026-12-15T22:30:00.000Z', intervalMinutes: null, maxReminders: null });
  });
  it.each([
    ['on_visit needs no date', form({ type: 'on_visit' }), null, { remindAt: null, intervalMinutes: null }],
    ['hourly needs a date and sends no interval', form({ type: 'hourly' }), 'Tarih ve saat gerekli', { intervalMinutes: null }],
    ['until_ack sends interval and maximum', form({ type: 'until_ack', date: '2026-12-16', time: '10:00', interval: 15, max: 9 }), null, { intervalMinutes: 15, maxReminders: 9 }],
    ['continuous sends the interval', form({ type: 'continuous' }), null, { intervalMinutes: 30, maxReminders: null }],
    ['telegram while not linked', form({ type: 'on_leave', channel: 'telegram' }), 'Önce Telegram bağla', {}],
  ])('%s', (_n, fm, refusal, part) => {
    expect(reminderRefusal(fm, false)).toBe(refusal);
    expect(reminderBody(fm, '')).toMatchObject(part);
  });
  it('message falls back to the title, then "Hatırlatıcı"', () => {
    expect(reminderBody(form({ message: 'm' }), 'T').message).toBe('m');
    expect(reminderBody(form({}), 'T').message).toBe('T');
    expect(reminderBody(form({}), '').message).toBe('Hatırlatıcı');
  });
});

describe('exports', () => {
  it('one note as Markdown, encrypted content hidden', () => {
    expect(noteMarkdown({ title: 'Alış', content: '- [ ] süt' })).toStrictEqual({ name: 'Alış.md', text: '# Alış\n\n- [ ] süt' });
    expect(noteMarkdown({ title: '', content: '[ENC:v1]AA' })).toStrictEqual({ name: 'not.md', text: '# Başlıksız\n\n*(şifreli içerik)*' });
  });
  it('all notes as JSON with a UTC date in the name', () => {
    const at = new Date('2026-12-15T22:30:00Z');
    const out = notesExport([note(1, { content: '[ENC:v1]AA', isPinned: true })], at);
    expect(out.name).toBe('notlar-2026-12-15.json');
    expect(out.text).toBe(JSON.stringify(JSON.parse(out.text), null, 2));
    const doc = JSON.parse(out.text);
    expect(Object.keys(doc)).toEqual(['exportedAt', 'noteCount', 'notes']);
    expect(Object.keys(doc.notes[0])).toEqual(['title', 'content', 'color', 'isPinned', 'createdAt', 'updatedAt']);
    expect(doc).toMatchObject({ exportedAt: '2026-12-15T22:30:00.000Z', noteCount: 1, notes: [{ content: '[ENC:v1]AA' }] });
  });
});
