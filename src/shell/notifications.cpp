/*
 * Sends a desktop notification as a chain of asynchronous D-Bus steps: get the session bus, ask
 * the server for its capabilities, then call Notify with texts escaped if the server reads markup.
 * One heap-allocated Pending travels along as the callbacks' user data, and each callback either
 * passes it on or frees it. A failure at any step ends the chain without a report.
 */
#include "shell/notifications.h"

#include <gio/gio.h>

#include <memory>

namespace shell {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

struct Pending {
  std::string app_name, app_id, title, body;
  GDBusConnection* bus = nullptr;
  // Gives back the reference that g_bus_get_finish handed out; `bus` is still null when the
  // connection failed.
  ~Pending() {
    if (bus) g_object_unref(bus);
  }
};

void on_notified(GObject* src, GAsyncResult* res, gpointer) {
  GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
  if (v) g_variant_unref(v);
}

void on_capabilities(GObject* src, GAsyncResult* res, gpointer data) {
  // Pending is owned from here on, so each return frees it. The Notify call below keeps its own
  // reference to the connection and does not need Pending to outlive this function.
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  GError* err = nullptr;
  GVariant* caps = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
  if (!caps) {
    g_error_free(err);
    return;
  }
  bool markup = false;
  GVariantIter* it = nullptr;
  const char* cap = nullptr;
  g_variant_get(caps, "(as)", &it);
  // "&s" lends a pointer into `caps` instead of copying, so `caps` may be released only after the
  // loop.
  while (g_variant_iter_next(it, "&s", &cap))
    if (g_strcmp0(cap, "body-markup") == 0) markup = true;
  g_variant_iter_free(it);
  g_variant_unref(caps);

  // Titles and bodies carry text written by others (chat, mail subjects).
  std::string title = markup ? escape_markup(p->title) : p->title;
  std::string body = markup ? escape_markup(p->body) : p->body;
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // The desktop finds the application's entry (and so its name and settings)
  // by this hint; the icon is installed under the same name.
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(p->app_id.c_str()));
  // g_variant_new consumes both builders, so they are not cleared here. Id 0 asks for a new
  // notification instead of replacing one, and -1 leaves the display time to the server.
  g_dbus_connection_call(p->bus, kService, kPath, kService, "Notify",
                         g_variant_new("(susssasa{sv}i)", p->app_name.c_str(), 0u, p->app_id.c_str(), title.c_str(),
                                       body.c_str(), &actions, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_notified, nullptr);
}

void on_bus(GObject*, GAsyncResult* res, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  p->bus = g_bus_get_finish(res, nullptr);
  if (!p->bus) {
    // No further callback will receive Pending, so it is freed here.
    delete p;
    return;
  }
  g_dbus_connection_call(p->bus, kService, kPath, kService, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_capabilities, p);
}

}  // namespace

std::string escape_markup(const std::string& body) {
  char* e = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
  std::string out(e);
  g_free(e);
  return out;
}

void send_notification(const std::string& app_name, const std::string& app_id, const std::string& title,
                       const std::string& body) {
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new Pending{app_name, app_id, title, body});
}

}  // namespace shell
