// The online service played on 127.0.0.1 for tests. Areas of the API live in
// areas/*.js; each exports register(svc) and adds its routes. The control API
// under /__test/ makes users, scripts faults and reads the request log.
//
//   node main.js [--port N] [--udp-port N]
// prints one line {"port": N, ...} on stdout once listening; stops on SIGTERM
// or when its standard input closes.
import http from 'node:http';
import { readdirSync } from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';
import path from 'node:path';
import { Answer, Service } from './lib/service.js';

const args = process.argv.slice(2);
function opt(name, dflt) {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : dflt;
}

const here = path.dirname(fileURLToPath(import.meta.url));
const svc = new Service({ udpPort: Number(opt('--udp-port', 0)) });

const areaDir = path.join(here, 'areas');
for (const file of readdirSync(areaDir).filter((f) => f.endsWith('.js')).sort()) {
  const mod = await import(pathToFileURL(path.join(areaDir, file)).href);
  if (typeof mod.register === 'function') await mod.register(svc);
}

const server = http.createServer({ ServerResponse: Answer }, (req, res) => svc.handle(req, res));
server.on('upgrade', (req, socket, head) => svc.upgrade(req, socket, head));
server.listen(Number(opt('--port', 0)), '127.0.0.1', async () => {
  const info = { port: server.address().port, ...(await svc.started(server)) };
  process.stdout.write(JSON.stringify(info) + '\n');
});

for (const sig of ['SIGTERM', 'SIGINT']) {
  process.on(sig, () => {
    svc.stop();
    server.close();
    process.exit(0);
  });
}
// The test that started us is gone when our stdin closes.
process.stdin.on('end', () => {
  svc.stop();
  process.exit(0);
});
process.stdin.resume();
