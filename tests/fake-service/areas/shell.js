// What the desktop shell's HTTP plug-in test needs beyond the real API: a large
// body, and a redirect to a host outside the plug-in's scope.
export function register(svc) {
  svc.route('GET', '/shell/big', (ctx) => ctx.send(200, Buffer.alloc(1 << 20, 'q')));
  svc.route('GET', '/shell/redirect-out', (ctx) => {
    const port = ctx.req.socket.localPort;
    ctx.res.writeHead(302, { Location: `http://127.0.0.2:${port}/api/app/updates/check` });
    ctx.res.end();
  });
}
