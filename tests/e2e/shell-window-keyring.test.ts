// Signing in through the real window while the desktop's Secret Service holds
// things up: one that never answers, and one that has no keyring yet and asks
// the user to create it (a prompt nobody answers). The session starts at once
// either way, no prompt is shown, and the token ends up in the owner-only
// auth.json as on a desktop without a Secret Service.
import { readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { freshAccount } from './lib/accounts';
import { BusError, BusPeer, NO_REPLY, type Handler } from './lib/dbus';
import { App, Desktop, STALL, START, missing, signIn } from './lib/desktop';
import { untilMoving } from './lib/harness';

const PROMPT = '/org/freedesktop/secrets/prompt/p1';

// What each stand-in service answers (members of org.freedesktop.Secret.*).
const services: Record<string, Record<string, Handler>> = {
  silent: { '*': () => NO_REPLY },
  prompting: {
    GetAll: () => ['a{sv}', [[]]],
    OpenSession: (c) => {
      if (c.args[0] !== 'plain') throw new BusError('org.freedesktop.DBus.Error.NotSupported', 'plain only');
      return ['vo', [['s', ''], '/org/freedesktop/secrets/session/s1']];
    },
    SearchItems: () => ['aoao', [[], []]],
    ReadAlias: () => ['o', ['/']],
    CreateCollection: () => ['oo', ['/', PROMPT]],
    Prompt: () => null,
  },
};

describe.skipIf(missing.length > 0)('sign-in beside a Secret Service that holds things up', () => {
  let d: Desktop | null = null;
  let bus: BusPeer | null = null;
  afterEach(async () => {
    bus?.close();
    await d?.stop();
  });

  it.each(Object.keys(services))('%s: signs in without waiting, no prompt shown, token in auth.json', async (kind) => {
    d = new Desktop();
    await d.start();
    bus = new BusPeer();
    await bus.connect(d.env.DBUS_SESSION_BUS_ADDRESS);
    await bus.own('org.freedesktop.secrets', services[kind]);
    const user = await freshAccount('anahtar');

    const app: App = d.launch([]);
    await untilMoving(() => app.poll<boolean>(`return !!document.querySelector('[data-test=top-bar]')`), app.progress, 'the window loaded', START);
    await signIn(app, user);

    const auth = path.join(d.home, '.local/share/com.quorin.talvex/auth.json');
    const token = () => {
      try {
        return JSON.parse(readFileSync(auth, 'utf8')).authToken as string | undefined;
      } catch {
        return undefined;
      }
    };
    await untilMoving(() => !!token(), app.progress, 'the session token in auth.json', STALL);
    expect(statSync(auth).mode & 0o777).toBe(0o600);
    expect(await app.run<boolean>('return !!(await window.__QUORIN_INTERNALS__.invoke("app_platform"))')).toBe(true);

    const asked = bus.calls.map((c) => c.member);
    expect(asked.length).toBeGreaterThan(0);
    expect(asked).not.toContain('Prompt');
    if (kind === 'prompting') expect(asked).toContain('CreateCollection');
  });
});
