// The baseline of the start-up benchmark: the least a WebKitGTK window needs to
// show the same page from a scheme of its own, registered as the application
// registers its own (secure, CORS-enabled, same name and host, so module scripts
// load the same way), files read from disk. Prints "load-finished" on stderr
// when the page has loaded.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

static std::string g_root;

static void serve(WebKitURISchemeRequest* req, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(req);
  if (path.empty() || path == "/") path = "/index.html";
  GFile* f = g_file_new_for_path((g_root + path).c_str());
  GError* err = nullptr;
  GFileInputStream* in = g_file_read(f, nullptr, &err);
  g_object_unref(f);
  if (!in) {
    webkit_uri_scheme_request_finish_error(req, err);
    g_error_free(err);
    return;
  }
  static const char* const kTypes[][2] = {
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".html", "text/html"},
      {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".eot", "application/vnd.ms-fontobject"},
  };
  const char* type = "application/octet-stream";
  for (const auto& t : kTypes)
    if (g_str_has_suffix(path.c_str(), t[0])) type = t[1];
  webkit_uri_scheme_request_finish(req, G_INPUT_STREAM(in), -1, type);
  g_object_unref(in);
}

static void on_load(WebKitWebView*, WebKitLoadEvent ev, gpointer) {
  if (ev == WEBKIT_LOAD_FINISHED) {
    std::fprintf(stderr, "load-finished\n");
    std::fflush(stderr);
  }
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  g_root = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* ctx = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(ctx, "talvex", serve, nullptr, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, "talvex");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "talvex");
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(win), 1280, 800);
  GtkWidget* view = webkit_web_view_new_with_context(ctx);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  gtk_container_add(GTK_CONTAINER(win), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "talvex://localhost/index.html");
  gtk_widget_show_all(win);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  return 0;
}
