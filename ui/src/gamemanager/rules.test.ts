import { describe, expect, it } from 'vitest';
import { gameManagerApi, permissionKeys } from './api';
import { permissionSections, type Project } from './store';
import {
  addEntry, answerText, columnOn, displayMessage, editMessage, filterItems, generalChanged, generalForm, keyMask, maintenanceBody, maintenanceForm,
  memberPermissions, messageBody, newMember, newMessage, newRow, proposedPlatform, queryProjectId, sample, sectionsText, setCell, setColumn, setView,
  testerUrl, toggleChip, versionRows, visibleTabs, withEntry, withoutEntry, type MessageItem,
} from './rules';

const proj = (extra: Partial<Project> = {}): Project => ({ id: 7, name: 'Uzay', isActive: true, languages: ['en', 'tr'], platforms: ['android', 'ios', 'web'], ...extra });

describe('frame', () => {
  it('tabs by permission with their badges', () => {
    const p = proj({ isActive: false, canViewVersions: true, canViewWarnings: true, canUseApiTester: false });
    const tabs = visibleTabs(p, { versions: 2, errors: 5, activeWarnings: 0, members: 1, maintenanceOn: true });
    expect(tabs.map((t) => [t.id, t.badge])).toEqual([['general', 'PASİF'], ['versions', '2'], ['warnings', null], ['members', '1']]);
  });
  it.each([
    ['5', 5], ['0', null], ['', null], ['abc', null], [undefined, null], [['9', '3'], 9], ['-2', -2],
  ])('query p %j', (q, want) => {
    expect(queryProjectId(q)).toBe(want);
  });
});

describe('general tab', () => {
  it('counts trimmed fields and absent description and domain as empty', () => {
    const p = proj({ description: undefined, domain: null });
    const f = generalForm(p);
    expect(f).toEqual({ name: 'Uzay', description: '', domain: '', isActive: true });
    expect(generalChanged({ ...f, name: ' Uzay ', description: '  ', domain: ' ' }, p)).toBe(false);
    expect(generalChanged({ ...f, domain: 'a.b' }, p)).toBe(true);
    expect(generalChanged({ ...f, isActive: false }, p)).toBe(true);
  });
  it.each([
    ['12345678', '••••'],
    ['123456789', '1234•6789'],
    ['abcdefghijkl', 'abcd••••ijkl'],
    ['x'.repeat(18) + 'ABCD' + 'y'.repeat(14) + 'WXYZ', 'xxxx' + '•'.repeat(24) + 'WXYZ'],
  ])('key mask of %s', (key, want) => {
    expect(keyMask(key)).toBe(want);
  });
});

describe('languages and platforms', () => {
  it.each([
    [['tr'], 'IT ', ['tr', 'it']],
    [['tr', 'it'], 'it', null],
    [['tr'], '   ', null],
    [['android'], 'x'.repeat(17), null],
  ])('%j + %j', (list, typed, want) => {
    expect(addEntry(list, typed)).toEqual(want);
  });
});

describe('members', () => {
  const api = permissionSections.find((s) => s.label === 'Bakım modu')!;
  it('a new member has the six view keys on and nothing else', () => {
    const m = newMember();
    expect(permissionKeys.filter((k) => m[k])).toEqual(permissionSections.map((s) => s.view));
    expect(sectionsText(m)).toBe('6/6 bölüm');
    expect(sectionsText({ ...m, canViewErrors: false, canUseApiTester: true })).toBe('5/6 bölüm · API test');
  });
  it('view off switches its row off; edit stays off without view', () => {
    const m = newMember();
    const versions = permissionSections[0];
    setCell(m, versions, 'canEditVersions', true);
    setCell(m, versions, 'canAddVersions', true);
    setView(m, versions, false);
    expect([m.canViewVersions, m.canEditVersions, m.canAddVersions]).toEqual([false, false, false]);
    setCell(m, versions, 'canEditVersions', true);
    expect(m.canEditVersions).toBe(false);
    setCell(m, api, 'canEditMaintenance', true);
    expect(m.canEditMaintenance).toBe(true);
  });
  it('column heads', () => {
    const m = newMember();
    setView(m, permissionSections[1], false);
    setColumn(m, 'edit', true);
    expect(permissionSections.map((s) => m[s.edit])).toEqual([true, false, true, true, true, true]);
    setColumn(m, 'add', true);
    expect([m.canAddVersions, m.canAddErrors, m.canAddWarnings]).toEqual([true, false, true]);
    expect(columnOn(m, 'view')).toBe(false);
    setColumn(m, 'view', true);
    expect(columnOn(m, 'view')).toBe(true);
    setColumn(m, 'view', false);
    expect(permissionKeys.filter((k) => m[k])).toEqual([]);
    m.canUseApiTester = true;
    expect(Object.entries(memberPermissions(m)).filter(([, v]) => v).map(([k]) => k)).toEqual(['canUseApiTester']);
  });
  it('member bodies carry every key in order', async () => {
    const seen: unknown[] = [];
    const { apiClient } = await import('../session/api');
    const saved = apiClient.post;
    (apiClient as { post: unknown }).post = (path: string, body: unknown) => (seen.push([path, body]), Promise.resolve({ ok: true, status: 200 }));
    try {
      await gameManagerApi.addMember(7, 3, 'admin', { canViewErrors: true });
    } finally {
      (apiClient as { post: unknown }).post = saved;
    }
    const [path, body] = seen[0] as [string, Record<string, unknown>];
    expect(path).toBe('/gamemanager/projects/7/members');
    expect(Object.keys(body)).toEqual(['userId', 'role', ...permissionKeys]);
    expect(body.canViewErrors).toBe(true);
    expect(body.canEditErrors).toBe(false);
  });
});

