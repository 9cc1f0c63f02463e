// The shell's test page: exercises the bridge and reports through dbg_log, whose
// lines ("[quorin-js] ...") the tests read on the application's stderr.
const shell = window.__QUORIN_SHELL__;
const app = document.getElementById('app');
app.textContent = shell ? 'Quorin Talvex' : 'Quorin Talvex (no shell)';

const log = (msg) => shell.invoke('dbg_log', { msg });

// Registered before the page has loaded: events sent earlier must still arrive.
if (shell) shell.listen('test:early', (p) => log('early ' + JSON.stringify(p)));

const frameScript = `
  const report = (text) => parent.postMessage({ fixture: NAME, text }, '*');
  report(window.__QUORIN_SHELL__ ? 'shell present' : 'shell absent');
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorin;
  if (!h) report('no handler');
  else h.postMessage({ cmd: 'dbg_log', args: { msg: 'from iframe ' + NAME } })
    .then((r) => report(r && r.ok ? 'admitted' : 'refused: ' + r.error), (e) => report('failed: ' + e));
  fetch('talvex://localhost/__quorin__/invoke/dbg_log', { method: 'POST', body: new Uint8Array([1, 2]) })
    .then((r) => r.json()).then((r) => report(r.ok ? 'raw admitted' : 'raw refused: ' + r.error),
                                (e) => report('raw failed: ' + e));
`;

function frame(name, sandboxed) {
  const f = document.createElement('iframe');
  if (sandboxed) f.setAttribute('sandbox', 'allow-scripts');
  f.srcdoc = `<script>const NAME = '${name}';${frameScript}<\/script>`;
  f.style.display = 'none';
  document.body.appendChild(f);
}

async function main() {
  if (!shell) return;
  window.addEventListener('message', (e) => {
    if (e.data && e.data.fixture) log(`iframe ${e.data.fixture} ${e.data.text}`);
  });
  await log('platform ' + (await shell.invoke('app_platform')));
  try {
    await shell.invoke('no_such_command');
  } catch (e) {
    await log('unknown ' + e);
  }
  try {
    await shell.invoke('dbg_log', new Uint8Array([104, 105]), { 'x-upload-id': 'u1' });
  } catch (e) {
    await log('raw ' + e);
  }
  await shell.listen('fixture:ping', (p) => log('event fixture:ping ' + JSON.stringify(p)));
  await shell.emit('fixture:ping', { n: 1 });
  frame('same-origin', false);
  frame('sandboxed', true);
  await log('ready');
}

main().catch((e) => log('fixture error ' + e));
