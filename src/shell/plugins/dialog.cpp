// Native dialogs for the page: GTK file choosers (open, save) and message
// boxes, modal to window "main", answered when the user closes them.
#include <gtk/gtk.h>

#include "shell/plugins/plugin_base.h"
#include "shell/plugins/plugins.h"

namespace shell {

namespace {

std::string text_of(const core::Json& o, const char* k) {
  auto it = o.find(k);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flag_of(const core::Json& o, const char* k) {
  auto it = o.find(k);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

GtkWindow* parent_of(Application& app) {
  Window* w = app.window("main");
  return w ? GTK_WINDOW(w->widget()) : nullptr;
}

core::Json options_of(core::Call& c) {
  auto o = c.opt<core::Json>("options");
  return o.ok() && *o && (*o)->is_object() ? **o : core::Json::object();
}

// Runs `dialog` and answers with what `result` makes of the response.
void run_dialog(GtkWidget* dialog, core::Responder respond, std::function<core::Json(GtkWidget*, int)> result) {
  struct Pending {
    core::Responder respond;
    std::function<core::Json(GtkWidget*, int)> result;
  };
  auto* p = new Pending{std::move(respond), std::move(result)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkWidget* d, int response, gpointer data) {
                     std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                     core::Json answer = p->result(d, response);
                     gtk_widget_destroy(d);
                     p->respond(std::move(answer));
                   }),
                   p);
  gtk_widget_show_all(dialog);
}

void add_filters(GtkFileChooser* chooser, const core::Json& options) {
  auto it = options.find("filters");
  if (it == options.end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_of(f, "name").c_str());
    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array())
      for (const auto& e : *ext)
        if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void set_default_path(GtkFileChooser* chooser, const std::string& path, bool save) {
  if (path.empty()) return;
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (save) {
    char* dir = g_path_get_dirname(path.c_str());
    char* base = g_path_get_basename(path.c_str());
    if (g_path_is_absolute(path.c_str())) gtk_file_chooser_set_current_folder(chooser, dir);
    gtk_file_chooser_set_current_name(chooser, base);
    g_free(dir);
    g_free(base);
  } else {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  }
}

class DialogPlugin : public CommandPlugin {
 public:
  DialogPlugin() : CommandPlugin("dialog") {
    on_async("message", [](Application& app, std::shared_ptr<core::Call> c, core::Responder r) {
      auto args = c->args(core::Arg<std::string>{"message"}, core::Opt<std::string>{"title"},
                          core::Opt<std::string>{"kind"}, core::Opt<std::string>{"buttons"},
                          core::Opt<std::string>{"okButtonLabel"}, core::Opt<std::string>{"cancelButtonLabel"});
      if (!args) return r(std::move(args).take_error());
      auto& [message, title, kind, buttons, ok_label, cancel_label] = *args;
      GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                            : kind == "warning" ? GTK_MESSAGE_WARNING
                                                : GTK_MESSAGE_INFO;
      GtkWidget* d =
          gtk_message_dialog_new(parent_of(app), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", message.c_str());
      gtk_window_set_title(GTK_WINDOW(d), title.value_or(app.context().config.product_name).c_str());
      std::string b = buttons.value_or("Ok");
      if (b == "OkCancel" || b == "YesNo")
        gtk_dialog_add_button(GTK_DIALOG(d), cancel_label.value_or(b == "YesNo" ? "No" : "Cancel").c_str(),
                              GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(d), ok_label.value_or(b == "YesNo" ? "Yes" : "Ok").c_str(), GTK_RESPONSE_OK);
      run_dialog(d, std::move(r), [](GtkWidget*, int response) { return core::Json(response == GTK_RESPONSE_OK); });
    });
    on_async("open", [](Application& app, std::shared_ptr<core::Call> c, core::Responder r) {
      core::Json o = options_of(*c);
      bool directory = flag_of(o, "directory"), multiple = flag_of(o, "multiple");
      std::string title = text_of(o, "title");
      GtkWidget* d = gtk_file_chooser_dialog_new(
          title.empty() ? (directory ? "Klasör seç" : "Dosya seç") : title.c_str(), parent_of(app),
          directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_İptal",
          GTK_RESPONSE_CANCEL, "_Aç", GTK_RESPONSE_ACCEPT, nullptr);
      gtk_window_set_modal(GTK_WINDOW(d), TRUE);
      gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(d), multiple);
      add_filters(GTK_FILE_CHOOSER(d), o);
      set_default_path(GTK_FILE_CHOOSER(d), text_of(o, "defaultPath"), false);
      run_dialog(d, std::move(r), [multiple](GtkWidget* w, int response) -> core::Json {
        if (response != GTK_RESPONSE_ACCEPT) return nullptr;
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(w));
        core::Json paths = core::Json::array();
        for (GSList* f = files; f; f = f->next) {
          paths.push_back(static_cast<char*>(f->data));
          g_free(f->data);
        }
        g_slist_free(files);
        if (multiple) return paths;
        return paths.empty() ? core::Json(nullptr) : paths[0];
      });
    });
    on_async("save", [](Application& app, std::shared_ptr<core::Call> c, core::Responder r) {
      core::Json o = options_of(*c);
      std::string title = text_of(o, "title");
      GtkWidget* d = gtk_file_chooser_dialog_new(title.empty() ? "Kaydet" : title.c_str(), parent_of(app),
                                                 GTK_FILE_CHOOSER_ACTION_SAVE, "_İptal", GTK_RESPONSE_CANCEL, "_Kaydet",
                                                 GTK_RESPONSE_ACCEPT, nullptr);
      gtk_window_set_modal(GTK_WINDOW(d), TRUE);
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
      add_filters(GTK_FILE_CHOOSER(d), o);
      set_default_path(GTK_FILE_CHOOSER(d), text_of(o, "defaultPath"), true);
      run_dialog(d, std::move(r), [](GtkWidget* w, int response) -> core::Json {
        if (response != GTK_RESPONSE_ACCEPT) return nullptr;
        char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(w));
        core::Json out = name ? core::Json(name) : core::Json(nullptr);
        g_free(name);
        return out;
      });
    });
  }
};

}  // namespace

std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<DialogPlugin>(); }

}  // namespace shell
