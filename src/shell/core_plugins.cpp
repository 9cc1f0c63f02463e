/*
 * Implements the shell's built-in commands for events, application facts, the window, paths and
 * resources as free functions that take the Call first and answer a Result. Window commands go
 * through on_window, which finds the window by label and hands it to a small lambda, so a missing
 * window is dealt with in one place. Path commands mostly compute on text, with user_base_dirs()
 * giving the named folders and the working directory giving the start of path_resolve.
 * core_plugins() then hands out one row-based plug-in for each group.
 */
#include "shell/core_plugins.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <map>

#include "shell/permissions.h"
#include "shell/plugin_rows.h"
#include "shell/plugin_run.h"

namespace shell {

namespace cmd {

// ---- event ----

Result<void> event_emit(Call& c, std::string event, std::optional<core::Json> payload) {
  // An empty name is refused before the application is reached, and the failure text names the
  // command that was called.
  if (event.empty())
    return core::fail(core::Code::invalid_argument, "invalid args `event` for command {}: expected a non-empty string",
                      c.name());
  // A left-out payload becomes JSON null, so an event carries a payload value in either case.
  app_of(c).emit(event, payload.value_or(core::Json(nullptr)));
  return {};
}

// Listeners live in the page; the shell delivers every event to it.
Result<void> event_none(Call&) { return {}; }

// ---- app ----

Result<std::string> app_version(Call& c) { return app_of(c).context().config.version; }
Result<std::string> app_name(Call& c) { return app_of(c).context().config.product_name; }
Result<std::string> app_identifier(Call& c) { return app_of(c).context().config.identifier; }
Result<std::string> app_bundle_type(Call&) { return std::string("executable"); }
Result<bool> app_supports_multiple_windows(Call&) { return false; }
// Succeeds without doing anything.
Result<void> app_none(Call&) { return {}; }

// ---- window ----

namespace {

// A call without a label means "main". A label that names no window becomes a failure here, so
// callers never receive a null pointer.
Result<Window*> window_of(Call& c, const Label& label) {
  Window* w = app_of(c).window(label.value_or("main"));
  if (!w) return core::fail("window not found");
  return w;
}

// `fn` on the window named by `label`.
template <class F>
auto on_window(Call& c, const Label& label, F fn) -> Result<decltype(fn(std::declval<Window&>()))> {
  // An unknown label ends the command here, before `fn` runs, so `fn` may use its window without a
  // null check.
  SHELL_TRY(Window * w, window_of(c, label));
  // A void `fn` has no value to put in the Result, so the two cases need their own return; the
  // test is made at compile time because `return fn(*w)` would not fit the void case.
  if constexpr (std::is_void_v<decltype(fn(*w))>) {
    fn(*w);
    return {};
  } else {
    return fn(*w);
  }
}

}  // namespace

Result<bool> window_is_visible(Call& c, Label l) {
  return on_window(c, l, [](Window& w) { return w.is_visible(); });
}
Result<bool> window_is_focused(Call& c, Label l) {
  return on_window(c, l, [](Window& w) { return w.is_focused(); });
}
Result<bool> window_is_minimized(Call& c, Label l) {
  return on_window(c, l, [](Window& w) { return w.is_minimized(); });
}
Result<bool> window_is_fullscreen(Call& c, Label l) {
  return on_window(c, l, [](Window& w) { return w.is_fullscreen(); });
}
Result<bool> window_is_maximized(Call& c, Label l) {
  return on_window(c, l, [](Window& w) { return w.is_maximized(); });
}
// GTK answers with gboolean, which is an int. The bool() matters here and in the next getters, as
// the lambda's return type decides which Result on_window yields.
Result<bool> window_is_resizable(Call& c, Label l) {
  return on_window(c, l, [](Window& w) { return bool(gtk_window_get_resizable(GTK_WINDOW(w.widget()))); });
}
Result<bool> window_is_decorated(Call& c, Label l) {
  return on_window(c, l, [](Window& w) { return bool(gtk_window_get_decorated(GTK_WINDOW(w.widget()))); });
}
Result<bool> window_is_closable(Call& c, Label l) {
  return on_window(c, l, [](Window& w) { return bool(gtk_window_get_deletable(GTK_WINDOW(w.widget()))); });
}
Result<bool> window_is_enabled(Call& c, Label l) {
  return on_window(c, l, [](Window& w) { return bool(gtk_widget_get_sensitive(w.widget())); });
}
// Even a constant answer goes through on_window, so an unknown label still fails instead of
// answering true.
Result<bool> window_always_true(Call& c, Label l) {
  return on_window(c, l, [](Window&) { return true; });
}
Result<bool> window_always_false(Call& c, Label l) {
  return on_window(c, l, [](Window&) { return false; });
}
Result<std::string> window_title(Call& c, Label l) {
  return on_window(c, l, [](Window& w) { return std::string(gtk_window_get_title(GTK_WINDOW(w.widget()))); });
}
Result<int> window_scale_factor(Call& c, Label l) {
  return on_window(c, l, [](Window& w) { return gtk_widget_get_scale_factor(w.widget()); });
}
// The answer comes from a GTK setting of the whole application; the window only has to exist. It
// reports the dark preference flag and nothing else about the theme in use.
Result<std::string> window_theme(Call& c, Label l) {
  return on_window(c, l, [](Window&) {
    gboolean dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
    return std::string(dark ? "dark" : "light");
  });
}
// Measured on the web view, not on the window around it. GTK counts in logical pixels, so both
// sides are multiplied by the scale factor: 800 x 600 at factor 2 gives 1600 x 1200.
Result<PhysicalSize> window_inner_size(Call& c, Label l) {
  return on_window(c, l, [](Window& w) {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(w.web_view()), &a);
    int s = gtk_widget_get_scale_factor(w.widget());
    return PhysicalSize{a.width * s, a.height * s};
  });
}
// Takes the size of the GTK window instead of the web view, scaled the same way.
Result<PhysicalSize> window_outer_size(Call& c, Label l) {
  return on_window(c, l, [](Window& w) {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w.widget()), &width, &height);
    int s = gtk_widget_get_scale_factor(w.widget());
    return PhysicalSize{width * s, height * s};
  });
}
// The position is scaled like the sizes: (100, 50) at factor 2 becomes (200, 100).
Result<PhysicalPosition> window_position(Call& c, Label l) {
  return on_window(c, l, [](Window& w) {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(w.widget()), &x, &y);
    int s = gtk_widget_get_scale_factor(w.widget());
    return PhysicalPosition{x * s, y * s};
  });
}
Result<void> window_show(Call& c, Label l) {
  return on_window(c, l, [](Window& w) { w.show(); });
}
Result<void> window_hide(Call& c, Label l) {
  return on_window(c, l, [](Window& w) { w.hide(); });
}
Result<void> window_set_focus(Call& c, Label l) {
  return on_window(c, l, [](Window& w) { w.set_focus(); });
}
Result<void> window_unminimize(Call& c, Label l) {
  return on_window(c, l, [](Window& w) { w.unminimize(); });
}
Result<void> window_toggle_maximize(Call& c, Label l) {
  return on_window(c, l, [](Window& w) {
    // The direction is chosen from the state at the time of the call. Both GTK calls are requests
    // to the window manager, and nothing here waits for the new state.
    if (w.is_maximized())
      gtk_window_unmaximize(GTK_WINDOW(w.widget()));
    else
      gtk_window_maximize(GTK_WINDOW(w.widget()));
  });
}
Result<void> window_set_fullscreen(Call& c, Label l, bool value) {
  return on_window(c, l, [value](Window& w) { w.set_fullscreen(value); });
}
// The list is empty when "main" does not exist, which is not a failure.
Result<std::vector<std::string>> window_get_all(Call& c) {
  std::vector<std::string> labels;
  if (app_of(c).window("main")) labels.emplace_back("main");
  return labels;
}
// The text takes the command's name from the call, so this one function can serve several
// commands.
Result<void> window_unsupported(Call& c) { return core::fail("{} is not supported on this platform", c.name()); }

