// The device-agent API and what assistant jobs use of the service:
//   POST /api/device-agent/jobs/:jobId/result  {status:"running"} | {status:"done",result} | {status:"error",error}
//        401 bad session or device credentials, 404 a job the service never sent
//        (for this user), 403 a job sent to another device; 200 {ok:true}
//   PUT  /api/device-agent/devices/:deviceId   {enabled, allowAllConnections, connectionIds}; the
//        agent's own PUT carries the device's credentials; without them (the interface's plain PUT)
//        only a strict narrowing is taken, anything else gets 403 {error:"device_required"}; 200 the settings
//   GET  /api/device-agent/devices             the user's sync devices with their agent settings
//   GET  /api/device-agent/jobs?deviceId=&limit=  the jobs sent to a device, newest first (an array,
//        or {items} after POST /__test/agent/jobs-shape {items:true})
//   POST /api/storage/upload[?folderId=N]      multipart, one part "file" -> {file:{id,fileName,size,folderId}}
//   GET  /api/storage/download/:fileId         the file's bytes
//   /api/connections (GET :id, GET type/:type, POST, DELETE :id) unless another area serves them
// Control API (under /__test/agent):
//   POST   /jobs      {token, jobId, kind, deviceId?, connectionId?, connectionName?, args?} a job the service sent
//   GET    /results   every result post in arrival order {jobId, body, device}
//   GET    /uploads   stored files without their bytes {id, fileName, size, folderId, disposition}
//   POST   /files     {token, name, base64 | fill:{byte,size}, endless?, chunked?} a stored file -> {id};
//                     with endless "chunked" or "declared" its download never ends (see endlessBody),
//                     with chunked true it is answered whole but without a Content-Length
// Stored files count in the storage area's quota answer (held).
//   POST   /settings  {deviceId, enabled, allowAllConnections, connectionIds} stored as they are
//   DELETE /          forgets jobs, results, settings and files
import crypto from 'node:crypto';

