// The shell's test page: exercises the bridge and reports through dbg_log, whose
// lines ("[quorin-js] ...") the tests read on the application's stderr.
const shell = window.__QUORIN_INTERNALS__;
const app = document.getElementById('app');
app.textContent = shell ? 'Quorin Talvex' : 'Quorin Talvex (no shell)';

const log = (msg) => shell.invoke('dbg_log', { msg });

// Registered before the page has loaded: events sent earlier must still arrive.
if (shell) shell.listen('test:early', (e) => log('early ' + JSON.stringify(e.payload)));

const frameScript = `
  const report = (text) => parent.postMessage({ fixture: NAME, text }, '*');
  report(window.__QUORIN_INTERNALS__ ? 'shell present' : 'shell absent');
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorin;
  if (!h) report('no handler');
  else h.postMessage({ cmd: 'dbg_log', args: { msg: 'from iframe ' + NAME } })
    .then((t) => JSON.parse(t)).then((r) => report(r && r.ok ? 'admitted' : 'refused: ' + r.error),
                                    (e) => report('failed: ' + e));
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
  // Started with the plug-in scenario's link: that page instead of this one.
  const links = await shell.invoke('plugin:deep-link|get_current');
  const scenario = (links || []).find((l) => l.startsWith('quorin://test/'));
  if (scenario) return (await import('./plugins-Vx81qPz3.js')).run(shell, log, new URL(scenario));
  window.addEventListener('message', (e) => {
    if (e.data && e.data.fixture) log(`iframe ${e.data.fixture} ${e.data.text}`);
  });
  await log('platform ' + (await shell.invoke('app_platform')));
  try {
    await shell.invoke('no_such_command');
  } catch (e) {
    await log('unknown ' + e.message + ' (' + e.code + ')');
  }
  try {
    await shell.invoke('dbg_log', new Uint8Array([104, 105]), { 'x-upload-id': 'u1' });
  } catch (e) {
    await log('raw ' + e.message + ' (' + e.code + ')');
  }
  await shell.listen('fixture:ping', (e) => log(`event ${e.event} ${JSON.stringify(e.payload)}`));
  await shell.emit('fixture:ping', { n: 1 });
  frame('same-origin', false);
  frame('sandboxed', true);
  await log('ready');
  await leave();
}

// Every way out of the page: none may navigate the main frame away. The
// addresses are a closed loopback port (one WebKit does not block by itself), so a fault here sends nothing anywhere.
async function leave() {
  const link = (href, target) => {
    const a = document.createElement('a');
    a.href = href;
    if (target) a.target = target;
    document.body.appendChild(a);
    a.click();
  };
  link('http://127.0.0.1:3/link');
  link('http://127.0.0.1:3/blank', '_blank');
  await new Promise((r) => setTimeout(r, 200));
  location.href = 'http://127.0.0.1:3/script';
  await new Promise((r) => setTimeout(r, 1500));
  await log('still here ' + location.href);
}

main().catch((e) => log('fixture error ' + e));
