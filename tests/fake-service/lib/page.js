// The few plain web pages the service hands out links to (a shared file, an
// upload box, a delete link), opened in any browser. No scripts: every text
// from a user is escaped, and the policy lets the page load nothing and post
// only to this service.
const esc = (s) =>
  String(s ?? '').replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

// html`<p>${name}</p>` escapes every value; a value made by html`` is kept.
class Safe {
  constructor(text) {
    this.text = text;
  }
  toString() {
    return this.text;
  }
}
export function html(strings, ...values) {
  const part = (v) => (v instanceof Safe ? v.text : Array.isArray(v) ? v.map(part).join('') : v === false || v == null ? '' : esc(v));
  return new Safe(strings.reduce((out, s, i) => out + s + (i < values.length ? part(values[i]) : ''), ''));
}

const STYLE = `
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center; background: #12131a; color: #e6e6ef;
  font: 15px/1.5 system-ui, sans-serif; }
main { width: min(440px, calc(100vw - 32px)); background: #1c1d27; border: 1px solid #2d2f3d; border-radius: 12px; padding: 24px; }
h1 { font-size: 20px; margin: 0 0 4px; word-break: break-word; }
p { margin: 8px 0; }
.meta, small { color: #a0a3b8; }
.err { color: #e5635f; }
.ok { color: #4cc38a; }
form { display: flex; flex-direction: column; gap: 10px; margin-top: 14px; }
label { display: flex; flex-direction: column; gap: 4px; font-size: 13px; color: #a0a3b8; }
input, textarea { background: #12131a; border: 1px solid #2d2f3d; border-radius: 6px; color: inherit; font: inherit; padding: 7px 9px; }
button, a.btn { align-self: flex-start; background: #6c5ce7; border: 0; border-radius: 6px; color: #fff; cursor: pointer; font: inherit;
  font-weight: 600; padding: 8px 16px; text-decoration: none; display: inline-block; margin-top: 8px; }
`;
const POLICY = "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

export function sendPage(ctx, status, title, body) {
  const doc = html`<!doctype html>
<html lang="tr"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="referrer" content="same-origin"><title>${title}</title><style>${new Safe(STYLE)}</style></head>
<body><main>${body}</main></body></html>
`;
  const text = doc.text;
  ctx.res.writeHead(status, {
    'Content-Type': 'text/html; charset=utf-8',
    'Content-Length': Buffer.byteLength(text),
    'Content-Security-Policy': POLICY,
    'X-Content-Type-Options': 'nosniff',
    'Cache-Control': 'no-store',
  });
  return ctx.res.end(text);
}

// The fields of a form the page posted (application/x-www-form-urlencoded).
export function formFields(ctx) {
  if (!/^application\/x-www-form-urlencoded/i.test(String(ctx.header('content-type') || ''))) return {};
  return Object.fromEntries(new URLSearchParams(ctx.raw.toString('utf8')));
}

// Sizes as the pages show them: units of 1024, one decimal above bytes.
export function sizeText(n) {
  const units = ['B', 'KB', 'MB', 'GB', 'TB', 'PB'];
  let v = Number(n) || 0;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return i === 0 ? `${v} B` : `${v.toFixed(1)} ${units[i]}`;
}
