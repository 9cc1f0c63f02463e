import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useAuthStore } from '../session/auth';
import { tokenStore } from '../shell/tokens';
import { hostChoices } from '../ssh/hostColors';
import { clearFaults, control, fault, until } from '../test/service';
import { flashLine, hosted, settle } from './fakes';
import { useSavedConnections } from './useSavedConnections';

let user = 0;
async function signIn() {
  const name = `db-saved-${++user}`;
  await control('POST', '/account', { username: name });
  const res = await fetch(process.env.QUORIN_FAKE_SERVICE + '/api/auth/login', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username: name, password: 'secret123' }),
  });
  const { token } = await res.json();
  await tokenStore.set(token);
  useAuthStore().token = token;
}
function start() {
  const flash = flashLine();
  const asked: { title: string; message: string; action: () => void }[] = [];
  const { part } = hosted(() => useSavedConnections(flash, (title, message, action) => void asked.push({ title, message, action })));
  return { p: part, flash, asked };
}
const stored = () => control('GET', '/connections') as Promise<{ type: string; name: string; connectionData: Record<string, unknown> }[]>;

beforeEach(async () => {
  setActivePinia(createPinia());
  localStorage.clear();
  await clearFaults();
  await control('DELETE', '/connections');
});
afterEach(clearFaults);

describe('saved connections', () => {
  it('signed out, none is asked for', async () => {
    const { p } = start();
    await settle();
    expect(p.saved.value).toEqual([]);
  });

  it('saves the form as a profile, lists it, and takes it back as connect arguments', async () => {
    await signIn();
    const { p, flash } = start();
    await settle();
    Object.assign(p.form, { dbType: 'mysql', host: 'db.local', database: 'shop', username: 'ali', password: 'pw' });
    p.changeKind();
    expect(p.form.port).toBe(3306);
    await p.saveProfile();
    expect(flash.shown).toEqual(['Bağlantı kaydedildi']);
    expect(await stored()).toMatchObject([{ type: 'database', name: 'shop@db.local', connectionData: { dbType: 'mysql', host: 'db.local', port: 3306, database: 'shop', username: 'ali', password: 'pw' } }]);
    await until(() => p.saved.value.length === 1, 'the list read again');
    const [c] = p.saved.value;
    expect([p.hostOf(c), p.flat(c)]).toEqual(['db.local', { name: 'shop@db.local', dbType: 'mysql', host: 'db.local', port: 3306, database: 'shop', username: 'ali', password: 'pw' }]);
  });

  it('refuses an incomplete form and says when the service does', async () => {
    await signIn();
    const { p, flash } = start();
    await p.saveProfile();
    Object.assign(p.form, { host: 'h', database: 'd', username: 'u' });
    await fault({ path: '/api/connections', method: 'POST', status: 500, body: { error: 'x' } });
    await p.saveProfile();
    expect(flash.shown).toEqual(['Host, veritabanı ve kullanıcı gerekli', 'Kaydedilemedi']);
    expect(await stored()).toEqual([]);
  });

  it('removes a profile once confirmed, and says when it could not', async () => {
    await signIn();
    const { p, flash, asked } = start();
    Object.assign(p.form, { host: 'h', database: 'd', username: 'u' });
    await p.saveProfile();
    await until(() => p.saved.value.length === 1, 'the saved row');
    p.askRemoveProfile(p.saved.value[0]);
    p.askRemoveProfile({ id: 'none', name: '', connectionData: { host: 'x' } });
    expect(asked.map((a) => [a.title, a.message])).toEqual([['Bağlantıyı Sil', '“d@h” silinsin mi?'], ['Bağlantıyı Sil', '“x” silinsin mi?']]);
    await asked[1].action();
    await asked[0].action();
    await until(() => p.saved.value.length === 0, 'the list read again');
    expect(flash.shown.slice(1)).toEqual(['Silinemedi', 'Silindi']);
  });

  it('a picked colour is kept for the host and closes the palette', () => {
    const { p } = start();
    p.palette.value = 'h';
    p.pick('h', '#22c55e');
    expect([p.palette.value, hostChoices.h]).toEqual([null, '#22c55e']);
  });
});