// ---- path: the user's folders by name and pure path arithmetic ----

Result<std::string> path_resolve_directory(Call&, std::string directory, std::optional<std::string> path) {
  // Maps the names the page uses to the keys of user_base_dirs(). Each value must exist there,
  // because at() below throws on a missing key.
  static const std::map<std::string, std::string> names = {{"home", "HOME"},         {"download", "DOWNLOAD"},
                                                           {"document", "DOCUMENT"}, {"desktop", "DESKTOP"},
                                                           {"video", "VIDEO"},       {"appData", "APPDATA"}};
  auto it = names.find(directory);
  if (it == names.end()) return core::fail("unknown folder {}", directory);
  std::filesystem::path dir = user_base_dirs().at(it->second);
  if (path) dir /= *path;
  // "." and ".." are folded by text alone, so the folder need not exist and symbolic links are not
  // followed.
  return dir.lexically_normal().string();
}

// {"/a", "b", "../c"} becomes "/a/b/../c" and then "/a/c". An empty list gives an empty text.
Result<std::string> path_join(Call&, std::vector<std::string> paths) {
  std::filesystem::path p;
  for (const auto& part : paths) p /= part;
  return p.lexically_normal().string();
}

Result<std::string> path_normalize(Call&, std::string path) {
  return std::filesystem::path(path).lexically_normal().string();
}

