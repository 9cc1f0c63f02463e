// Native dialogs for the page: GTK file choosers (open, save) and message
// boxes, modal to window "main", answered when the user closes them.
#include <gtk/gtk.h>

#include <filesystem>
#include <string>

#include "core/save_grants.h"
#include "shell/permissions.h"
#include "shell/plugin_rows.h"
#include "shell/plugin_run.h"
#include "shell/plugins/plugins.h"

namespace shell {

namespace {

namespace fs = std::filesystem;

GtkWindow* parent_of(Application& app) {
  Window* w = app.window("main");
  return w ? GTK_WINDOW(w->widget()) : nullptr;
}

// Runs `dialog` and answers with what `result` makes of the response.
void run_dialog(GtkWidget* dialog, core::Responder respond, std::function<core::Json(GtkWidget*, int)> result) {
  // The function returns while the dialog is still open, so both callbacks wait on the heap until
  // the response; the handler then takes them over and frees them.
  struct Pending {
    core::Responder respond;
    std::function<core::Json(GtkWidget*, int)> result;
  };
  auto* p = new Pending{std::move(respond), std::move(result)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkWidget* d, int response, gpointer data) {
                     std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                     // The answer is read from the widget before it is destroyed, and the
                     // responder is called after that. Closing the window also arrives as a
                     // response, hence each `result` has to treat codes it does not expect as a
                     // refusal.
                     core::Json answer = p->result(d, response);
                     gtk_widget_destroy(d);
                     p->respond(std::move(answer));
                   }),
                   p);
  gtk_widget_show_all(dialog);
}

void add_filters(GtkFileChooser* chooser, const DialogOptions& options) {
  for (const auto& f : options.filters.value_or(std::vector<DialogFilter>{})) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + e).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Where a save dialog opens when the page names no folder: the documents
// folder, else home; never the folder the process happened to start in.
std::string save_folder() {
  BaseDirs dirs = user_base_dirs();
  for (const char* key : {"DOCUMENT", "HOME"}) {
    // The error code keeps is_directory from throwing; a folder that cannot be examined counts as
    // absent and the next key is tried. If neither exists the result is empty and the caller sets
    // no folder from it.
    std::error_code ec;
    if (fs::is_directory(dirs[key], ec)) return dirs[key].string();
  }
  return {};
}

void set_default_path(GtkFileChooser* chooser, const std::string& path, bool save) {
  // An empty path counts as relative, so this has to come before the return below: a save dialog
  // without a suggested path still gets its folder.
  if (save && !g_path_is_absolute(path.c_str())) {
    if (std::string folder = save_folder(); !folder.empty())
      gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  }
  if (path.empty()) return;
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
  } else if (save) {
    // A file to be saved need not exist yet, so folder and name are set apart: `/tmp/a.csv` opens
    // `/tmp` with `a.csv` filled in. For a relative `a.csv` the dirname is `.`, which is passed
    // over in favour of the folder set above.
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

}  // namespace

