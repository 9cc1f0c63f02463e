// StatusNotifierItem and dbusmenu over GDBus.
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>

#include "shell/tray_icon.h"

namespace shell {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// GDBus checks calls and property reads against this description before a handler runs, so a
// member added here needs a branch in the matching handler. The order of the two interfaces
// matters: start() takes the item as interfaces[0] and the menu as interfaces[1].
constexpr const char* kXml =
    "<node>"
    "<interface name='org.kde.StatusNotifierItem'>"
    "<method name='Activate'><arg type='i' direction='in'/><arg type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg type='i' direction='in'/><arg type='i' direction='in'/></method>"
    "<method name='ContextMenu'><arg type='i' direction='in'/><arg type='i' direction='in'/></method>"
    "<method name='Scroll'><arg type='i' direction='in'/><arg type='s' direction='in'/></method>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionMovieName' type='s' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<signal name='NewIcon'/><signal name='NewToolTip'/><signal name='NewStatus'><arg type='s'/></signal>"
    "</interface>"
    "<interface name='com.canonical.dbusmenu'>"
    "<method name='GetLayout'><arg type='i' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='u' direction='out'/><arg type='(ia{sv}av)' direction='out'/></method>"
    "<method name='GetGroupProperties'><arg type='ai' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='a(ia{sv})' direction='out'/></method>"
    "<method name='GetProperty'><arg type='i' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='out'/></method>"
    "<method name='Event'><arg type='i' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='v' direction='in'/><arg type='u' direction='in'/></method>"
    "<method name='EventGroup'><arg type='a(isvu)' direction='in'/><arg type='ai' direction='out'/></method>"
    "<method name='AboutToShow'><arg type='i' direction='in'/><arg type='b' direction='out'/></method>"
    "<method name='AboutToShowGroup'><arg type='ai' direction='in'/><arg type='ai' direction='out'/>"
    "<arg type='ai' direction='out'/></method>"
    "<property name='Version' type='u' access='read'/>"
    "<property name='TextDirection' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='IconThemePath' type='as' access='read'/>"
    "<signal name='ItemsPropertiesUpdated'><arg type='a(ia{sv})'/><arg type='a(ias)'/></signal>"
    "<signal name='LayoutUpdated'><arg type='u'/><arg type='i'/></signal>"
    "<signal name='ItemActivationRequested'><arg type='i'/><arg type='u'/></signal>"
    "</interface>"
    "</node>";

// Numbers the trays of this process, so that a second one under the same pid gets a bus name of
// its own.
std::atomic<int> g_instances{0};

// Exports the icon and its menu as two objects on the session bus and answers the host from opts_,
// which stays unchanged after construction. GDBus calls the static functions with `this` as user
// data, so the object must stay at its address until the destructor has withdrawn them.
class SniTray : public TrayIcon {
 public:
  explicit SniTray(TrayOptions o) : opts_(std::move(o)) {}

  // Undoes start() from whatever point it reached: an id is zero until its step has succeeded, and
  // without a bus only the cancellable is left to release.
  ~SniTray() override {
    // A registration still under way answers into a tray that is gone.
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
    if (!bus_) return;
    if (watch_) g_bus_unwatch_name(watch_);
    if (item_reg_) g_dbus_connection_unregister_object(bus_, item_reg_);
    if (menu_reg_) g_dbus_connection_unregister_object(bus_, menu_reg_);
    if (owner_) g_bus_unown_name(owner_);
    // Writes out the queued messages, the release of the name among them. A process ending right
    // after this would otherwise take them with it.
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }

  std::string service_name() const override { return service_; }
  bool shown() const override { return shown_; }

