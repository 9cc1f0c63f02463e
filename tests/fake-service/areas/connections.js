// Saved connection records (every type in one store), per signed-in user.
//   GET    /api/connections/type/:type   the user's records of that type
//   GET    /api/connections/:id          one record
//   POST   /api/connections              {type, name, connectionData} -> the stored record with a new id
//   DELETE /api/connections/:id
// Control API (under /__test/connections):
//   GET    /                 every stored record, with its owner
//   GET    /bodies           the POST bodies received, in order
//   DELETE /                 empties the store and the bodies
// Failures are injected with the service's generic /__test/fault.
export function register(svc) {
  const st = (svc.state.connections = { records: [], bodies: [], nextId: 1 });

  const mine = (user) => st.records.filter((r) => r.owner === user.id);
  const view = (r) => ({ id: r.id, type: r.type, name: r.name, connectionData: r.connectionData });

  svc.route('GET', '/api/connections/type/:type', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    return ctx.send(200, mine(u).filter((r) => r.type === ctx.params.type).map(view));
  });
  svc.route('GET', '/api/connections/:id', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const r = mine(u).find((x) => String(x.id) === ctx.params.id);
    return r ? ctx.send(200, view(r)) : ctx.send(404, { error: 'Bağlantı bulunamadı' });
  });
  svc.route('POST', '/api/connections', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const b = ctx.json;
    st.bodies.push(b);
    if (!b || typeof b.type !== 'string' || typeof b.name !== 'string' || !b.connectionData || typeof b.connectionData !== 'object') {
      return ctx.send(400, { error: 'Geçersiz bağlantı' });
    }
    const r = { id: st.nextId++, owner: u.id, type: b.type, name: b.name, connectionData: b.connectionData };
    st.records.push(r);
    return ctx.send(200, view(r));
  });
  svc.route('DELETE', '/api/connections/:id', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const i = st.records.findIndex((x) => x.owner === u.id && String(x.id) === ctx.params.id);
    if (i < 0) return ctx.send(404, { error: 'Bağlantı bulunamadı' });
    st.records.splice(i, 1);
    return ctx.send(200, { ok: true });
  });

  svc.control('GET', '/connections', (ctx) => ctx.send(200, st.records));
  svc.control('GET', '/connections/bodies', (ctx) => ctx.send(200, st.bodies));
  svc.control('DELETE', '/connections', (ctx) => {
    st.records = [];
    st.bodies = [];
    return ctx.send(200, { ok: true });
  });
}