// Starts at the working directory, and an absolute part replaces all that came before it: from
// "/work", {"a", "/b", "../c"} goes through "/work/a", "/b" and "/b/../c" to "/c".
Result<std::string> path_resolve(Call&, std::vector<std::string> paths) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::current_path(ec);
  for (const auto& part : paths) p /= part;
  return p.lexically_normal().string();
}

Result<std::string> path_dirname(Call&, std::string path) { return std::filesystem::path(path).parent_path().string(); }

Result<std::string> path_basename(Call&, std::string path, std::optional<std::string> ext) {
  std::string base = std::filesystem::path(path).filename().string();
  // The ending is cut only when something is left before it: "a.txt" with ".txt" gives "a", while
  // a file named just ".txt" keeps its name.
  if (ext && base.size() > ext->size() && base.compare(base.size() - ext->size(), ext->size(), *ext) == 0)
    base.resize(base.size() - ext->size());
  return base;
}

Result<std::string> path_extname(Call&, std::string path) {
  std::string ext = std::filesystem::path(path).extension().string();
  // extension() includes the dot, which is dropped: "x.tar.gz" gives "gz". The empty case is kept
  // apart because substr(1) throws on an empty string.
  return ext.empty() ? ext : ext.substr(1);
}

Result<bool> path_is_absolute(Call&, std::string path) { return std::filesystem::path(path).is_absolute(); }

// ---- resources ----

Result<void> resources_close(Call&, std::uint32_t rid) {
  // An id that close() does not accept is reported to the caller instead of being passed over.
  if (!resources().close(rid)) return core::fail("resource id {} is invalid", rid);
  return {};
}

}  // namespace cmd

// Makes new plug-in objects on each call and hands their ownership to the caller, in the order
// event, app, window, path, resources.
std::vector<std::unique_ptr<Plugin>> core_plugins() {
  std::vector<std::unique_ptr<Plugin>> v;
  v.push_back(std::make_unique<RowPlugin<EventRows>>());
  v.push_back(std::make_unique<RowPlugin<AppRows>>());
  v.push_back(std::make_unique<RowPlugin<WindowRows>>());
  v.push_back(std::make_unique<RowPlugin<PathRows>>());
  v.push_back(std::make_unique<RowPlugin<ResourcesRows>>());
  return v;
}

}  // namespace shell
