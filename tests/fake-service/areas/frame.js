// The frame's endpoints: the module switch-off list, the update check and the
// update manifest, and the visit report.
export function register(svc) {
  const st = (svc.state.frame = {
    modules: { status: 200, body: [] },
    check: { updateAvailable: false },
    manifest: null,
    visits: 0,
    leaves: 0,
  });

  svc.route('GET', '/api/app-modules', (ctx) => {
    const m = st.modules;
    if (typeof m.body === 'string') return ctx.send(m.status, m.body, { 'Content-Type': m.contentType || 'application/json' });
    return ctx.send(m.status, m.body);
  });
  // {status?, body} where body is any JSON value (or a raw text with contentType).
  svc.control('POST', '/modules', (ctx) => {
    st.modules = { status: 200, ...ctx.json };
    return ctx.send(200, { ok: true });
  });

  svc.route('GET', '/api/app/updates/check', (ctx) => ctx.send(200, st.check));
  svc.route('GET', '/updates/latest.json', (ctx) => {
    if (!st.manifest) {
      ctx.res.writeHead(204);
      return ctx.res.end();
    }
    return ctx.send(200, st.manifest);
  });
  // {check?: answer of the update check, manifest?: update manifest or null}
  svc.control('POST', '/updates', (ctx) => {
    const j = ctx.json || {};
    if ('check' in j) st.check = j.check;
    if ('manifest' in j) st.manifest = j.manifest;
    return ctx.send(200, { ok: true });
  });

  svc.route('POST', '/api/notes/visit', (ctx) => {
    if (!ctx.requireUser()) return;
    st.visits++;
    return ctx.send(200, {});
  });
  svc.route('POST', '/api/notes/leave', (ctx) => {
    if (!ctx.requireUser()) return;
    st.leaves++;
    return ctx.send(200, {});
  });
}
