#include "shell/core_plugins.h"

#include <gtk/gtk.h>

#include <filesystem>
#include <map>

#include "shell/permissions.h"
#include "shell/plugins/plugin_base.h"

namespace shell {

namespace {

using core::Arg;
using core::Opt;

class EventPlugin : public CommandPlugin {
 public:
  EventPlugin() : CommandPlugin("event") {
    auto emit = [](Application& app, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(auto a, c.args(Arg<std::string>{"event"}, Opt<core::Json>{"payload"}));
      auto& [event, payload] = a;
      if (event.empty())
        return core::fail(core::Code::invalid_argument,
                          "invalid args `event` for command {}: expected a non-empty string", c.name());
      app.emit(event, payload.value_or(core::Json(nullptr)));
      return core::Json(nullptr);
    };
    on("emit", emit);
    on("emit_to", emit);
    // Listeners live in the page; the shell delivers every event to it.
    on("listen", [](Application&, core::Call&) -> core::Result<core::Json> { return core::Json(nullptr); });
    on("unlisten", [](Application&, core::Call&) -> core::Result<core::Json> { return core::Json(nullptr); });
  }
};

class AppPlugin : public CommandPlugin {
 public:
  AppPlugin() : CommandPlugin("app") {
    on("version", [](Application& app, core::Call&) -> core::Result<core::Json> { return app.context().config.version; });
    on("name", [](Application& app, core::Call&) -> core::Result<core::Json> { return app.context().config.product_name; });
    on("identifier",
       [](Application& app, core::Call&) -> core::Result<core::Json> { return app.context().config.identifier; });
    on("shell_version", [](Application& app, core::Call&) -> core::Result<core::Json> {
      return app.context().config.version;
    });
    on("bundle_type", [](Application&, core::Call&) -> core::Result<core::Json> { return "executable"; });
    on("supports_multiple_windows", [](Application&, core::Call&) -> core::Result<core::Json> { return false; });
    on("register_listener", [](Application&, core::Call&) -> core::Result<core::Json> { return core::Json(nullptr); });
    on("remove_listener", [](Application&, core::Call&) -> core::Result<core::Json> { return core::Json(nullptr); });
  }
};

// Commands on a window by its label ("main").
class WindowPlugin : public CommandPlugin {
 public:
  WindowPlugin() : CommandPlugin("window") {
    query("is_visible", [](Window& w) -> core::Json { return w.is_visible(); });
    query("is_focused", [](Window& w) -> core::Json { return w.is_focused(); });
    query("is_minimized", [](Window& w) -> core::Json { return w.is_minimized(); });
    query("is_fullscreen", [](Window& w) -> core::Json { return w.is_fullscreen(); });
    query("is_maximized", [](Window& w) -> core::Json { return w.is_maximized(); });
    query("is_resizable", [](Window& w) -> core::Json { return bool(gtk_window_get_resizable(GTK_WINDOW(w.widget()))); });
    query("is_decorated", [](Window& w) -> core::Json { return bool(gtk_window_get_decorated(GTK_WINDOW(w.widget()))); });
    query("is_closable", [](Window& w) -> core::Json { return bool(gtk_window_get_deletable(GTK_WINDOW(w.widget()))); });
    query("is_maximizable", [](Window&) -> core::Json { return true; });
    query("is_minimizable", [](Window&) -> core::Json { return true; });
    query("is_enabled", [](Window& w) -> core::Json { return bool(gtk_widget_get_sensitive(w.widget())); });
    query("is_always_on_top", [](Window&) -> core::Json { return false; });
    query("title", [](Window& w) -> core::Json { return std::string(gtk_window_get_title(GTK_WINDOW(w.widget()))); });
    query("scale_factor", [](Window& w) -> core::Json { return gtk_widget_get_scale_factor(w.widget()); });
    query("theme", [](Window&) -> core::Json {
      gboolean dark = FALSE;
      g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
      return dark ? "dark" : "light";
    });
    query("inner_size", [](Window& w) -> core::Json {
      GtkAllocation a;
      gtk_widget_get_allocation(GTK_WIDGET(w.web_view()), &a);
      int s = gtk_widget_get_scale_factor(w.widget());
      return {{"width", a.width * s}, {"height", a.height * s}};
    });
    query("outer_size", [](Window& w) -> core::Json {
      int width = 0, height = 0;
      gtk_window_get_size(GTK_WINDOW(w.widget()), &width, &height);
      int s = gtk_widget_get_scale_factor(w.widget());
      return {{"width", width * s}, {"height", height * s}};
    });
    auto position = [](Window& w) -> core::Json {
      int x = 0, y = 0;
      gtk_window_get_position(GTK_WINDOW(w.widget()), &x, &y);
      int s = gtk_widget_get_scale_factor(w.widget());
      return {{"x", x * s}, {"y", y * s}};
    };
    query("inner_position", position);
    query("outer_position", position);
    query("show", [](Window& w) -> core::Json { return w.show(), nullptr; });
    query("hide", [](Window& w) -> core::Json { return w.hide(), nullptr; });
    query("set_focus", [](Window& w) -> core::Json { return w.set_focus(), nullptr; });
    query("unminimize", [](Window& w) -> core::Json { return w.unminimize(), nullptr; });
    query("internal_toggle_maximize", [](Window& w) -> core::Json {
      if (w.is_maximized())
        gtk_window_unmaximize(GTK_WINDOW(w.widget()));
      else
        gtk_window_maximize(GTK_WINDOW(w.widget()));
      return nullptr;
    });
    on("set_fullscreen", [this](Application& app, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(Window * w, window_of(app, c));
      SHELL_TRY(bool value, c.arg<bool>("value"));
      w->set_fullscreen(value);
      return core::Json(nullptr);
    });
    on("get_all_windows", [](Application& app, core::Call&) -> core::Result<core::Json> {
      core::Json labels = core::Json::array();
      if (app.window("main")) labels.push_back("main");
      return labels;
    });
    // Mobile-only queries, and monitor queries that the interface never makes.
    for (const char* unsupported : {"activity_name", "scene_identifier", "available_monitors", "current_monitor",
                                    "primary_monitor", "monitor_from_point", "cursor_position"})
      on(unsupported, [](Application&, core::Call& c) -> core::Result<core::Json> {
        return core::fail("{} is not supported on this platform", c.name());
      });
  }

