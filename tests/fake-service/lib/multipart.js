// multipart/form-data bodies: fields as text, files as bytes with their name
// and type, in the order they were sent.
export function parseMultipart(ctx) {
  const ct = String(ctx.header('content-type') || '');
  const m = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(ct);
  if (!/^multipart\/form-data/i.test(ct) || !m) return null;
  const boundary = Buffer.from('--' + (m[1] || m[2]).trim());
  const raw = ctx.raw;
  const parts = [];
  let at = raw.indexOf(boundary);
  while (at >= 0) {
    const start = at + boundary.length;
    if (raw.subarray(start, start + 2).toString() === '--') break;
    const next = raw.indexOf(boundary, start);
    if (next < 0) break;
    // part = CRLF headers CRLF CRLF body CRLF
    const chunk = raw.subarray(start + 2, next - 2);
    const sep = chunk.indexOf('\r\n\r\n');
    const head = chunk.subarray(0, sep).toString('utf8');
    const body = chunk.subarray(sep + 4);
    const disp = /content-disposition:[^\r\n]*/i.exec(head)?.[0] || '';
    const name = /\bname="([^"]*)"/i.exec(disp)?.[1] ?? '';
    const filename = /\bfilename="([^"]*)"/i.exec(disp)?.[1];
    const type = /content-type:\s*([^\r\n]*)/i.exec(head)?.[1]?.trim();
    parts.push(filename !== undefined ? { name, filename, type: type || 'application/octet-stream', data: body } : { name, value: body.toString('utf8') });
    at = next;
  }
  return parts;
}

// {fields: {name: value}, files: {name: part}, order: [names]}
export function formOf(ctx) {
  const parts = parseMultipart(ctx);
  if (!parts) return null;
  const fields = {};
  const files = {};
  for (const p of parts) {
    if ('value' in p) fields[p.name] = p.value;
    else files[p.name] = p;
  }
  return { fields, files, order: parts.map((p) => p.name) };
}
