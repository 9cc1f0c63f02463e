// Update packages for the desktop updater: bytes by name, served whole or cut
// off after a number of bytes with the full length announced (an interrupted
// download). The manifest itself is the frame area's /updates/latest.json.
export function register(svc) {
  const st = (svc.state.updates = { packages: {} });

  svc.route('GET', '/updates/packages/:name', (ctx) => {
    const p = st.packages[ctx.params.name];
    if (!p) return ctx.send(404, { error: 'no such package' });
    if (p.cutAfter == null) return ctx.send(200, p.bytes);
    ctx.res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': p.bytes.length });
    ctx.res.write(p.bytes.subarray(0, p.cutAfter), () => ctx.res.destroy());
  });
  // {name, base64, cutAfter?}
  svc.control('POST', '/update-packages', (ctx) => {
    const j = ctx.json || {};
    st.packages[String(j.name)] = { bytes: Buffer.from(String(j.base64 || ''), 'base64'), cutAfter: j.cutAfter ?? null };
    return ctx.send(200, { ok: true });
  });
}
