// The online service played on 127.0.0.1: for tests, and as the local service
// that `make run` starts. Areas of the API live in areas/*.js; each exports
// register(svc) and adds its routes.
//
//   node main.js [--port N] [--udp-port N] [--test] [--seed FILE] [--state DIR]
//
// --test     opens the control API under /__test/ (make users, script faults,
//            read the request log) and ends the service when its standard
//            input closes; without it the control API answers 404.
// --seed F   fills an empty service with the requests of F (lib/seed.js).
// --state D  keeps the data in folder D across runs (lib/state.js); the seed
//            applies only when D holds no state yet.
// Prints one line {"port": N, ...} on stdout once listening; stops on SIGTERM.
import http from 'node:http';
import { readdirSync } from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';
import path from 'node:path';
import { Answer, Service } from './lib/service.js';
import { applySeed } from './lib/seed.js';
import { StateKeeper } from './lib/state.js';

const args = process.argv.slice(2);
function opt(name, dflt) {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : dflt;
}

const here = path.dirname(fileURLToPath(import.meta.url));
const test = args.includes('--test');
const seedFile = opt('--seed', null);
const stateArg = opt('--state', null);
const stateDir = stateArg && path.resolve(stateArg);
const svc = new Service({ udpPort: Number(opt('--udp-port', 0)), test, stateDir });

const areaDir = path.join(here, 'areas');
for (const file of readdirSync(areaDir).filter((f) => f.endsWith('.js')).sort()) {
  const mod = await import(pathToFileURL(path.join(areaDir, file)).href);
  if (typeof mod.register === 'function') await mod.register(svc);
}

// How `make run` tells its own local service from another program on the
// port, and when it is ready (the voice server too).
let ready = false;
svc.route('GET', '/__service', (ctx) => ctx.send(200, { service: 'quorin-local', test, ready }));

const keeper = stateDir ? new StateKeeper(svc, stateDir) : null;
if (!keeper?.load() && seedFile) await applySeed(svc, seedFile);
keeper?.start();

const server = http.createServer({ ServerResponse: Answer }, (req, res) => svc.handle(req, res));
server.on('upgrade', (req, socket, head) => svc.upgrade(req, socket, head));
// Node's fetch in the tests keeps an idle connection about as long as the
// default 5 s keep-alive, and may send on it just as this side closes it
// ("fetch failed" on a loaded machine): in tests only the client closes them.
if (test) server.keepAliveTimeout = 0;
const cannotStart = (e) => {
  process.stderr.write(`fake service: cannot start: ${e.message}\n`);
  svc.stop();
  process.exit(1);
};
server.on('error', cannotStart);
server.listen(Number(opt('--port', 0)), '127.0.0.1', async () => {
  try {
    const info = { port: server.address().port, ...(await svc.started(server)) };
    ready = true;
    process.stdout.write(JSON.stringify(info) + '\n');
  } catch (e) {
    cannotStart(e);
  }
});

for (const sig of ['SIGTERM', 'SIGINT']) {
  process.on(sig, () => {
    svc.stop();
    server.close();
    process.exit(0);
  });
}
// The test that started us is gone when our stdin closes.
if (test) {
  process.stdin.on('end', () => {
    svc.stop();
    process.exit(0);
  });
  process.stdin.resume();
}
