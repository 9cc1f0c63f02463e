// The voice page driving the real voice engine (quorin-cmd) against the fake
// voice server on a free loopback port, with PulseAudio on a null sink.
import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Bridge, quorinCmd } from './lib/bridge';
import { spawnService } from './lib/fakeService';
import { control, until } from './lib/harness';
import { noneBlocked, openGuarded, shellPage, type Guarded } from './lib/pages';

const hasPulse = spawnSync('pulseaudio', ['--version']).status === 0;
const ready = !!quorinCmd() && hasPulse;
if (!ready) console.warn('voice-real: quorin-cmd or pulseaudio missing; skipped');

let pulse: ChildProcess | null = null;
let udp: ChildProcess | null = null;
let udpControl = '';
let dir = '';
let b: Guarded;
let bridge: Bridge;

async function udpLog(type: number, min: number) {
  const r = await fetch(`${udpControl}/__test/voice/log?type=${type}&min=${min}&timeoutMs=5000`);
  return (await r.json()) as { type: number; hex: string }[];
}
const text = (hex: string, start: number, len: number) => Buffer.from(hex, 'hex').subarray(start, start + len).toString('utf8').replace(/\0+$/, '');

describe.skipIf(!ready)('voice page against the fake voice server', () => {
  beforeAll(async () => {
    dir = mkdtempSync(path.join(os.tmpdir(), 'quorin-pulse-'));
    const socket = path.join(dir, 'native');
    pulse = spawn('pulseaudio', ['--daemonize=no', '--exit-idle-time=-1', '-n', '--load=module-null-sink sink_name=nullsink',
      `--load=module-native-protocol-unix socket=${socket} auth-anonymous=1`, '--log-target=stderr', '--log-level=info'],
    { env: { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir }, stdio: ['ignore', 'ignore', 'pipe'] });
    // Up when the daemon says so, however long it takes on a loaded machine.
    const said: string[] = [];
    await new Promise<void>((resolve, reject) => {
      createInterface({ input: pulse!.stderr! }).on('line', (l) => {
        said.push(l);
        if (l.includes('Daemon startup complete')) resolve();
      });
      pulse!.once('exit', (c) => reject(new Error(`pulseaudio exited with ${c}: ${said.slice(-5).join(' | ')}`)));
    });
    // The voice server in a fake service of its own, on a free port: the page
    // asks for the service's fixed 7777, which the local service of `make run`
    // holds while it is open, so the bridge hands the engine this port instead.
    const voice = await spawnService(['--test', '--port', '0']);
    udp = voice.child;
    udpControl = 'http://127.0.0.1:' + voice.info.port;
    b = await openGuarded();
    bridge = new Bridge();
    const runner = await bridge.useRunner({ PULSE_SERVER: 'unix:' + socket });
    bridge.on('voice_connect', (args) => runner.invoke('voice_connect', { ...args, port: voice.info.voiceUdpPort }));
  }, 5 * 60_000);
  afterAll(async () => {
    if (b) noneBlocked(b);
    await bridge?.close();
    await b?.close();
    udp?.kill('SIGTERM');
    // pulseaudio writes into its folder as it ends: the folder goes once it has
    const ended = pulse && pulse.exitCode === null && pulse.signalCode === null ? new Promise((r) => pulse!.once('exit', r)) : null;
    pulse?.kill('SIGTERM');
    await ended;
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('connects with the service token, joins, shows the room state and RTT, mutes and deafens, leaves and disconnects', async () => {
    await control('POST', '/voicechat/rooms', [{ roomId: 'takım-odası', hasPassword: false, userCount: 0, maxUsers: 8, users: [] }]);
    const page = await shellPage(b, bridge, '/community/voice');
    await page.click('[data-test=voice-room][data-room="takım-odası"] [data-test=room-join]');
    await page.waitForSelector('[data-test=side-room]').catch(async (e) => {
      console.log('DBG flash', await page.textContent('[data-test=flash]').catch(() => ''), JSON.stringify(bridge.calls.filter((c) => c.cmd.startsWith('voice')).map((c) => c.cmd)), JSON.stringify(bridge.runner!.events.slice(-5)));
      throw e;
    });
    expect(await page.textContent('[data-test=side-room]')).toBe('takım-odası');
    expect(bridge.callsOf('voice_connect').map((c) => c.args.port)).toEqual([7777]);
    const auth = await udpLog(1, 1);
    expect(text(auth[0].hex, 1, 32)).toBe('test-key');
    const join = await udpLog(3, 1);
    expect(text(join[0].hex, 1, 64)).toBe('takım-odası');
    await page.waitForSelector('[data-test=rtt]');
    expect(await page.textContent('[data-test=rtt]')).toMatch(/^\d+ ms$/);
    await page.click('[data-test=mute]');
    await page.click('[data-test=deafen]');
    await until(() => bridge.callsOf('voice_set_deafened').length >= 2, 'deafen reached the engine');
    expect(bridge.runner!.events.some((e) => e.event === 'voice:state')).toBe(true);
    await page.click('[data-test=side-leave]');
    await page.waitForSelector('[data-test=voice-disconnect]');
    await udpLog(4, 1);
    await page.click('[data-test=voice-disconnect]');
    await page.waitForSelector('[data-test=voice-disconnect]', { state: 'detached' });
    await page.close();
  });
});
