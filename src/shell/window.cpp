// Window "main" and its web view: size limits, the embedded page, and the
// navigation rules (the main frame stays on the application's own origin;
// external links and new-window requests go to the system opener).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/dirs.h"
#include "shell/asset_scheme.h"
#include "shell/bridge.h"
#include "shell/shell.h"

namespace shell {

namespace {

bool own_origin(const char* uri) {
  std::string prefix = std::string(kOrigin) + "/";
  return uri && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

bool web_url(const char* uri) { return uri && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://")); }

// Frames inside the page may show other content (an embedded player); only
// their link clicks leave for the browser.
bool harmless_subresource(const char* uri) {
  return uri && (g_str_has_prefix(uri, "about:") || g_str_has_prefix(uri, "data:") || g_str_has_prefix(uri, "blob:"));
}

// The text caret rests (shown, still) once the window has had no key or
// button for GTK's own blink time-out, and blinks again on the next: the web
// view follows gtk-cursor-blink, and each blink of a focused field repaints
// the page. A desktop with blinking off is left as it is. Main thread.
class CaretRest {
 public:
  static void wake() {
    GtkSettings* s = gtk_settings_get_default();
    if (!s) return;
    static const bool blinks = [s] {
      gboolean on = FALSE;
      g_object_get(s, "gtk-cursor-blink", &on, nullptr);
      return on != FALSE;
    }();
    if (!blinks) return;
    if (resting_) g_object_set(s, "gtk-cursor-blink", TRUE, nullptr);
    resting_ = false;
    if (timer_) g_source_remove(timer_);
    gint seconds = 10;
    g_object_get(s, "gtk-cursor-blink-timeout", &seconds, nullptr);
    timer_ = g_timeout_add_seconds(
        static_cast<guint>(std::max(seconds, 1)),
        +[](gpointer) -> gboolean {
          timer_ = 0;
          resting_ = true;
          g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, nullptr);
          return G_SOURCE_REMOVE;
        },
        nullptr);
  }
  static gboolean on_input(GtkWidget*, GdkEvent*, gpointer) {
    wake();
    return FALSE;
  }

 private:
  static inline guint timer_ = 0;
  static inline bool resting_ = false;
};

WebKitWebContext* shared_context(Application& app) {
  static WebKitWebContext* ctx = nullptr;
  if (ctx) return ctx;
  std::string data = (platform::app_data_dir() / "webview").string();
  std::string cache = (platform::app_cache_dir() / "webview").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  ctx = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(ctx, app);
  return ctx;
}

}  // namespace

struct WindowSignals {
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    WindowEvent e{WindowEvent::Kind::close_requested};
    w->app_.window_event(*w, e);
    return e.prevent_close ? TRUE : FALSE;
  }
  static gboolean focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    WindowEvent e{WindowEvent::Kind::focused};
    w->app_.window_event(*w, e);
    return FALSE;
  }
  static gboolean focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    WindowEvent e{WindowEvent::Kind::unfocused};
    w->app_.window_event(*w, e);
    return FALSE;
  }
  static gboolean state_event(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->minimized_ = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    w->fullscreen_ = (ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    w->maximized_ = (ev->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
  }
  static void destroyed(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->window_ = nullptr;
    w->view_ = nullptr;
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // The gate that holds whatever way a navigation of the main frame started
      // (script, form, redirect): a document of another origin never commits there.
      auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(d);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(rd)) return FALSE;
      const char* target = webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(rd));
      if (own_origin(target)) return FALSE;
      webkit_policy_decision_ignore(d);
      return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(d);
      if (web_url(uri)) (void)w->app_.open(uri);
      return TRUE;
    }
    if (own_origin(uri) || harmless_subresource(uri)) return FALSE;
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
      webkit_policy_decision_ignore(d);
      if (web_url(uri)) (void)w->app_.open(uri);
      return TRUE;
    }
    return FALSE;
  }

  // Navigations of the main frame that no link click started (a script setting
  // location) are stopped as soon as they start and handed to the browser; the
  // response gate above holds if the stop comes too late. Documents without a
  // response (about:blank) that commit anyway are replaced by the page.
  static void load_changed(WebKitWebView* view, WebKitLoadEvent ev, gpointer data) {
    auto* w = static_cast<Window*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    if (ev == WEBKIT_LOAD_STARTED && !own_origin(uri)) {
      std::string target = uri ? uri : "";
      webkit_web_view_stop_loading(view);
      if (web_url(target.c_str())) (void)w->app_.open(target);
    } else if (ev == WEBKIT_LOAD_COMMITTED) {
      if (!own_origin(uri)) {
        std::string home = std::string(kOrigin) + "/index.html";
        webkit_web_view_load_uri(view, home.c_str());
        return;
      }
      w->bridge_->page_started();
    }
  }

  // The stopped load of another origin must not be replaced by an error page
  // showing that address.
  static gboolean load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError*, gpointer) {
    return own_origin(uri) ? FALSE : TRUE;
  }

  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // The page draws its own tooltips: WebKit's stays on screen after its
  // element is gone (it follows the pointer's moves only) and takes the
  // desktop theme's look. Stopped before WebKit's own handler can answer.
  static gboolean query_tooltip(GtkWidget* view, int, int, gboolean, GtkTooltip*, gpointer) {
    g_signal_stop_emission_by_name(view, "query-tooltip");
    return FALSE;
  }

  // A file input of the page gets WebKit's chooser in the interface's words:
  // WebKit's own says "Select File", "Cancel" and "Open" beside Turkish
  // dialogs. Native, as WebKit's, so that a desktop portal still answers it.
  static gboolean run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
    const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
    GtkFileChooserNative* d = gtk_file_chooser_native_new(multiple ? "Dosyaları seç" : "Dosya seç",
                                                          GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))),
                                                          GTK_FILE_CHOOSER_ACTION_OPEN, "_Aç", "_İptal");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(d), multiple);
    if (GtkFileFilter* accept = webkit_file_chooser_request_get_mime_types_filter(request))
      gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(d), accept);
    g_signal_connect(d, "response", G_CALLBACK(+[](GtkNativeDialog* d, int response, gpointer data) {
                       auto* req = static_cast<WebKitFileChooserRequest*>(data);
                       GSList* files = response == GTK_RESPONSE_ACCEPT
                                           ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d))
                                           : nullptr;
                       if (files) {
                         std::vector<const char*> names;
                         for (GSList* f = files; f; f = f->next) names.push_back(static_cast<const char*>(f->data));
                         names.push_back(nullptr);
                         webkit_file_chooser_request_select_files(req, names.data());
                         g_slist_free_full(files, g_free);
                       } else {
                         webkit_file_chooser_request_cancel(req);
                       }
                       g_object_unref(req);
                       g_object_unref(d);
                     }),
                     g_object_ref(request));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
    return TRUE;
  }

  static void crashed(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    webkit_web_view_reload(view);
  }
};