namespace cmd {

void dialog_message(Call& c, Reply<bool> reply, std::string message, std::optional<std::string> title,
                    std::optional<std::string> kind, std::optional<std::string> buttons,
                    std::optional<std::string> ok_label, std::optional<std::string> cancel_label) {
  Application& app = app_of(c);
  // An absent or unknown kind compares unequal to both and gives the info box.
  GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                        : kind == "warning" ? GTK_MESSAGE_WARNING
                                            : GTK_MESSAGE_INFO;
  // The message goes in through `%s`, so a percent sign in it is shown and not read as a format.
  GtkWidget* d =
      gtk_message_dialog_new(parent_of(app), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(d), title.value_or(app.context().config.product_name).c_str());
  std::string b = buttons.value_or("Ok");
  // Any value other than these two, such as the default `Ok`, gets just the confirming button.
  // Labels from the page win over the built-in ones.
  if (b == "OkCancel" || b == "YesNo")
    gtk_dialog_add_button(GTK_DIALOG(d), cancel_label.value_or(b == "YesNo" ? "Hayır" : "İptal").c_str(),
                          GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(d), ok_label.value_or(b == "YesNo" ? "Evet" : "Tamam").c_str(), GTK_RESPONSE_OK);
  // Only the confirming button gives true; cancelling and closing the window both give false.
  run_dialog(
      d, [reply](core::Result<core::Json> r) { reply(r->get<bool>()); },
      [](GtkWidget*, int response) { return core::Json(response == GTK_RESPONSE_OK); });
}

void dialog_open(Call& c, Reply<core::As<ChosenPaths>> reply, std::optional<DialogOptions> options) {
  DialogOptions o = options.value_or(DialogOptions{});
  bool directory = o.directory.value_or(false), multiple = o.multiple.value_or(false);
  std::string title = o.title.value_or("");
  GtkWidget* d = gtk_file_chooser_dialog_new(
      title.empty() ? (directory ? "Klasör seç" : "Dosya seç") : title.c_str(), parent_of(app_of(c)),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_İptal", GTK_RESPONSE_CANCEL,
      "_Aç", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(d), multiple);
  add_filters(GTK_FILE_CHOOSER(d), o);
  set_default_path(GTK_FILE_CHOOSER(d), o.defaultPath.value_or(""), false);
  // The files picked are the user's choice, wherever they are: this window may
  // have each read once, even outside the scope of the page's reads.
  Application& app = app_of(c);
  // The second lambda runs first, on the widget, and its JSON reaches the first. The window is
  // captured by value because the call may be gone by the time the user answers.
  run_dialog(
      d,
      [reply, &app, window = c.window(), directory](core::Result<core::Json> r) {
        if (auto grants = app.states().get<core::OpenGrants>(); grants && !directory) {
          // Earlier picks of this window are dropped, even if the dialog was cancelled. A single
          // path is wrapped into a list; a cancelled null is wrapped too, but skipped as it is no
          // string. Granting comes before the reply, so a read the page starts on hearing the
          // answer finds its grant.
          grants->forget(window);
          for (const core::Json& p : r->is_array() ? *r : core::Json::array({*r}))
            if (p.is_string()) grants->grant(window, p.get<std::string>(), resolve_path(p.get<std::string>()));
        }
        reply(core::as<ChosenPaths>(std::move(r)));
      },
      [multiple](GtkWidget* w, int response) -> core::Json {
        if (response != GTK_RESPONSE_ACCEPT) return nullptr;
        // GTK hands over both the list and its strings; each string is freed once the JSON holds
        // its copy, then the list nodes.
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
}

void dialog_save(Call& c, Reply<std::optional<std::string>> reply, std::optional<DialogOptions> options) {
  DialogOptions o = options.value_or(DialogOptions{});
  std::string title = o.title.value_or("");
  GtkWidget* d = gtk_file_chooser_dialog_new(title.empty() ? "Kaydet" : title.c_str(), parent_of(app_of(c)),
                                             GTK_FILE_CHOOSER_ACTION_SAVE, "_İptal", GTK_RESPONSE_CANCEL, "_Kaydet",
                                             GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(d), TRUE);
  // GTK asks before an existing file is chosen, so an accepted response means the user agreed to
  // replace it.
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(d), TRUE);
  add_filters(GTK_FILE_CHOOSER(d), o);
  set_default_path(GTK_FILE_CHOOSER(d), o.defaultPath.value_or(""), true);
  // The path picked is the user's choice, wherever it is: this window may have
  // it written once, by its own write or natively (the export of a whole
  // table), even outside the scope of the page's writes.
  Application& app = app_of(c);
  run_dialog(
      d,
      [reply, &app, window = c.window()](core::Result<core::Json> r) {
        // Null means the dialog was cancelled or gave no local path; nothing is granted then.
        if (r->is_null()) return reply(std::optional<std::string>());
        std::string path = r->get<std::string>();
        if (auto grants = app.states().get<core::SaveGrants>()) grants->grant(window, path, resolve_path(path));
        reply(std::optional<std::string>(std::move(path)));
      },
      [](GtkWidget* w, int response) -> core::Json {
        if (response != GTK_RESPONSE_ACCEPT) return nullptr;
        char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(w));
        core::Json out = name ? core::Json(name) : core::Json(nullptr);
        g_free(name);
        return out;
      });
}

}  // namespace cmd

std::unique_ptr<Plugin> dialog_plugin() { return std::make_unique<RowPlugin<DialogRows>>(); }

}  // namespace shell
