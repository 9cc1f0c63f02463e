// The plug-in scenario of the shell tests: every plug-in driven from the page
// through the bridge, each outcome one "P <step> <result>" line. The test has
// prepared HOME (files, a symlink leading out) and the fake service, and passes
// the scenario's values in the start-up link's query.
function helpers(shell, log) {
  const say = (step, value) => log(`P ${step} ${typeof value === 'string' ? value : JSON.stringify(value)}`);
  const call = async (cmd, ...args) => {
    try {
      return { ok: await shell.invoke(cmd, ...args) };
    } catch (e) {
      return { err: String(e) };
    }
  };
  const step = async (name, cmd, ...args) => say(name, await call(cmd, ...args));
  return { say, call, step };
}

// The session tokens of auth.json with a Secret Service on the bus.
async function tokens(shell, log) {
  const { call, step } = helpers(shell, log);
  const rid = (await call('plugin:store|load', { path: 'auth.json' })).ok;
  await step('token-moved', 'plugin:store|get', { rid, key: 'authToken' });
  await step('other-kept', 'plugin:store|get', { rid, key: 'other' });
  await call('plugin:store|set', { rid, key: 'trustToken', value: 'trust-2' });
  await step('token-save', 'plugin:store|save', { rid });
}

export async function run(shell, log, link) {
  if (link.pathname === '/tokens') return tokens(shell, log);
  const q = link.searchParams;
  const home = q.get('home'), origin = q.get('origin'), outside = q.get('outside');
  const { say, call, step } = helpers(shell, log);

  // Refused by the permission table, before any plug-in runs.
  await step('window-close', 'plugin:window|close', { label: 'main' });
  await step('window-maximize', 'plugin:window|maximize', { label: 'main' });
  await step('fs-read-dir', 'plugin:fs|read_dir', { path: home });

  // window
  await step('is-visible', 'plugin:window|is_visible', { label: 'main' });
  await step('set-fullscreen', 'plugin:window|set_fullscreen', { label: 'main', value: true });
  await step('is-fullscreen', 'plugin:window|is_fullscreen', { label: 'main' });
  await call('plugin:window|set_fullscreen', { label: 'main', value: false });
  await step('version', 'plugin:app|version');
  await step('download-dir', 'plugin:path|resolve_directory', { directory: 'download' });
  await step('join', 'plugin:path|join', { paths: [home, 'a', '..', 'b.txt'] });

  // store
  const rid = (await call('plugin:store|load', { path: 'settings.json' })).ok;
  await call('plugin:store|set', { rid, key: 'theme', value: { dark: true } });
  await step('store-save', 'plugin:store|save', { rid });
  await step('store-get', 'plugin:store|get', { rid, key: 'theme' });
  await step('store-missing', 'plugin:store|get', { rid, key: 'nothing' });
  await step('store-escape', 'plugin:store|load', { path: '../escape.json' });
  const auth = (await call('plugin:store|load', { path: 'auth.json' })).ok;
  await call('plugin:store|set', { rid: auth, key: 'authToken', value: 'tok-session-1' });
  await call('plugin:store|set', { rid: auth, key: 'trustToken', value: 'tok-trust-1' });
  await call('plugin:store|set', { rid: auth, key: 'plain', value: 1 });
  await step('auth-save', 'plugin:store|save', { rid: auth });
  await step('auth-get', 'plugin:store|get', { rid: auth, key: 'authToken' });

  // opener (the test build's opener only reports what it would open)
  await step('open-url', 'plugin:opener|open_url', { url: 'https://example.test/page' });
  await step('open-mailto', 'plugin:opener|open_url', { url: 'mailto:ali@example.test' });
  await step('open-path', 'plugin:opener|open_path', { path: home + '/Downloads' });
  await step('open-path-out', 'plugin:opener|open_path', { path: '/etc' });

  // fs
  const text = [...new TextEncoder().encode('merhaba dünya')];
  await step('mkdir', 'plugin:fs|mkdir', { path: home + '/Downloads/q', options: { recursive: true } });
  await step('write-file', 'plugin:fs|write_file', { path: home + '/Downloads/q/a.txt', data: text });
  await step('read-text', 'plugin:fs|read_text_file', { path: home + '/Downloads/q/a.txt' });
  await step('exists', 'plugin:fs|exists', { path: home + '/Downloads/q/a.txt' });
  const st = await call('plugin:fs|stat', { path: home + '/Downloads/q/a.txt' });
  say('stat', st.ok ? { isFile: st.ok.isFile, size: st.ok.size } : st);
  const fid = (await call('plugin:fs|open', { path: home + '/Downloads/q/b.bin', options: { write: true, create: true } })).ok;
  await step('write-raw', 'plugin:fs|write', new Uint8Array([1, 2, 3]), { rid: String(fid) });
  await step('write-json', 'plugin:fs|write', { rid: fid, data: [4, 5] });
  await step('close', 'plugin:resources|close', { rid: fid });
  await step('read-file', 'plugin:fs|read_file', { path: home + '/Downloads/q/b.bin' });
  await step('read-outside', 'plugin:fs|read_file', { path: outside + '/secret' });
  await step('read-dotdot', 'plugin:fs|read_file', { path: home + '/../outside/secret' });
  await step('read-symlink', 'plugin:fs|read_file', { path: home + '/link-out/secret' });
  await step('write-symlink', 'plugin:fs|write_file', { path: home + '/link-out/new', data: text });
  await step('remove', 'plugin:fs|remove', { path: home + '/Downloads/q', options: { recursive: true } });
  await step('exists-after', 'plugin:fs|exists', { path: home + '/Downloads/q' });

  // http, against the fake service
  const fetchOnce = async (url, init = {}) => {
    const r = await call('plugin:http|fetch', { clientConfig: { method: init.method || 'GET', url, headers: init.headers || [], data: init.data || null } });
    if (r.err) return r;
    const head = await call('plugin:http|fetch_send', { rid: r.ok });
    if (head.err) return head;
    const body = await call('plugin:http|fetch_read_body', { rid: head.ok.rid });
    if (body.err) return body;
    const type = head.ok.headers.find(([k]) => k.toLowerCase() === 'content-type');
    return { status: head.ok.status, type: type && type[1], body: new TextDecoder().decode(new Uint8Array(body.ok)) };
  };
  say('http-get', await fetchOnce(origin + '/api/app/updates/check'));
  say('http-post', await fetchOnce(origin + '/__test/users', { method: 'POST', headers: [['content-type', 'application/json']], data: [...new TextEncoder().encode('{"name":"veli"}')] }));
  say('http-big', await fetchOnce(origin + '/shell/big').then((r) => ({ status: r.status, length: r.body && r.body.length })));
  say('http-foreign', await fetchOnce(origin.replace('127.0.0.1', '127.0.0.2') + '/api/x'));
  say('http-redirect-out', await fetchOnce(origin + '/shell/redirect-out'));
  const slow = (await call('plugin:http|fetch', { clientConfig: { method: 'GET', url: origin + '/api/slow', headers: [], data: null } })).ok;
  const pending = call('plugin:http|fetch_send', { rid: slow });
  await call('plugin:http|fetch_cancel', { rid: slow });
  say('http-abort', await pending);

  // notification
  await step('notify-granted', 'plugin:notification|is_permission_granted');
  await step('notify-request', 'plugin:notification|request_permission');
  await step('notify', 'plugin:notification|notify', { options: { title: 'Ali <b>', body: 'a & b <i>x</i>' } });

  // deep links opened while running
  const got = new Promise((resolve) => shell.listen('deep-link://new-url', (e) => resolve(e.payload)));
  await say('waiting-for-link', '');
  say('new-url', await got);

  // dialogs: the test closes them as a user would
  const chosen = call('plugin:dialog|open', { options: { title: 'Pick the test file' } });
  await say('dialog-shown', '');
  say('dialog-open', await chosen);

  // updater: the first download is tampered with, the second is the real one
  const tryUpdate = async () => {
    const up = await call('plugin:updater|check', { timeout: 10000 });
    if (up.err || !up.ok) return up;
    const events = [];
    const off = await shell.listen(`updater://progress/${up.ok.rid}`, (e) => events.push(e.payload.event));
    const r = await call('plugin:updater|download_and_install', { rid: up.ok.rid });
    off();
    return { version: up.ok.version, result: r, events: [...new Set(events)] };
  };
  say('update-tampered', await tryUpdate());
  say('update-good', await tryUpdate());
  await step('restart', 'plugin:process|restart');
}
