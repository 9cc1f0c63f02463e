// Axe inside the real desktop window (see lib/desktop.ts): every page the window
// shows, signed in against the fake service, has no violation of impact
// serious or critical.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { App, Desktop, START, missing, signIn } from './lib/desktop';
import { control } from './lib/harness';

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const PAGES = [
  '/home', '/storage/files', '/storage/shared', '/storage/notes', '/storage/sync', '/storage/clipboard', '/sharing/files',
  '/server/mail', '/server/redis', '/server/ssh', '/server/database', '/community/feed', '/community/apps',
  '/community/voice', '/media/watch-party', '/gamemanager', '/tools/network', '/tools/archive', '/profile', '/assistant',
];

describe.skipIf(missing.length > 0)('axe in the desktop window', () => {
  let d: Desktop;
  let app: App;
  const WAIT = 60_000;

  beforeAll(async () => {
    d = new Desktop();
    await d.start();
    app = d.launch([]);
    await app.until(`return location.pathname === '/home'`, 'the window showing the home page', START);
    await control('POST', '/account', { username: 'erisim' });
    await signIn(app, 'erisim');
  }, START + 5 * 60_000);
  afterAll(async () => {
    await d?.stop();
  });

  it.each(PAGES)('%s has no serious or critical violation', async (path) => {
    await app.push(path);
    await app.until(`return location.pathname === ${JSON.stringify(path)}`, 'on ' + path);
    // the page's first loads done and the page still
    await app.settled();
    // One pass of axe over the page, reporting nothing until it ends: bounded
    // by time, as a pass that hangs would be.
    const found = await app.run<string[]>(
      `if (!window.axe) { ${AXE}\n }
       const r = await window.axe.run(document);
       return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
         .flatMap((v) => v.nodes.map((n) => v.id + ': ' + n.target.join(' ')));`,
      2 * WAIT,
    );
    expect(found).toEqual([]);
  }, 10 * WAIT);
});
