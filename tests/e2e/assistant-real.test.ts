// The assistant's job glue driving the real native agent (quorin-cmd) against
// the fake service and the real redis-server of the test rig: the device is
// registered through the sync commands, announced over the hub, and a hub job
// runs for real while the side rail shows it.
import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { quorinCmd } from './lib/bridge';
import { makeAccount, tokenFor } from './lib/accounts';
import { SERVICE, control, until } from './lib/harness';
import { freshUser, jobLabels, pageSuite, shellPage, type Guarded } from './lib/pages';

const PORT = process.env.QUORIN_TEST_REDIS_PORT;
const ready = !!PORT && !!quorinCmd();
if (!ready) console.warn('assistant-real: QUORIN_TEST_REDIS_PORT or quorin-cmd missing; skipped');
const DB = '11';
const cli = (...args: string[]) => execFileSync('redis-cli', ['-h', '127.0.0.1', '-p', PORT!, '-n', DB, '--raw', ...args], { encoding: 'utf8' }).trim();

let b: Guarded;
const bridgeFor = pageSuite((x) => (b = x));

describe.skipIf(!ready)('assistant agent with the real native side', () => {
  it('announces the registered device and runs a hub job of kind redis_keys against redis-server', async () => {
    const bridge = bridgeFor();
    const runner = await bridge.useRunner();
    const user = freshUser('ajan');
    await makeAccount(user);
    const token = await tokenFor(user);
    const reg = (await runner.invoke('sync_register', { token, api: SERVICE, name: 'masaüstü', platform: 'linux', roots: [] })) as { deviceId: number };
    const identity = (await runner.invoke('agent_identity', {})) as { deviceId: number; deviceKey: string };
    expect(identity.deviceId).toBe(reg.deviceId);

    const prefix = `asistan:${process.pid}:`;
    cli('FLUSHDB');
    cli('SET', prefix + 'a', '1');
    cli('RPUSH', prefix + 'b', 'x', 'y');
    const conn = await (
      await fetch(SERVICE + '/api/connections', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
        body: JSON.stringify({ type: 'redis', name: 'önbellek', connectionData: { host: '127.0.0.1', port: Number(PORT), db: Number(DB) } }),
      })
    ).json();

    await control('DELETE', '/hub/notifications/invocations');
    const page = await shellPage(b, bridge, '/profile?tab=agent', { user });
    await until(async () => ((await control('GET', '/hub/notifications/invocations')) as any[]).some((i) => i.target === 'RegisterAgentDevice' && i.user === user), 'announce', 20_000);
    const inv = ((await control('GET', '/hub/notifications/invocations')) as any[]).filter((i) => i.target === 'RegisterAgentDevice');
    expect(inv[0].arguments).toEqual([identity.deviceId, identity.deviceKey]);
    await page.waitForSelector(`[data-test=agent-device][data-id="${reg.deviceId}"]:has-text("bu cihaz")`);

    const jobId = 'gercek-' + Date.now().toString(36);
    const job = { jobId, kind: 'redis_keys', connectionId: conn.id, connectionName: 'önbellek', args: { pattern: prefix + '*' }, timeoutSeconds: 30 };
    await control('POST', '/agent/jobs', { token, deviceId: reg.deviceId, ...job });
    // the first result post waits, so the job stays visible while it runs
    await control('POST', '/fault', { method: 'POST', path: `/api/device-agent/jobs/${jobId}/result`, delayMs: 1500 });
    await control('POST', '/hub/notifications/push', { user, target: 'DeviceAgentJob', args: [job] });
    const label = "Asistan: önbellek'da Redis'e bakıyor";
    await until(async () => (await jobLabels(page)).includes(label), 'side rail entry', 20_000);
    await until(async () => !(await jobLabels(page)).includes(label), 'entry dropped', 20_000);

    const results = ((await control('GET', '/agent/results')) as { jobId: string; body: any; device: number }[]).filter((r) => r.jobId === jobId);
    expect(results.map((r) => [r.body.status, r.device])).toEqual([
      ['running', reg.deviceId],
      ['done', reg.deviceId],
    ]);
    expect(JSON.stringify(results[1].body.result)).toContain(prefix + 'a');
    expect(JSON.stringify(results[1].body.result)).toContain(prefix + 'b');
    expect(bridge.callsOf('agent_run_job').map((c) => c.args)).toEqual([{ job }]);
    // the history shows the job the service recorded as done
    await page.waitForSelector(`[data-test=history-row]:has-text("${prefix}*")`);
    cli('FLUSHDB');
    await page.close();
  });
});
