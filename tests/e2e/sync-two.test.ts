// Sync between two signed-in windows and between two users, with the real
// engines (quorin-cmd per device) against the fake service: a change reaches
// the other window through the hub's announcement, not its minute's pull; a
// writable share carries edits both ways, refuses them once read-only or
// ended, and loses nothing on either side.
import { existsSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { quorinCmd, tokenFor } from './lib/bridge';
import { SERVICE, control, until } from './lib/harness';
import { freshUser, pageSuite, shellPage, type Guarded } from './lib/pages';
import { nodeOf, syncDevice, syncState, type SyncDevice } from './lib/syncDevices';

const ready = !!quorinCmd();
if (!ready) console.warn('sync-two: quorin-cmd missing; skipped');

let b: Guarded;
const bridge = pageSuite((x) => (b = x));
const LONG = 240_000;
// Shorter than the engine's own pull every 60 s: what arrives within it was
// pulled on the service's announcement.
const SOON = 30_000;

const flashed = (page: Page, want: string) =>
  page.waitForFunction((w) => (document.querySelector('[data-test=sync-flash]')?.textContent ?? '').includes(w), want);
const read = (p: string) => (existsSync(p) ? readFileSync(p, 'utf8') : null);
type Logged = { method: string; path: string; body: string; headers?: Record<string, string> };
const commitsOf = async (dev: SyncDevice) =>
  ((await control('GET', '/log')) as Logged[]).filter(
    (r) => r.method === 'POST' && r.path === '/api/sync/commit' && r.headers?.['x-sync-device'] === String(dev.id),
  );

async function fullPage(dev: SyncDevice, at = '/storage/sync') {
  const page = await shellPage(b, dev.bridge, at, { user: null });
  page.on('dialog', (d) => void d.dismiss());
  await page.waitForSelector('[data-test=sync-status]');
  return page;
}
// The window's hub connection is up once the service counts it.
async function hubUp(user: string, n: number) {
  await until(
    async () => ((await control('GET', '/hub/notifications/connections')) as { user: string }[]).filter((c) => c.user === user).length >= n,
    `${n} hub connections of ${user}`,
  );
}

// A's Notlar mirrored on B, both of one user, no window open yet.
async function mirrored(prefix: string, files: Record<string, string>) {
  const user = freshUser(prefix);
  const token = await tokenFor(SERVICE, user);
  const A = await syncDevice(bridge(), token, 'Ofis', [{ rel: 'Notlar', files }]);
  for (const f of Object.keys(files)) await nodeOf(A.id, 'Notlar/' + f);
  const B = await syncDevice(bridge(), token, 'Laptop');
  await B.runner.invoke('sync_set_mirrors', { mirrors: [{ sourceDeviceId: A.id, sourcePath: '', enabled: true }], mirrorRoot: null });
  const own = (f: string) => path.join(A.home, 'Notlar', f);
  const mirror = (f: string) => path.join(B.home, 'QuorinSync/ofis/Notlar', f);
  for (const [f, body] of Object.entries(files)) await until(() => read(mirror(f)) === body, 'the mirror copy of ' + f, 60_000);
  return { user, A, B, own, mirror };
}

// The files of a folder, by name.
const names = (dir: string) => readdirSync(dir).sort();

// Both devices edit `f`: A's edit is on the service before B, paused so that
// it pulls nothing meanwhile, commits its own on top of the old version.
async function bothEdit(w: Awaited<ReturnType<typeof mirrored>>, f: string) {
  await w.B.runner.invoke('sync_pause', { paused: true });
  const before = (await nodeOf(w.A.id, 'Notlar/' + f)).versionCount ?? 0;
  writeFileSync(w.own(f), 'A sürümü');
  await nodeOf(w.A.id, 'Notlar/' + f, (n) => (n.versionCount ?? 0) > before, 'A\'s edit on the service');
  writeFileSync(w.mirror(f), 'B sürümü');
  await w.B.runner.invoke('sync_pause', { paused: false });
  await nodeOf(w.A.id, 'Notlar/' + f, (n) => n.hasConflict, 'the conflict');
  // B brings A's edit in and keeps its own beside it under the name the
  // resolve dialog gives it, on the service too (a restore would lose the
  // conflict version alone)
  const kept = f.replace(/\.txt$/, ' (Laptop).txt');
  await until(async () => {
    await w.B.runner.invoke('sync_pull_now', {});
    return read(w.mirror(f)) === 'A sürümü' && read(w.mirror(kept)) === 'B sürümü';
  }, 'the head and the kept edit on B');
  await nodeOf(w.A.id, 'Notlar/' + kept);
}

describe.skipIf(!ready)('two windows of one account', () => {
  it('a file saved on one device reaches the other window at once, and a conflict resolved on one leaves the other', async () => {
    const w = await mirrored('two', { 'ilk.txt': 'ilk' });
    const { A, B, own, mirror } = w;
    await bothEdit(w, 'ilk.txt');
    const pa = await fullPage(A);
    const pb = await fullPage(B);
    await hubUp(w.user, 2);
    for (const p of [pa, pb]) await p.waitForSelector('[data-test=conflict-badge]');

    // A's roots change: B's window pulls (the roots of the devices it mirrors come with it)
    const roots = B.bridge.callsOf('sync_pull_now').length;
    await A.runner.invoke('sync_set_roots', {
      roots: [{ localPath: path.join(A.home, 'Notlar'), relPath: 'Notlar', kind: 'dir', mode: 'rw', enabled: true }],
    });
    await until(() => B.bridge.callsOf('sync_pull_now').length > roots, 'a pull on the roots notice', SOON);

    // saved on A: A commits, the service announces it, B's window asks its engine to pull
    const pulls = B.bridge.callsOf('sync_pull_now').length;
    writeFileSync(own('yeni.txt'), 'A kaydetti');
    await nodeOf(A.id, 'Notlar/yeni.txt');
    await until(() => read(mirror('yeni.txt')) === 'A kaydetti', 'the new file on B', SOON);
    expect(B.bridge.callsOf('sync_pull_now').length).toBeGreaterThan(pulls);

    // B's window: keep both; the dialog's name for the kept copy is the file that comes
    await pb.click('[data-test=tab-conflicts]');
    await pb.click('[data-test=conflict-row]:has-text("ilk.txt") [data-test=conflict-resolve]');
    expect(await pb.textContent('[data-test=kept-name]')).toContain('"ilk (Laptop).txt"');
    await pb.click('[data-test=conflict-apply]');
    await flashed(pb, 'Çakışma çözüldü');
    await until(() => read(own('ilk (Laptop).txt')) === 'B sürümü' && read(mirror('ilk (Laptop).txt')) === 'B sürümü', 'the kept copy on both devices', SOON);
    await until(() => read(own('ilk.txt')) === 'A sürümü' && read(mirror('ilk.txt')) === 'A sürümü', 'A\'s version in place');
    // A's window drops the conflict the service holds resolved
    await pa.waitForSelector('[data-test=conflict-badge]', { state: 'detached', timeout: SOON });
    expect(await A.runner.invoke('sync_conflicts', {})).toEqual([]);
    // nothing else: the copy B kept of its edit is the one the dialog named
    for (const dir of [path.join(A.home, 'Notlar'), mirror('')]) expect(names(dir)).toEqual(['ilk (Laptop).txt', 'ilk.txt', 'yeni.txt']);
    await pa.close();
    await pb.close();
  }, LONG);

  it('"Benimkini güncel yap" puts my version in place on both devices', async () => {
    const w = await mirrored('mine', { 'a.txt': 'v1' });
    const { A, B, own, mirror } = w;
    await bothEdit(w, 'a.txt');
    const pa = await fullPage(A);
    const pb = await fullPage(B);
    await hubUp(w.user, 2);
    await pb.waitForSelector('[data-test=conflict-badge]');
    await pb.click('[data-test=tab-conflicts]');
    await pb.click('[data-test=conflict-row]:has-text("a.txt") [data-test=conflict-resolve]');
    await pb.click('[data-test=choice-mine]');
    await pb.click('[data-test=conflict-apply]');
    await flashed(pb, 'Çakışma çözüldü');
    await until(() => read(mirror('a.txt')) === 'B sürümü' && read(own('a.txt')) === 'B sürümü', 'my version on both', SOON);
    await pa.waitForSelector('[data-test=conflict-badge]', { state: 'detached', timeout: SOON });
    // the copy B kept of its edit goes from both devices: the choice keeps one version
    for (const dir of [path.join(A.home, 'Notlar'), mirror('')])
      await until(() => names(dir).join('|') === 'a.txt', 'only a.txt in ' + dir, SOON);
    await pa.close();
    await pb.close();
  }, LONG);
});

describe.skipIf(!ready)('a writable share between two users', () => {
  it('edits go both ways; once read-only and once ended the friend\'s edits are refused, and nothing is lost', async () => {
    const owner = freshUser('sown');
    const friend = freshUser('sfrd');
    const token = await tokenFor(SERVICE, owner);
    const ftoken = await tokenFor(SERVICE, friend);
    await control('POST', '/friends/befriend', { a: owner, b: friend });
    const B = await syncDevice(bridge(), token, 'Laptop', [{ rel: 'Projeler', files: { 'docs/a.txt': 'a1', 'docs/alt/b.txt': 'b1', 'dış.txt': 'gizli' } }]);
    await nodeOf(B.id, 'Projeler/docs/alt/b.txt');
    await nodeOf(B.id, 'Projeler/dış.txt');
    const own = (f: string) => path.join(B.home, 'Projeler', f);

    // the owner shares Projeler/docs, writable
    const pb = await fullPage(B);
    await pb.click(`[data-test=device-${B.id}]`);
    await pb.click('[data-test="root-Projeler"] [data-test=root-expand]');
    await pb.click('[data-test="node-Projeler/docs"] [data-test=node-share]');
    await pb.waitForSelector(`[data-test=share-friend] option:has-text("${friend}")`, { state: 'attached' });
    await pb.selectOption('[data-test=share-friend]', { label: friend });
    await pb.selectOption('[data-test=share-new-mode]', 'rw');
    await pb.click('[data-test=share-create]');
    await flashed(pb, 'Paylaşıldı');

    // the friend mirrors it: the shared items come, what lies outside does not
    const C = await syncDevice(bridge(), ftoken, 'Arkadaş PC');
    const pc = await fullPage(C, '/storage/sync?tab=shares');
    const row = '[data-test="with-me-Projeler/docs"]';
    await pc.waitForSelector(row);
    expect(await pc.textContent(row)).toContain('yazılabilir');
    await pc.click(row + ' [data-test=share-mirror]');
    await flashed(pc, 'Projeler/docs yerelde aynalanacak');
    const theirs = (f: string) => path.join(C.home, 'QuorinSync', owner, 'laptop/Projeler', f);
    await until(() => read(theirs('docs/a.txt')) === 'a1' && read(theirs('docs/alt/b.txt')) === 'b1', 'the shared files on the friend\'s device', 60_000);
    expect(existsSync(theirs('dış.txt'))).toBe(false);
    await hubUp(owner, 1);
    await hubUp(friend, 1);

    // the owner edits: the friend gets it on the announcement
    writeFileSync(own('docs/a.txt'), 'a2 sahibinden');
    await until(() => read(theirs('docs/a.txt')) === 'a2 sahibinden', 'the owner\'s edit at the friend', SOON);

    // the friend edits and adds: the owner gets both in its own folder
    writeFileSync(theirs('docs/alt/b.txt'), 'b2 arkadaştan');
    writeFileSync(theirs('docs/yeni.txt'), 'arkadaşın dosyası');
    await until(() => read(own('docs/alt/b.txt')) === 'b2 arkadaştan' && read(own('docs/yeni.txt')) === 'arkadaşın dosyası', 'the friend\'s edits at the owner', SOON);
    const sharedNode = await nodeOf(B.id, 'Projeler/docs/yeni.txt');
    const versions = await (await fetch(`${SERVICE}/api/sync/nodes/${sharedNode.id}/versions`, { headers: { Authorization: 'Bearer ' + token } })).json();
    expect(versions[0]).toMatchObject({ authorDeviceName: 'Arkadaş PC', authorUsername: friend });

    // read-only now: the friend's device still sends its edit, the service refuses it
    await pb.click('[data-test=tab-shares]');
    await pb.selectOption('[data-test="by-me-Projeler/docs"] [data-test=share-mode]', 'ro');
    await flashed(pb, 'Mod güncellendi');
    const before = (await commitsOf(C)).length;
    writeFileSync(theirs('docs/a.txt'), 'salt okunurken');
    await until(async () => (await commitsOf(C)).slice(before).some((r) => r.body.includes('Projeler/docs/a.txt')), 'the friend\'s commit');
    const refused = await nodeOf(B.id, 'Projeler/docs/a.txt');
    expect(read(own('docs/a.txt'))).toBe('a2 sahibinden');

    // writable again: the refused edit is still to be sent, and goes up (a full
    // scan may send it at any time now; saving it again sends it at once)
    await pb.selectOption('[data-test="by-me-Projeler/docs"] [data-test=share-mode]', 'rw');
    await flashed(pb, 'Mod güncellendi');
    writeFileSync(theirs('docs/a.txt'), 'salt okunurken');
    await until(() => read(own('docs/a.txt')) === 'salt okunurken', 'the refused edit once writable again', SOON);
    const a = await nodeOf(B.id, 'Projeler/docs/a.txt');
    expect(a.versionCount).toBe((refused.versionCount ?? 0) + 1);

    // then the owner ends the share
    await pb.click('[data-test="by-me-Projeler/docs"] [data-test=share-cancel]');
    await pb.click('[data-test=confirm-ok]');
    await flashed(pb, 'Paylaşım kaldırıldı');
    const ended = (await commitsOf(C)).length;
    writeFileSync(theirs('docs/yeni.txt'), 'bittikten sonra');
    await until(async () => (await commitsOf(C)).slice(ended).some((r) => r.body.includes('Projeler/docs/yeni.txt')), 'the friend\'s commit after the end');
    // and an edit of the owner's no longer reaches the friend
    writeFileSync(own('docs/alt/b.txt'), 'b3 sahibinden');
    await nodeOf(B.id, 'Projeler/docs/alt/b.txt', (n) => (n.versionCount ?? 0) > 2, 'the owner\'s later edit');

    // nothing lost: the owner holds what the share accepted, the friend all it had and made
    const state = await syncState();
    const nodeA = state.nodes.find((n) => n.id === a.id)!;
    expect(nodeA.versionCount).toBe(a.versionCount);
    expect(read(own('docs/a.txt'))).toBe('salt okunurken');
    expect(read(own('docs/yeni.txt'))).toBe('arkadaşın dosyası');
    expect(read(own('dış.txt'))).toBe('gizli');
    expect(read(theirs('docs/a.txt'))).toBe('salt okunurken');
    expect(read(theirs('docs/alt/b.txt'))).toBe('b2 arkadaştan');
    expect(read(theirs('docs/yeni.txt'))).toBe('bittikten sonra');
    // the friend's own pulls bring nothing of the ended share
    await C.runner.invoke('sync_pull_now', {});
    await until(async () => ((await control('GET', '/log')) as Logged[]).some((r) => r.path === '/api/sync/changes' && r.headers?.['x-sync-device'] === String(C.id)), 'a pull of the friend');
    expect(read(theirs('docs/alt/b.txt'))).toBe('b2 arkadaştan');
    await pb.close();
    await pc.close();
  }, LONG);
});
