// The test build of the application (tests/e2e/lib/desktop.ts) on the
// interface the build made, retargeted at a fake service of its own, shown
// and signed in as `user`. `stop` ends the window and the service.
import { readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build, Desktop, START, signIn } from '../../tests/e2e/lib/desktop';
import { spawnService } from '../../tests/e2e/lib/fakeService';
import { retarget } from '../../tests/e2e/lib/globalSetup';
import { untilMoving } from '../../tests/e2e/lib/harness';

// run.sh bundles the benchmarks into tests/e2e/lib/, beside the helpers they use
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

export async function signedInWindow(user: string) {
  const origin = readFileSync(path.join(build, 'src/context/ui-origin.txt'), 'utf8').trim();
  const service = await spawnService(['--test', '--port', '0'], { echo: false });
  const serviceUrl = `http://127.0.0.1:${service.info.port}`;
  // QUORIN_BENCH_UI_DIST: another build of the interface for the same origin (an older one, for a before and after)
  const ui = retarget(process.env.QUORIN_BENCH_UI_DIST || path.join(root, 'ui/dist'), origin, serviceUrl);
  const d = new Desktop();
  const stop = async () => {
    await d.stop();
    service.child.kill('SIGTERM');
    rmSync(ui, { recursive: true, force: true });
  };
  try {
    await d.start();
    d.env.QUORIN_TEST_SERVICE_ORIGIN = serviceUrl;
    d.env.QUORIN_TEST_DIST = ui;
    const app = d.launch([]);
    await untilMoving(() => app.poll<boolean>(`return !!document.querySelector('[data-test=top-bar]')`), app.progress, 'the window loaded', START);
    await fetch(serviceUrl + '/__test/account', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ username: user }) });
    await signIn(app, user);
    return { d, app, stop };
  } catch (e) {
    await stop();
    throw e;
  }
}