Window::Window(Application& app, const context::WindowConfig& cfg) : app_(app), label_(cfg.label) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), cfg.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), cfg.width, cfg.height);
  GdkGeometry hints{};
  hints.min_width = cfg.min_width;
  hints.min_height = cfg.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);

  const context::Image& icon = app.context().config.default_window_icon;
  if (!icon.rgba.empty()) {
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                             icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(GTK_WINDOW(window_), pb);
    g_object_unref(pb);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shared_context(app), "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_object_set_data(G_OBJECT(view_), "quorin-window", this);

  bridge_ = std::make_unique<Bridge>(app, *this);
  bridge_->attach(view_);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(WindowSignals::decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(WindowSignals::load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(WindowSignals::load_failed), this);
  g_signal_connect(view_, "create", G_CALLBACK(WindowSignals::create), this);
  g_signal_connect(view_, "run-file-chooser", G_CALLBACK(WindowSignals::run_file_chooser), this);
  g_signal_connect(view_, "query-tooltip", G_CALLBACK(WindowSignals::query_tooltip), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(WindowSignals::crashed), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(WindowSignals::delete_event), this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(WindowSignals::focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(WindowSignals::focus_out), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(WindowSignals::state_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(WindowSignals::destroyed), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(CaretRest::on_input), nullptr);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(CaretRest::on_input), nullptr);
  CaretRest::wake();

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  std::string url = std::string(kOrigin) + "/" + cfg.url;
  webkit_web_view_load_uri(view_, url.c_str());
  gtk_widget_show_all(window_);
}

Window::~Window() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    bridge_.reset();
    gtk_widget_destroy(window_);
  }
}

void Window::show() {
  if (window_) gtk_widget_show(window_);
}
void Window::hide() {
  if (window_) gtk_widget_hide(window_);
}
void Window::unminimize() {
  if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
}
void Window::set_focus() {
  if (window_) gtk_window_present(GTK_WINDOW(window_));
}
void Window::set_fullscreen(bool on) {
  if (!window_) return;
  // Without a window manager no state event comes back: keep what was asked.
  fullscreen_ = on;
  if (on)
    gtk_window_fullscreen(GTK_WINDOW(window_));
  else
    gtk_window_unfullscreen(GTK_WINDOW(window_));
}
bool Window::is_visible() const { return window_ && gtk_widget_get_visible(window_); }
bool Window::is_focused() const { return window_ && gtk_window_is_active(GTK_WINDOW(window_)); }
bool Window::is_minimized() const { return window_ && minimized_; }

}  // namespace shell