  // Without a session bus this succeeds and leaves the tray inert: service_ stays empty and shown_
  // false. A failure may leave the first object exported, which the destructor withdraws.
  core::Result<void> start() {
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus_) return {};
    GError* err = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, &err);
    if (!node) {
      std::string m = err->message;
      g_error_free(err);
      return core::fail("tray: {}", m);
    }
    // The third slot, the property setter, is null because kXml declares its properties read-only.
    static const GDBusInterfaceVTable item_vt = {item_method, item_property, nullptr, {}};
    static const GDBusInterfaceVTable menu_vt = {menu_method, menu_property, nullptr, {}};
    item_reg_ = g_dbus_connection_register_object(bus_, kItemPath, node->interfaces[0], &item_vt, this, nullptr, &err);
    // The menu is tried only when the item went through, so err holds at most one error; GLib does
    // not allow a set GError to be overwritten.
    if (item_reg_)
      menu_reg_ =
          g_dbus_connection_register_object(bus_, kMenuPath, node->interfaces[1], &menu_vt, this, nullptr, &err);
    // Each registration keeps its own reference to its interface description, so the parsed node
    // can go on both the good and the failed path.
    g_dbus_node_info_unref(node);
    if (!item_reg_ || !menu_reg_) {
      std::string m = err ? err->message : "cannot export the tray icon";
      if (err) g_error_free(err);
      return core::fail("tray: {}", m);
    }
    // Process 4242 gets org.kde.StatusNotifierItem-4242-1 for its first tray. The name must be set
    // before the watch starts, because on_watcher sends it.
    service_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++g_instances);
    owner_ = g_bus_own_name_on_connection(bus_, service_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, this,
                                          nullptr);
    // GDBus also reports the state at the start: on_watcher runs for a watcher already present,
    // on_watcher_gone if there is none. The tray host may therefore start before or after the
    // application.
    watch_ = g_bus_watch_name_on_connection(bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher, on_watcher_gone,
                                            this, nullptr);
    return {};
  }

 private:
  // Every time a tray host's watcher appears, the item registers with it; it
  // is shown once the watcher has taken the registration.
  static void on_watcher(GDBusConnection* bus, const char*, const char*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    // Asynchronous, so the main loop does not wait for the tray host; the outcome arrives in
    // on_registered.
    g_dbus_connection_call(bus, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", self->service_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           self->cancel_, on_registered, self);
  }
  // Can run after the destructor, when the cancelled call completes and data points to freed
  // memory. The error is therefore tested for cancellation before data is touched.
  static void on_registered(GObject* bus, GAsyncResult* res, gpointer data) {
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), res, &err);
    if (reply) {
      g_variant_unref(reply);
      static_cast<SniTray*>(data)->shown_ = true;
      return;
    }
    const bool gone = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(err);
    if (!gone) static_cast<SniTray*>(data)->shown_ = false;
  }
  // Clears the flag until the watcher returns, when on_watcher registers the item again.
  static void on_watcher_gone(GDBusConnection*, const char*, gpointer data) {
    static_cast<SniTray*>(data)->shown_ = false;
  }

  // Builds a list of (width, height, bytes) with one picture, or an empty list of the same type
  // when there is no image.
  GVariant* pixmaps() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    if (opts_.icon && !opts_.icon->rgba.empty()) {
      const auto& img = *opts_.icon;
      // ARGB32 in network byte order.
      std::vector<guint8> argb(img.rgba.size());
      // Moves alpha from last to first: the bytes 10 20 30 ff become ff 10 20 30. The bound on i +
      // 3 keeps a trailing partial pixel from being read past the end.
      for (std::size_t i = 0; i + 3 < img.rgba.size(); i += 4) {
        argb[i] = img.rgba[i + 3];
        argb[i + 1] = img.rgba[i];
        argb[i + 2] = img.rgba[i + 1];
        argb[i + 3] = img.rgba[i + 2];
      }
      // Copies the bytes, so argb may go out of scope while the variant lives on.
      GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      g_variant_builder_add(&b, "(ii@ay)", img.width, img.height, data);
    }
    return g_variant_builder_end(&b);
  }

  // Each value must have the type declared in kXml, hence the typed empty lists for pictures the
  // icon does not use. The variants are returned floating and GDBus takes them over.
  static GVariant* item_property(GDBusConnection*, const char*, const char*, const char*, const char* prop, GError**,
                                 gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    std::string p = prop;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(self->opts_.id.c_str());
    if (p == "Title") return g_variant_new_string(self->opts_.tooltip.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return self->pixmaps();
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap")
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName")
      return g_variant_new_string("");
    if (p == "ToolTip") {
      GVariantBuilder icons;
      g_variant_builder_init(&icons, G_VARIANT_TYPE("a(iiay)"));
      return g_variant_new("(sa(iiay)ss)", "", &icons, self->opts_.tooltip.c_str(), "");
    }
    // Tells the host to open the menu on a left click. item_method drops Activate under the same
    // option, so the two must change together.
    if (p == "ItemIsMenu") return g_variant_new_boolean(self->opts_.menu_on_left_click);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  // The host's calls carry only a position, so each one is passed on as a completed click, with
  // state up.
  void fire(TrayEvent::Button button, int x, int y) {
    if (!opts_.on_event) return;
    TrayEvent e;
    e.kind = TrayEvent::Kind::click;
    e.button = button;
    e.state = TrayEvent::State::up;
    e.x = x;
    e.y = y;
    opts_.on_event(e);
  }

  // Replies before the callback runs, so a slow one does not keep the host waiting. The reply uses
  // up inv and the params it owns, so the position is read first. Scroll has other arguments and
  // gets the bare reply.
  static void item_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                          GDBusMethodInvocation* inv, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    std::string m = method;
    gint32 x = 0, y = 0;
    if (m == "Activate" || m == "SecondaryActivate" || m == "ContextMenu") g_variant_get(params, "(ii)", &x, &y);
    g_dbus_method_invocation_return_value(inv, nullptr);
    if (m == "Activate") {
      if (self->opts_.menu_on_left_click) return;  // the host shows the menu
      self->fire(TrayEvent::Button::left, x, y);
    } else if (m == "SecondaryActivate") {
      self->fire(TrayEvent::Button::middle, x, y);
    } else if (m == "ContextMenu") {
      self->fire(TrayEvent::Button::right, x, y);
    }
  }

  // ---- the menu ----

  GVariant* item_props(int id) const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    if (id == 0) {
      g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
    } else {
      const TrayMenuItem& it = opts_.menu[id - 1];
      g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("standard"));
      g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(it.text.c_str()));
      g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(it.enabled));
      g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
    }
    return g_variant_builder_end(&b);
  }

  // Builds the node for id and its children down to depth, where 0 means none and -1 no limit. The
  // menu is flat, so only the root has children: layout(0, 1) with three entries gives the root
  // and nodes 1 to 3, each built with depth 0.
  GVariant* layout(int id, int depth) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (id == 0 && depth != 0)
      for (int i = 1; i <= int(opts_.menu.size()); ++i)
        g_variant_builder_add(&children, "v", layout(i, depth > 0 ? depth - 1 : depth));
    return g_variant_new("(i@a{sv}av)", id, item_props(id), &children);
  }

  // The root counts as valid: with three entries, 0 to 3 pass and 4 does not.
  bool valid(int id) const { return id >= 0 && id <= int(opts_.menu.size()); }

  // Passes on the entry's string id. The root, an unknown id and a disabled entry are dropped
  // silently, as the host already has its reply.
  void clicked(int id) {
    if (id >= 1 && id <= int(opts_.menu.size()) && opts_.menu[id - 1].enabled && opts_.on_menu)
      opts_.on_menu(opts_.menu[id - 1].id);
  }

  // Each branch answers inv exactly once. The reply releases inv and its params, so whatever is
  // needed afterwards must be copied out before.
  static void menu_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                          GDBusMethodInvocation* inv, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    std::string m = method;
    if (m == "GetLayout") {
      gint32 parent = 0, depth = -1;
      // The null skips the list of wanted property names; the answer carries the full set.
      g_variant_get(params, "(ii@as)", &parent, &depth, nullptr);
      if (!self->valid(parent)) {
        g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no such item");
        return;
      }
      // The revision can stay at 1 because the menu does not change after construction.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u@(ia{sv}av))", 1u, self->layout(parent, depth)));
    } else if (m == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      g_variant_get(params, "(ai@as)", &ids, nullptr);
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
      gint32 id;
      // Unknown ids are left out instead of failing the call: asked for 1 and 9 with three
      // entries, it answers for 1 alone.
      while (g_variant_iter_next(ids, "i", &id))
        if (self->valid(id)) g_variant_builder_add(&b, "(i@a{sv})", id, self->item_props(id));
      g_variant_iter_free(ids);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &b));
    } else if (m == "GetProperty") {
      gint32 id = 0;
      const char* name = nullptr;
      g_variant_get(params, "(i&s)", &id, &name);
      GVariant* props = self->valid(id) ? self->item_props(id) : nullptr;
      GVariant* v = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
      // props is still floating, so it is sunk before the unref. v has a reference of its own and
      // outlives it.
      if (props) g_variant_unref(g_variant_ref_sink(props));
      if (!v) {
        g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no such property");
        return;
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", v));
      g_variant_unref(v);
    } else if (m == "Event") {
      gint32 id = 0;
      const char* event = nullptr;
      g_variant_get(params, "(i&s@vu)", &id, &event, nullptr, nullptr);
      // Copied because event points into params, which may be gone after the reply below.
      std::string ev = event ? event : "";
      g_dbus_method_invocation_return_value(inv, nullptr);
      if (ev == "clicked") self->clicked(id);
    } else if (m == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      GVariantBuilder missing;
      g_variant_builder_init(&missing, G_VARIANT_TYPE("ai"));
      // Clicks are collected here and run after the reply, in the order received. With three
      // entries, clicks on 2 and 7 report 7 as missing and then run entry 2.
      std::vector<int> to_click;
      gint32 id;
      const char* event;
      GVariant* v;
      guint32 ts;
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, &v, &ts)) {
        if (!self->valid(id))
          g_variant_builder_add(&missing, "i", id);
        else if (g_strcmp0(event, "clicked") == 0)
          to_click.push_back(id);
        // g_variant_iter_next hands out a new reference for each event and leaves its release to
        // the loop.
        g_variant_unref(v);
      }
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ai)", &missing));
      for (int c : to_click) self->clicked(c);
    } else if (m == "AboutToShow") {
      // FALSE: a fixed menu needs no new layout before it opens.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
      GVariantBuilder a, b;
      g_variant_builder_init(&a, G_VARIANT_TYPE("ai"));
      g_variant_builder_init(&b, G_VARIANT_TYPE("ai"));
      g_dbus_method_invocation_return_value(inv, g_variant_new("(aiai)", &a, &b));
    } else {
      g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no such method");
    }
  }

  static GVariant* menu_property(GDBusConnection*, const char*, const char*, const char*, const char* prop, GError**,
                                 gpointer) {
    std::string p = prop;
    if (p == "Version") return g_variant_new_uint32(3);
    if (p == "TextDirection") return g_variant_new_string("ltr");
    if (p == "Status") return g_variant_new_string("normal");
    if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }

  TrayOptions opts_;
  GDBusConnection* bus_ = nullptr;
  // Zero means not registered, which the destructor relies on.
  guint item_reg_ = 0, menu_reg_ = 0, owner_ = 0, watch_ = 0;
  std::string service_;
  // Made with the object and not in start(), so the destructor can cancel and release it even when
  // there was no bus.
  GCancellable* cancel_ = g_cancellable_new();
  bool shown_ = false;
};

}  // namespace

// When start() fails, the only reference goes here and the destructor cleans up. A missing session
// bus is no failure: the caller gets a tray whose shown() stays false.
core::Result<std::shared_ptr<TrayIcon>> TrayIcon::create(TrayOptions opts) {
  auto tray = std::make_shared<SniTray>(std::move(opts));
  QTRY(tray->start());
  return std::shared_ptr<TrayIcon>(tray);
}

}  // namespace shell
