// The least a service can do for an upload run, to tell the fake service's
// own cost apart: block checks answer the blocks not yet sent as missing,
// block uploads are read and dropped (only their names are kept), commits
// accept every change. Prints {"port": N} when
// listening on 127.0.0.1; ends when its standard input closes.
import http from 'node:http';

let seq = 0;
const held = new Set();
const server = http.createServer((req, res) => {
  const chunks = [];
  const keep = req.method === 'POST';
  req.on('data', (c) => { if (keep) chunks.push(c); });
  req.on('end', () => {
    const answer = (body) => {
      const text = JSON.stringify(body);
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
      res.end(text);
    };
    const json = () => JSON.parse(Buffer.concat(chunks).toString() || '{}');
    if (req.method === 'POST' && req.url === '/api/sync/blocks/check') return answer({ missing: (json().hashes || []).filter((h) => !held.has(h)) });
    if (req.method === 'PUT' && req.url.startsWith('/api/sync/blocks/')) {
      held.add(req.url.slice('/api/sync/blocks/'.length));
      return answer({ ok: true });
    }
    if (req.method === 'POST' && req.url === '/api/sync/commit') {
      const changes = json().changes || [];
      seq += 1;
      return answer({
        seq,
        results: changes.map((c, i) => ({ path: c.path, status: 'ok', nodeId: seq * 100000 + i, versionId: seq * 100000 + i })),
      });
    }
    res.writeHead(404);
    res.end();
  });
});
server.listen(0, '127.0.0.1', () => console.log(JSON.stringify({ port: server.address().port })));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
