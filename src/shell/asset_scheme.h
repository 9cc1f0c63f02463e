// The application's own URI scheme: serves the embedded interface (GET) and
// takes raw invocations (POST to the invoke path). Registered once per web
// context; secure, so pages of the origin are a secure context.
#pragma once

typedef struct _WebKitWebContext WebKitWebContext;

namespace shell {

class Application;

void register_asset_scheme(WebKitWebContext* ctx, Application& app);

}  // namespace shell
