// The assistant inside the desktop window (the scripted shell bridge): links
// reach the recording opener, the agent access tab saves through the native
// command or the plain PUT, and hub jobs reach agent_run_job.
import { describe, expect, it } from 'vitest';
import { makeAccount, tokenFor } from './lib/accounts';
import { SERVICE, control, until } from './lib/harness';
import { freshUser, jobLabels, pageSuite, shellPage, shot, type Guarded } from './lib/pages';

let b: Guarded;
const bridgeFor = pageSuite((x) => (b = x));

const push = (user: string, target: string, ...args: unknown[]) => control('POST', '/hub/notifications/push', { user, target, args });
const hubUp = (user: string) =>
  until(async () => ((await control('GET', '/hub/notifications/connections')) as { user: string | null }[]).some((c) => c.user === user), 'hub of ' + user);
const log = async (method: string, path: string) => ((await control('GET', '/log')) as { method: string; path: string; body: string }[]).filter((r) => r.method === method && r.path === path);

async function rest(token: string, method: string, path: string, body?: unknown) {
  const r = await fetch(SERVICE + '/api' + path, { method, headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token }, body: body === undefined ? undefined : JSON.stringify(body) });
  return r.json();
}

describe('assistant in the window', () => {
  it('links of an answer reach the opener and never the page', async () => {
    const bridge = bridgeFor();
    const user = freshUser('pencere');
    bridge.answer('clip_write_text', null);
    const page = await shellPage(b, bridge, '/assistant', { user });
    await page.waitForSelector('[data-test=assistant-chat]');
    await control('POST', '/assistant/script', {
      user,
      answers: [{ body: { status: 'done', message: 'Bak: [site](https://127.0.0.1:9/a), [yerel](file:///etc/passwd), [posta](mailto:a@b.c)', links: [{ url: 'quorin://share/AB', label: 'Garip' }, { url: 'https://127.0.0.1:9/b', label: 'Aç' }] } }],
    });
    await page.fill('[data-test=composer]', 'linkler');
    await page.press('[data-test=composer]', 'Enter');
    await page.waitForSelector('[data-test=msg-md] a');
    const here = page.url();
    for (const sel of ['a:has-text("site")', 'a:has-text("yerel")', 'a:has-text("posta")']) await page.click('[data-test=msg-md] ' + sel);
    await page.click('[data-test=link-open]:has-text("Garip")');
    await page.click('[data-test=link-open]:has-text("Aç")');
    await until(() => bridge.opened.length >= 3, 'opener');
    expect(bridge.opened).toEqual(['https://127.0.0.1:9/a', 'mailto:a@b.c', 'https://127.0.0.1:9/b']);
    expect(page.url()).toBe(here);
    await page.click('[data-test=link-copy] >> nth=1');
    await until(() => bridge.callsOf('clip_write_text').length === 1, 'copy');
    expect(bridge.callsOf('clip_write_text')[0].args).toEqual({ text: 'https://127.0.0.1:9/b' });
    await page.close();
  });

  it('the access tab saves this device natively, narrows another by PUT and refuses to widen it; hub jobs and their events', async () => {
    const bridge = bridgeFor();
    const user = freshUser('erisim');
    await makeAccount(user);
    const token = await tokenFor(user);
    const here = await rest(token, 'POST', '/sync/devices', { name: 'Bu masaüstü', fingerprint: 'fp-1', platform: 'linux' });
    const other = await rest(token, 'POST', '/sync/devices', { name: 'Ofis', fingerprint: 'fp-2', platform: 'windows' });
    const c1 = await rest(token, 'POST', '/connections', { type: 'ssh', name: 'web-1', connectionData: { host: 'h1' } });
    const c2 = await rest(token, 'POST', '/connections', { type: 'redis', name: '', connectionData: { host: 'önbellek.yerel' } });
    await control('POST', '/agent/settings', { deviceId: other.device.id, enabled: true, allowAllConnections: false, connectionIds: [c1.id] });
    await control('POST', '/agent-device', { deviceId: here.device.id, deviceKey: here.deviceKey });
    await control('POST', '/agent/jobs', { token, jobId: 'eski-1', kind: 'sftp_rename', deviceId: here.device.id, connectionName: 'web-1', args: { path: '/a', newPath: '/b' }, status: 'done' });
    const puts: any[] = [];
    bridge.on('agent_identity', () => ({ deviceId: here.device.id, deviceKey: here.deviceKey }));
    bridge.answer('agent_run_job', null);
    bridge.on('agent_device_put', (a) => {
      puts.push(a);
      return { deviceId: a.deviceId, ...a.body };
    });
    await control('DELETE', '/hub/notifications/invocations');
    const page = await shellPage(b, bridge, '/profile?tab=agent', { user });
    await hubUp(user);
    await page.waitForSelector('[data-test=agent-device] >> nth=1');
    expect(await page.$$eval('[data-test=agent-device]', (els) => els.map((e) => e.getAttribute('data-id')))).toEqual([String(here.device.id), String(other.device.id)]);
    await page.waitForSelector('[data-test=history-row]');
    expect(await page.textContent('[data-test=history-summary]')).toBe('/a → /b');

    // the device is announced with its id and key
    await until(async () => ((await control('GET', '/hub/notifications/invocations')) as any[]).some((i) => i.target === 'RegisterAgentDevice'), 'announce');
    const inv = ((await control('GET', '/hub/notifications/invocations')) as any[]).find((i) => i.target === 'RegisterAgentDevice');
    expect(inv.arguments).toEqual([here.device.id, here.deviceKey]);
    expect(await page.content()).not.toContain(here.deviceKey);

    const mine = `[data-test=agent-device][data-id="${here.device.id}"]`;
    const theirs = `[data-test=agent-device][data-id="${other.device.id}"]`;
    await page.click(`${mine} [data-test=agent-switch]`);
    await page.waitForSelector('[data-test=flash]:has-text("Asistan erişimi kaydedildi")');
    expect(puts).toHaveLength(1);
    expect(JSON.stringify(puts[0])).toBe(`{"deviceId":${here.device.id},"body":{"enabled":true,"allowAllConnections":false,"connectionIds":[]}}`);

    await control('DELETE', '/log');
    await page.click(`${theirs} [data-test=agent-conn][data-id="${c2.id}"] input`);
    await page.waitForSelector('[data-test=flash]:has-text("Açmak ya da izni genişletmek için bu ayarı o cihazdan açın")');
    expect(await page.isChecked(`${theirs} [data-test=agent-conn][data-id="${c2.id}"] input`)).toBe(false);
    expect(await page.textContent(`${theirs} [data-test=agent-conn][data-id="${c2.id}"]`)).toContain('önbellek.yerel');
    await page.click(`${theirs} [data-test=agent-all]`);
    await page.waitForSelector('[data-test=flash]:has-text("Açmak ya da izni genişletmek")');
    expect(await log('PUT', `/api/device-agent/devices/${other.device.id}`)).toEqual([]);
    await page.click(`${theirs} [data-test=agent-conn][data-id="${c1.id}"] input`);
    await page.waitForSelector('[data-test=flash]:has-text("Asistan erişimi kaydedildi")');
    const put = await log('PUT', `/api/device-agent/devices/${other.device.id}`);
    expect(put.map((r) => r.body)).toEqual(['{"enabled":true,"allowAllConnections":false,"connectionIds":[]}']);
    await shot(page, 'assistant-agent-access');

    // a job pushed by the hub goes to the agent unchanged
    const job = { jobId: 'j-7', kind: 'redis_keys', connectionId: c2.id, connectionName: 'önbellek', args: { pattern: 'a:*' }, timeoutSeconds: 20 };
    await push(user, 'DeviceAgentJob', job);
    await until(() => bridge.callsOf('agent_run_job').length === 1, 'agent_run_job');
    expect(bridge.callsOf('agent_run_job')[0].args).toEqual({ job });

    // its events drive the side rail and reload the history
    await control('POST', '/agent/jobs', { token, jobId: 'j-7', kind: 'redis_keys', deviceId: here.device.id, connectionName: 'önbellek', args: { pattern: 'a:*' }, status: 'running' });
    await control('DELETE', '/log');
    expect(await bridge.emit('agent:job', { jobId: 'j-7', kind: 'redis_keys', connectionName: 'önbellek', status: 'running', label: 'Redis anahtarları · önbellek', error: null })).toBe(1);
    await until(async () => (await jobLabels(page)).includes('Redis anahtarları · önbellek'), 'side rail entry');
    await page.waitForSelector('[data-test=history-row]:has-text("a:*")');
    await bridge.emit('agent:job', { jobId: 'j-7', kind: 'redis_keys', connectionName: 'önbellek', status: 'done', label: 'Redis anahtarları · önbellek', error: null });
    await until(async () => !(await jobLabels(page)).includes('Redis anahtarları · önbellek'), 'entry gone');
    // each event reloads the history
    await until(async () => (await log('GET', '/api/device-agent/jobs')).length >= 2, 'history reloads');
    await page.close();
  });
});
