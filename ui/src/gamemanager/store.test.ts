import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { gameManagerApi, permissionKeys, publicUrl } from './api';
import { useGameManagerStore, withOwnerRights, type Project } from './store';

// Facade stub: every call waits until the test releases it, so answers can be
// delivered in any order.
type Call = { name: string; args: unknown[]; release: (v: unknown) => void };
let pending: Call[] = [];
const saved = { ...gameManagerApi };
const ok = (data: unknown) => ({ ok: true, status: 200, data: { data } });
function stub() {
  for (const k of Object.keys(gameManagerApi)) {
    (gameManagerApi as Record<string, unknown>)[k] = (...args: unknown[]) => new Promise((release) => pending.push({ name: k, args, release }));
  }
}
const take = (name: string, id?: number) => {
  const i = pending.findIndex((c) => c.name === name && (id === undefined || c.args[0] === id));
  if (i < 0) throw new Error(`no pending ${name} ${id ?? ''} in ${pending.map((c) => c.name + ':' + c.args[0]).join(',')}`);
  return pending.splice(i, 1)[0];
};
const tick = () => new Promise((r) => setTimeout(r, 0));
const proj = (id: number, extra: Partial<Project> = {}): Project => ({
  id, name: 'P' + id, isActive: true, languages: ['en', 'tr'], platforms: ['android'], isOwner: true, ...extra,
});
async function answerOpen(id: number, tag: string) {
  take('project', id).release(ok(proj(id)));
  await tick();
  take('members', id).release(ok([{ id: 1, username: tag }]));
  take('versions', id).release(ok([{ id: 1, platform: tag }]));
  take('errors', id).release(ok([{ id: 1, code: tag }]));
  take('warnings', id).release(ok([{ id: 1, title: tag }]));
  take('maintenance', id).release(ok({ isEnabled: true, messages: {}, variables: { who: tag }, defaultLanguage: 'en', bypassIps: [] }));
}

beforeEach(() => {
  setActivePinia(createPinia());
  pending = [];
  stub();
});
afterEach(() => Object.assign(gameManagerApi, saved));

describe('owner rights and opening', () => {
  it.each([
    ['admin with every key false', { isOwner: false, role: 'admin' }, true],
    ['owner flag', { isOwner: true, role: '' }, true],
    ['role owner', { isOwner: false, role: 'owner' }, true],
    ['maintainer unchanged', { isOwner: false, role: 'maintainer' }, false],
  ])('%s', (_n, extra, all) => {
    const p = withOwnerRights(proj(1, { ...extra, ...Object.fromEntries(permissionKeys.map((k) => [k, false])), canAddMembers: false }));
    expect(permissionKeys.every((k) => p[k] === all)).toBe(true);
    expect(p.canAddMembers).toBe(all);
  });

  it('requests lists by view keys, members always; the maintenance default takes the first language', async () => {
    const s = useGameManagerStore();
    const opening = s.open(3);
    take('project', 3).release(ok(proj(3, { isOwner: false, role: 'maintainer', canViewMaintenance: true, languages: [] })));
    await tick();
    expect(pending.map((c) => c.name).sort()).toEqual(['maintenance', 'members']);
    take('maintenance').release({ ok: false, status: 500 });
    take('members').release(ok([]));
    expect(await opening).toBe(true);
    expect(s.maintenance).toStrictEqual({ isEnabled: false, messages: {}, variables: {}, defaultLanguage: 'tr', bypassIps: [] });
    expect(s.versions).toEqual([]);
  });

  it('a failed open answers false and changes nothing', async () => {
    const s = useGameManagerStore();
    const opening = s.open(4);
    take('project', 4).release({ ok: false, status: 403, error: 'Yetki yok' });
    expect(await opening).toBe(false);
    expect(s.project).toBeNull();
  });
});

describe('answers of a superseded project never reach the open one', () => {
  it("A's lists after B's open", async () => {
    const s = useGameManagerStore();
    const a = s.open(1);
    take('project', 1).release(ok(proj(1)));
    await tick();
    const b = s.open(2);
    await answerOpen(2, 'B');
    expect(await b).toBe(true);
    for (const n of ['members', 'versions', 'errors', 'warnings']) take(n, 1).release(ok([{ id: 9, username: 'A', platform: 'A', code: 'A', title: 'A' }]));
    take('maintenance', 1).release(ok({ isEnabled: false, messages: {}, variables: { who: 'A' }, defaultLanguage: 'en', bypassIps: [] }));
    expect(await a).toBeNull();
    expect([s.project?.id, s.members[0].username, s.versions[0].platform, s.errors[0].code, s.warnings[0].title, s.maintenance?.variables.who]).toEqual([2, 'B', 'B', 'B', 'B', 'B']);
  });

  it("A's project record after B's open", async () => {
    const s = useGameManagerStore();
    const a = s.open(1);
    const b = s.open(2);
    await answerOpen(2, 'B');
    take('project', 1).release(ok(proj(1)));
    expect(await a).toBeNull();
    expect(await b).toBe(true);
    expect(s.project?.id).toBe(2);
    expect(pending).toEqual([]);
  });

  it('refreshProject of A answered after open(B)', async () => {
    const s = useGameManagerStore();
    const a = s.open(1);
    await answerOpen(1, 'A');
    await a;
    const refresh = s.refreshProject();
    const b = s.open(2);
    await answerOpen(2, 'B');
    await b;
    take('project', 1).release(ok(proj(1, { name: 'A yeni' })));
    await refresh;
    expect(s.project).toMatchObject({ id: 2, name: 'P2' });
  });

  it('every answer after close()', async () => {
    const s = useGameManagerStore();
    const a = s.open(1);
    take('project', 1).release(ok(proj(1)));
    await tick();
    s.close();
    for (const n of ['members', 'versions', 'errors', 'warnings']) take(n, 1).release(ok([{ id: 9 }]));
    take('maintenance', 1).release(ok({ isEnabled: true }));
    expect(await a).toBeNull();
    expect([s.project, s.members, s.versions, s.errors, s.warnings, s.maintenance]).toEqual([null, [], [], [], [], null]);
  });

  it('a list reload of A answered after open(B)', async () => {
    const s = useGameManagerStore();
    const a = s.open(1);
    await answerOpen(1, 'A');
    await a;
    const reload = s.loadErrors();
    const b = s.open(2);
    await answerOpen(2, 'B');
    await b;
    take('errors', 1).release(ok([{ id: 5, code: 'A-late' }]));
    await reload;
    expect(s.errors.map((e) => e.code)).toEqual(['B']);
  });
});

describe('bodies and addresses', () => {
  beforeEach(() => Object.assign(gameManagerApi, saved));
  it('publicUrl keeps the parameter order', () => {
    expect(publicUrl('maintenance', [['key', 'k&1'], ['language', 'tr']])).toMatch(/\/api\/gamemanager\/maintenance\?key=k%261&language=tr$/);
    expect(publicUrl('errors', [['key', 'k'], ['language', 'en'], ['platform', 'ios']])).toMatch(/\/gamemanager\/errors\?key=k&language=en&platform=ios$/);
  });
});
