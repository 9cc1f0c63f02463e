/*
 * Answers requests on the application's URI scheme from a single callback. A path that starts with
 * the invoke prefix goes to the bridge of the window owning the requesting view; any other path is
 * looked up among the context's assets and answered with 200 or a 404 error.
 */
#include "shell/asset_scheme.h"

#include <webkit2/webkit2.h>

#include <cstring>

#include "context/assets.h"
#include "shell/bridge.h"
#include "shell/shell.h"

namespace shell {

namespace {

struct SchemeData {
  Application* app;
};

void finish_error(WebKitURISchemeRequest* request, int code, const char* message) {
  GError* err = g_error_new_literal(g_quark_from_static_string("quorin-scheme"), code, message);
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  Application& app = *static_cast<SchemeData*>(data)->app;
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string p = path ? path : "/";

  // A match only at position 0, so a prefix test; Bridge::handle_raw relies on it when it cuts
  // that many characters off the path.
  if (p.rfind(kInvokePath, 0) == 0) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    Window* w = view ? static_cast<Window*>(g_object_get_data(G_OBJECT(view), "quorin-window")) : nullptr;
    if (!w || !method || std::strcmp(method, "POST") != 0) {
      finish_error(request, 405, "invocations are POST requests of the main window");
      return;
    }
    // The answer may come after this returns: the bridge keeps its own reference on the request
    // until then.
    w->bridge().handle_raw(request);
    return;
  }

  auto asset = context::resolve_asset(*app.context().assets, p);
  if (!asset) {
    finish_error(request, 404, "not found");
    return;
  }
  gsize size = asset->bytes.size();
  // Copies the bytes, so the response does not depend on `asset`, which ends with this call.
  GBytes* bytes = g_bytes_new(asset->bytes.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* ctx, Application& app) {
  // The context frees the SchemeData through the callback, but `app` is held only by address and
  // must outlive its requests.
  webkit_web_context_register_uri_scheme(ctx, kScheme, serve, new SchemeData{&app},
                                         [](gpointer d) { delete static_cast<SchemeData*>(d); });
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);
}

}  // namespace shell