describe('message editors', () => {
  it.each([
    ['Tümü then a chip', null, 'ios', ['android', 'web']],
    ['choosing the last missing one', ['android', 'web'], 'ios', null],
    ['deselecting the only one', ['web'], 'web', []],
    ['adding to a list', ['web'], 'android', ['web', 'android']],
  ])('platform chips: %s', (_n, list, chip, want) => {
    expect(toggleChip(list, chip, ['android', 'ios', 'web'])).toEqual(want);
  });
  it('every chip chosen one after another becomes null', () => {
    let list: string[] | null = [];
    for (const x of ['android', 'ios', 'web']) list = toggleChip(list, x, ['android', 'ios', 'web']);
    expect(list).toBeNull();
  });
  it('message maps are new every time, and the last language stays', () => {
    const given = Object.freeze({ en: Object.freeze({ title: 'A', description: 'a' }), tr: Object.freeze({ title: 'B', description: 'b' }) });
    const changed = withEntry(given, 'tr', { title: 'C' });
    expect(changed).toEqual({ en: given.en, tr: { title: 'C', description: 'b' } });
    expect(withEntry({}, 'de')).toEqual({ de: { title: '', description: '' } });
    expect(withoutEntry(given, 'en', ['tr'])).toEqual({ map: { tr: given.tr }, current: 'tr' });
    expect(withoutEntry({ tr: given.tr }, 'tr', ['tr'])).toBeNull();
    expect(given).toEqual({ en: { title: 'A', description: 'a' }, tr: { title: 'B', description: 'b' } });
  });
  it('display message: default language, then the project first, then the first entry', () => {
    const p = proj();
    const m = { tr: { title: 'TR', description: '' }, de: { title: 'DE', description: '' } };
    expect(displayMessage({ id: 1, isActive: true, messages: m, defaultLanguage: 'de' }, p)?.title).toBe('DE');
    expect(displayMessage({ id: 1, isActive: true, messages: m, defaultLanguage: 'fr' }, proj({ languages: ['tr'] }))?.title).toBe('TR');
    expect(displayMessage({ id: 1, isActive: true, messages: { de: m.de }, defaultLanguage: null }, p)?.title).toBe('DE');
    expect(displayMessage({ id: 1, isActive: true, messages: {} }, p)).toBeNull();
  });
  it('search over keys and every message title, in lower case', () => {
    const items: MessageItem[] = [
      { id: 1, code: 'AUTH_FAILED', isActive: true, messages: { en: { title: 'Login', description: '' }, tr: { title: 'Giriş hatası', description: '' } }, defaultLanguage: 'en' },
      { id: 2, code: 'NET', isActive: true, messages: { en: { title: 'Network', description: '' } } },
    ];
    expect(filterItems(items, 'error', ' GİRİŞ ').map((i) => i.id)).toEqual([1]);
    expect(filterItems(items, 'error', 'auth').map((i) => i.id)).toEqual([1]);
    expect(filterItems(items, 'error', '').map((i) => i.id)).toEqual([1, 2]);
    expect(filterItems(items, 'error', 'zzz')).toEqual([]);
  });
  it('dialog defaults and bodies', () => {
    expect(newMessage(proj({ languages: [] }))).toEqual({ key: '', isActive: true, severity: 'warning', messages: { tr: { title: '', description: '' } }, platforms: null, defaultLanguage: 'tr' });
    const item = { id: 4, title: 'Bakım', isActive: false, messages: { de: { title: 'x', description: '' } }, platforms: ['ios'] };
    const d = editMessage(item, 'warning');
    expect([d.key, d.severity, d.defaultLanguage, d.platforms]).toEqual(['Bakım', 'warning', 'de', ['ios']]);
    d.messages.de.title = 'y';
    expect(item.messages.de.title).toBe('x');
    expect(messageBody('error', { ...d, key: ' ' })).toEqual({ error: 'Hata kodu gerekli' });
    expect(messageBody('warning', { ...d, key: '' })).toEqual({ error: 'Başlık gerekli' });
    expect(messageBody('warning', { ...d, messages: {} })).toEqual({ error: 'En az bir dilde mesaj gir' });
    const w = messageBody('warning', { ...d, key: ' Bakım ', platforms: null }) as { body: Record<string, unknown> };
    expect(Object.keys(w.body)).toEqual(['title', 'severity', 'isActive', 'messages', 'platforms', 'defaultLanguage']);
    expect([w.body.title, w.body.platforms]).toEqual(['Bakım', null]);
    const e = messageBody('error', { ...d, key: 'E1' }) as { body: Record<string, unknown> };
    expect(Object.keys(e.body)).toEqual(['code', 'isActive', 'messages', 'platforms', 'defaultLanguage']);
  });
});