export function register(svc) {
  const fresh = () => ({ jobs: new Map(), results: [], settings: new Map(), files: new Map(), nextFile: 1 });
  let A = fresh();
  svc.state.agent = A;

  const err = (ctx, status, error) => ctx.send(status, { error });
  const jobKey = (userId, jobId) => `${userId}|${jobId}`;

  // The device of X-Sync-Device/X-Sync-Key: undefined when absent, null (answered 401) when wrong.
  function callerDevice(ctx, user) {
    const id = ctx.header('x-sync-device');
    const key = ctx.header('x-sync-key');
    if (id === undefined && key === undefined) return undefined;
    const d = svc.state.sync?.devices?.get(Number(id));
    if (!d || d.userId !== user.id || d.status !== 'active' || d.key !== key || String(d.id) !== id) {
      err(ctx, 401, 'Cihaz doğrulanamadı');
      return null;
    }
    return d;
  }

  svc.route('POST', '/api/device-agent/jobs/:jobId/result', (ctx) => {
    const user = ctx.requireUser();
    if (!user) return;
    const device = callerDevice(ctx, user);
    if (device === null) return;
    const job = A.jobs.get(jobKey(user.id, ctx.params.jobId));
    if (!job) return err(ctx, 404, 'job_not_found');
    if (job.deviceId != null && (!device || device.id !== job.deviceId)) return err(ctx, 403, 'device_mismatch');
    const b = ctx.json;
    if (!b || !['running', 'done', 'error'].includes(b.status)) return err(ctx, 400, 'invalid_status');
    job.status = b.status;
    if (b.status === 'error') job.error = b.error;
    A.results.push({ jobId: ctx.params.jobId, body: b, device: device ? device.id : null });
    return ctx.send(200, { ok: true });
  });

  const settingsOf = (deviceId) =>
    A.settings.get(deviceId) || { enabled: false, allowAllConnections: false, connectionIds: [] };

  svc.route('PUT', '/api/device-agent/devices/:deviceId', (ctx) => {
    const user = ctx.requireUser();
    if (!user) return;
    const device = callerDevice(ctx, user);
    if (device === null) return;
    const target = svc.state.sync?.devices?.get(Number(ctx.params.deviceId));
    if (!target || target.userId !== user.id) return err(ctx, 404, 'Cihaz bulunamadı');
    const b = ctx.json || {};
    const s = {
      enabled: b.enabled === true,
      allowAllConnections: b.allowAllConnections === true,
      connectionIds: Array.isArray(b.connectionIds) ? b.connectionIds.filter((x) => Number.isInteger(x)) : [],
    };
    // Without the device's own credentials (the interface on another device)
    // access can only be narrowed: anything else is the device's to set.
    if (!device) {
      const held = settingsOf(target.id);
      const wider =
        (s.enabled && !held.enabled) ||
        (s.allowAllConnections && !held.allowAllConnections) ||
        s.connectionIds.some((x) => !held.connectionIds.includes(x));
      const same =
        s.enabled === held.enabled &&
        s.allowAllConnections === held.allowAllConnections &&
        s.connectionIds.length === held.connectionIds.length;
      if (wider || same) return err(ctx, 403, 'device_required');
    }
    A.settings.set(target.id, s);
    return ctx.send(200, { deviceId: target.id, ...s });
  });

  svc.route('GET', '/api/device-agent/devices', (ctx) => {
    const user = ctx.requireUser();
    if (!user) return;
    const devices = [...(svc.state.sync?.devices?.values() || [])].filter((d) => d.userId === user.id && d.status === 'active');
    const now = Date.now();
    return ctx.send(
      200,
      devices.map((d) => {
        const s = settingsOf(d.id);
        const seen = d.lastSeenAt ? Date.parse(d.lastSeenAt) : 0;
        return {
          deviceId: d.id,
          name: d.name,
          platform: d.platform,
          online: seen > 0 && now - seen < 3 * 60 * 1000,
          lastSeenAt: d.lastSeenAt,
          enabled: s.enabled,
          allowAll: s.allowAllConnections,
          connectionIds: s.connectionIds,
        };
      }),
    );
  });

  svc.route('GET', '/api/device-agent/jobs', (ctx) => {
    const user = ctx.requireUser();
    if (!user) return;
    const limit = Math.max(1, Math.min(200, Number(ctx.query.limit) || 50));
    const deviceId = ctx.query.deviceId != null ? Number(ctx.query.deviceId) : null;
    const list = [...A.jobs.values()]
      .filter((j) => j.userId === user.id && (deviceId == null || j.deviceId === deviceId))
      .sort((a, b) => b.seq - a.seq)
      .slice(0, limit)
      .map((j) => ({
        jobId: j.jobId,
        kind: j.kind,
        connectionName: j.connectionName ?? null,
        args: j.args ?? null,
        status: j.status,
        error: j.error ?? null,
        createdAt: j.createdAt,
      }));
    return ctx.send(200, A.itemsShape ? { items: list } : list);
  });

  // ------------------------------------------------------------- storage

  // The part named "file" of a multipart body: its bytes and raw Content-Disposition.
  function filePart(ctx) {
    const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(ctx.header('content-type') || '');
    if (!m) return null;
    const boundary = Buffer.from('--' + (m[1] || m[2]));
    const raw = ctx.raw;
    let at = raw.indexOf(boundary);
    while (at >= 0) {
      const headStart = at + boundary.length + 2;
      const headEnd = raw.indexOf('\r\n\r\n', headStart);
      if (headEnd < 0) return null;
      const next = raw.indexOf(boundary, headEnd + 4);
      if (next < 0) return null;
      const head = raw.subarray(headStart, headEnd).toString('latin1');
      const disp = /^content-disposition:(.*)$/im.exec(head);
      if (disp && /\bname="file"/.test(disp[1])) {
        const fn = /filename="((?:[^"\\]|\\.)*)"/.exec(disp[1]);
        const name = fn ? Buffer.from(fn[1].replace(/\\(.)/g, '$1'), 'latin1').toString('utf8') : null;
        return { data: raw.subarray(headEnd + 4, next - 2), disposition: disp[1].trim(), name, head };
      }
      at = next;
    }
    return null;
  }

  function routeIfFree(method, path, probe, handler) {
    svc.onStarted(() => {
      if (!svc.match(method, probe)) svc.route(method, path, handler);
    });
  }

  // Records an upload as this area sees it; the storage area, when it serves
  // the route, records its uploads here too under its own file id.
  function recordUpload(ctx, user, id) {
    const part = filePart(ctx);
    if (!part) return null;
    const folderId = ctx.query.folderId != null ? Number(ctx.query.folderId) : null;
    const f = {
      id: id ?? A.nextFile++,
      owner: user.id,
      fileName: part.name ?? 'dosya',
      size: part.data.length,
      folderId,
      disposition: part.disposition,
      partHead: part.head,
      data: Buffer.from(part.data),
      mirror: id != null, // the storage area holds and counts these bytes
    };
    A.files.set(f.id, f);
    return f;
  }
  const uploadHandler = (ctx) => {
    const user = ctx.requireUser();
    if (!user) return;
    const f = recordUpload(ctx, user);
    if (!f) return err(ctx, 400, 'Dosya yok');
    return ctx.send(200, { file: { id: f.id, fileName: f.fileName, size: f.size, folderId: f.folderId } });
  };
  // The file's bytes, then zeros until the client goes: with no length
  // announced ("chunked"), or behind a length of a terabyte ("declared").
  async function endlessBody(ctx, f) {
    const headers = { 'Content-Type': 'application/octet-stream' };
    if (f.endless === 'declared') headers['Content-Length'] = String(2 ** 40);
    ctx.res.writeHead(200, headers);
    ctx.res.write(f.data);
    const zeros = Buffer.alloc(1 << 20);
    while (!ctx.res.destroyed && !ctx.req.socket.destroyed) {
      if (!ctx.res.write(zeros))
        await new Promise((r) => {
          ctx.res.once('drain', r);
          ctx.res.once('close', r);
        });
    }
  }
  const downloadHandler = (ctx) => {
    const user = ctx.requireUser();
    if (!user) return;
    const f = A.files.get(Number(ctx.params.fileId));
    if (!f || f.owner !== user.id || String(f.id) !== ctx.params.fileId) return err(ctx, 404, 'Dosya bulunamadı');
    if (f.endless) return endlessBody(ctx, f);
    if (f.chunked) {
      ctx.res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
      ctx.res.write(f.data);
      return ctx.res.end();
    }
    return ctx.send(200, f.data);
  };
  // What a user's files in this store add to the storage's quota.
  const held = (user) => {
    const own = [...A.files.values()].filter((f) => f.owner === user.id && !f.mirror);
    return { bytes: own.reduce((s, f) => s + f.size, 0), files: own.length };
  };
  // what the storage area falls back to for files and folders it does not know
  svc.state.agentStorage = { upload: uploadHandler, download: downloadHandler, record: recordUpload, held };
  routeIfFree('POST', '/api/storage/upload', '/api/storage/upload', uploadHandler);
  routeIfFree('GET', '/api/storage/download/:fileId', '/api/storage/download/1', downloadHandler);

  // ------------------------------------------------------------- stored connections

  const conns = () => (svc.state.connections ||= { records: [], bodies: [], nextId: 1 });
  const mine = (user) => conns().records.filter((r) => r.owner === user.id);
  const view = (r) => ({ id: r.id, type: r.type, name: r.name, connectionData: r.connectionData });
  routeIfFree('GET', '/api/connections/type/:type', '/api/connections/type/ssh', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    return ctx.send(200, mine(u).filter((r) => r.type === ctx.params.type).map(view));
  });
  routeIfFree('GET', '/api/connections/:id', '/api/connections/1', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const r = mine(u).find((x) => String(x.id) === ctx.params.id);
    return r ? ctx.send(200, view(r)) : ctx.send(404, { error: 'Bağlantı bulunamadı' });
  });
  routeIfFree('POST', '/api/connections', '/api/connections', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const b = ctx.json;
    conns().bodies.push(b);
    // connectionData may be stored as JSON text (older records are).
    if (!b || typeof b.type !== 'string' || typeof b.name !== 'string' || b.connectionData == null) {
      return ctx.send(400, { error: 'Geçersiz bağlantı' });
    }
    const r = { id: conns().nextId++, owner: u.id, type: b.type, name: b.name, connectionData: b.connectionData };
    conns().records.push(r);
    return ctx.send(200, view(r));
  });
  routeIfFree('DELETE', '/api/connections/:id', '/api/connections/1', (ctx) => {
    const u = ctx.requireUser();
    if (!u) return;
    const i = conns().records.findIndex((x) => x.owner === u.id && String(x.id) === ctx.params.id);
    if (i < 0) return ctx.send(404, { error: 'Bağlantı bulunamadı' });
    conns().records.splice(i, 1);
    return ctx.send(200, { ok: true });
  });

  // ------------------------------------------------------------- control

  let seq = 0;
  svc.control('POST', '/agent/jobs', (ctx) => {
    const b = ctx.json || {};
    const user = svc.tokens.get(b.token);
    if (!user || typeof b.jobId !== 'string') return err(ctx, 400, 'token and jobId needed');
    const job = {
      userId: user.id,
      seq: ++seq,
      jobId: b.jobId,
      kind: b.kind ?? '',
      deviceId: b.deviceId ?? null,
      connectionId: b.connectionId ?? null,
      connectionName: b.connectionName ?? null,
      args: b.args ?? null,
      status: b.status ?? 'queued',
      error: b.error ?? null,
      createdAt: b.createdAt ?? new Date().toISOString(),
    };
    A.jobs.set(jobKey(user.id, b.jobId), job);
    return ctx.send(200, { ok: true });
  });
  svc.control('GET', '/agent/results', (ctx) => ctx.send(200, A.results));
  svc.control('POST', '/agent/jobs-shape', (ctx) => {
    A.itemsShape = ctx.json?.items === true;
    return ctx.send(200, { ok: true });
  });
  svc.control('POST', '/agent/settings', (ctx) => {
    const b = ctx.json || {};
    A.settings.set(Number(b.deviceId), {
      enabled: b.enabled === true,
      allowAllConnections: b.allowAllConnections === true,
      connectionIds: Array.isArray(b.connectionIds) ? b.connectionIds : [],
    });
    return ctx.send(200, { ok: true });
  });
  svc.control('GET', '/agent/uploads', (ctx) =>
    ctx.send(
      200,
      [...A.files.values()].map(({ data, partHead, ...meta }) => ({
        ...meta,
        partHead,
        sha256: crypto.createHash('sha256').update(data).digest('hex'),
      })),
    ),
  );
  svc.control('POST', '/agent/files', (ctx) => {
    const b = ctx.json || {};
    const user = svc.tokens.get(b.token);
    if (!user) return err(ctx, 400, 'token needed');
    const data = b.fill ? Buffer.alloc(b.fill.size, b.fill.byte) : Buffer.from(b.base64 || '', 'base64');
    const f = { id: A.nextFile++, owner: user.id, fileName: b.name || 'dosya', size: data.length, folderId: null, data, endless: b.endless, chunked: b.chunked === true };
    A.files.set(f.id, f);
    return ctx.send(200, { id: f.id, sha256: crypto.createHash('sha256').update(data).digest('hex') });
  });
  svc.control('DELETE', '/agent', (ctx) => {
    A = fresh();
    svc.state.agent = A;
    return ctx.send(200, { ok: true });
  });
}