 private:
  static core::Result<Window*> window_of(Application& app, core::Call& c) {
    SHELL_TRY(auto label, c.opt<std::string>("label"));
    Window* w = app.window(label.value_or("main"));
    if (!w) return core::fail("window not found");
    return w;
  }
  void query(const char* name, std::function<core::Json(Window&)> fn) {
    on(name, [fn = std::move(fn)](Application& app, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(Window * w, window_of(app, c));
      return fn(*w);
    });
  }
};

// Paths for the page: the user's folders by name and pure path arithmetic.
class PathPlugin : public CommandPlugin {
 public:
  PathPlugin() : CommandPlugin("path") {
    on("resolve_directory", [](Application&, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(auto a, c.args(Arg<std::string>{"directory"}, Opt<std::string>{"path"}));
      static const std::map<std::string, std::string> names = {{"home", "HOME"},         {"download", "DOWNLOAD"},
                                                               {"document", "DOCUMENT"}, {"desktop", "DESKTOP"},
                                                               {"video", "VIDEO"},       {"appData", "APPDATA"}};
      auto it = names.find(std::get<0>(a));
      if (it == names.end()) return core::fail("unknown folder {}", std::get<0>(a));
      std::filesystem::path dir = user_base_dirs().at(it->second);
      if (std::get<1>(a)) dir /= *std::get<1>(a);
      return dir.lexically_normal().string();
    });
    on("join", [](Application&, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(auto parts, c.arg<std::vector<std::string>>("paths"));
      std::filesystem::path p;
      for (const auto& part : parts) p /= part;
      return p.lexically_normal().string();
    });
    on("normalize", [](Application&, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(std::string p, c.arg<std::string>("path"));
      return std::filesystem::path(p).lexically_normal().string();
    });
    on("resolve", [](Application&, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(auto parts, c.arg<std::vector<std::string>>("paths"));
      std::error_code ec;
      std::filesystem::path p = std::filesystem::current_path(ec);
      for (const auto& part : parts) p /= part;
      return p.lexically_normal().string();
    });
    on("dirname", [](Application&, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(std::string p, c.arg<std::string>("path"));
      return std::filesystem::path(p).parent_path().string();
    });
    on("basename", [](Application&, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(auto a, c.args(Arg<std::string>{"path"}, Opt<std::string>{"ext"}));
      std::string base = std::filesystem::path(std::get<0>(a)).filename().string();
      const auto& ext = std::get<1>(a);
      if (ext && base.size() > ext->size() && base.compare(base.size() - ext->size(), ext->size(), *ext) == 0)
        base.resize(base.size() - ext->size());
      return base;
    });
    on("extname", [](Application&, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(std::string p, c.arg<std::string>("path"));
      std::string ext = std::filesystem::path(p).extension().string();
      return ext.empty() ? ext : ext.substr(1);
    });
    on("is_absolute", [](Application&, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(std::string p, c.arg<std::string>("path"));
      return std::filesystem::path(p).is_absolute();
    });
  }
};

class ResourcesPlugin : public CommandPlugin {
 public:
  ResourcesPlugin() : CommandPlugin("resources") {
    on("close", [](Application&, core::Call& c) -> core::Result<core::Json> {
      SHELL_TRY(auto rid, c.arg<std::uint32_t>("rid"));
      if (!resources().close(rid)) return core::fail("resource id {} is invalid", rid);
      return core::Json(nullptr);
    });
  }
};

}  // namespace

std::vector<std::unique_ptr<Plugin>> core_plugins() {
  std::vector<std::unique_ptr<Plugin>> v;
  v.push_back(std::make_unique<EventPlugin>());
  v.push_back(std::make_unique<AppPlugin>());
  v.push_back(std::make_unique<WindowPlugin>());
  v.push_back(std::make_unique<PathPlugin>());
  v.push_back(std::make_unique<ResourcesPlugin>());
  return v;
}

}  // namespace shell