describe('versions', () => {
  it('row defaults and the proposed platform', () => {
    expect(newRow(proj({ domain: 'g.example', languages: ['de'] }))).toEqual({ version: '1.0.0', domain: 'g.example', port: 7777, isDomain: true, lang: 'de', description: '' });
    expect(newRow(null)).toEqual({ version: '1.0.0', domain: '', port: 7777, isDomain: true, lang: 'tr', description: '' });
    expect(proposedPlatform(proj(), [{ platform: 'android' }])).toBe('ios');
    expect(proposedPlatform(proj(), [{ platform: 'android' }, { platform: 'ios' }, { platform: 'web' }])).toBe('android');
    expect(proposedPlatform(proj({ platforms: [] }), [])).toBe('android');
  });
  it('a blank version blocks; the port goes as a number', () => {
    const row = newRow(proj());
    expect(versionRows([])).toEqual({ error: 'Her satırda sürüm numarası olmalı' });
    expect(versionRows([row, { ...row, version: '  ' }])).toEqual({ error: 'Her satırda sürüm numarası olmalı' });
    const ok = versionRows([{ ...row, version: ' 2.0 ', port: '7777' }]) as { rows: { version: string; port: unknown }[] };
    expect(ok.rows[0].port).toBe(7777);
    expect(ok.rows[0].version).toBe(' 2.0 ');
  });
});

describe('maintenance', () => {
  it('variables in order with later keys winning, blank keys dropped; addresses split on any white space', () => {
    const f = maintenanceForm({ isEnabled: true, messages: {}, variables: { a: '1' }, defaultLanguage: 'tr', bypassIps: ['10.0.0.1'] });
    expect(f.vars).toEqual([{ key: 'a', value: '1' }]);
    expect(f.ips).toBe('10.0.0.1');
    f.vars = [{ key: 'eta', value: '18:00' }, { key: ' eta ', value: '19:00' }, { key: '  ', value: 'x' }];
    f.ips = '10.0.0.1 10.0.0.2\n\n  203.0.113.10\t\n';
    const body = maintenanceBody(f);
    expect(body.variables).toEqual({ eta: '19:00' });
    expect(body.bypassIps).toEqual(['10.0.0.1', '10.0.0.2', '203.0.113.10']);
    expect(Object.keys(body)).toEqual(['isEnabled', 'messages', 'variables', 'defaultLanguage', 'bypassIps']);
  });
});

describe('API tester', () => {
  it('addresses in the endpoint order', () => {
    const v = { key: 'k', platform: 'ios', version: '1.2', language: 'de' };
    expect(testerUrl('check', v)).toMatch(/\/gamemanager\/check\?key=k&platform=ios&version=1\.2&language=de$/);
    expect(testerUrl('config', v)).toMatch(/\/config\?key=k&platform=ios&language=de$/);
    expect(testerUrl('errors', v)).toMatch(/\/errors\?key=k&language=de&platform=ios$/);
    expect(testerUrl('warnings', v)).toMatch(/\/warnings\?key=k&language=de&platform=ios$/);
    expect(testerUrl('maintenance', v)).toMatch(/\/maintenance\?key=k&language=de$/);
  });
  it('the four samples for an address with "&" and a quote', () => {
    const a = `http://h/api/gamemanager/check?key=a"b&platform=x`;
    expect(sample('curl', a)).toBe(`curl -s 'http://h/api/gamemanager/check?key=a"b&platform=x'`);
    expect(sample('js', a)).toBe(
      'const res = await fetch("http://h/api/gamemanager/check?key=a\\"b&platform=x");\nconst { success, data } = await res.json();\nconsole.log(data);',
    );
    expect(sample('python', a)).toBe('import requests\nr = requests.get("http://h/api/gamemanager/check?key=a\\"b&platform=x")\nprint(r.json()["data"])');
    expect(sample('csharp', a)).toBe(
      'using var http = new HttpClient();\nvar json = await http.GetStringAsync("http://h/api/gamemanager/check?key=a\\"b&platform=x");\nConsole.WriteLine(json);',
    );
  });
  it.each([
    ['{"success":true,"data":{"a":1}}', '{\n  "success": true,\n  "data": {\n    "a": 1\n  }\n}'],
    ['<html>hata</html>', '<html>hata</html>'],
    ['', ''],
  ])('answer %j', (body, want) => {
    expect(answerText(body)).toBe(want);
  });
});
