/*
 * Picks the links of the configured schemes out of command-line arguments and keeps the latest set
 * for the page to ask for. init has to come first, since it fills the schemes that links_in
 * matches against; it then filters the process's own arguments. Arguments handed over by another
 * process go through the same filter, and any links among them replace the stored set and are
 * announced by an event.
 */
#include <glib.h>

#include <algorithm>

#include "shell/plugin_rows.h"
#include "shell/plugin_run.h"
#include "shell/plugins/plugins.h"

namespace shell {

namespace {

constexpr const char* kNewUrlEvent = "deep-link://new-url";

}  // namespace

class DeepLinkPlugin : public RowPlugin<DeepLinkRows, DeepLinks> {
 public:
  core::Result<void> init(Application& app, const core::Json& config) override {
    if (config.is_object() && config.contains("desktop") && config["desktop"].is_object()) {
      const core::Json& schemes = config["desktop"].value("schemes", core::Json::array());
      // The colon is part of the prefix, so `app` matches `app:x` but not `apple:x`.
      for (const auto& s : schemes)
        if (s.is_string()) schemes_.push_back(s.get<std::string>() + ":");
    }
    if (char** argv = app.argv(); argv && *argv)
      current = links_in(std::vector<std::string>(argv + 1, argv + count(argv)));
    return {};
  }

  void hand_over(Application& app, const std::vector<std::string>& args) override {
    // The first argument is the other process's executable.
    auto links = links_in(args.empty() ? args : std::vector<std::string>(args.begin() + 1, args.end()));
    // Without a link the earlier set stays and no event is sent.
    if (links.empty()) return;
    current = links;
    app.emit(kNewUrlEvent, core::Json(links));
  }

 private:
  static std::size_t count(char** argv) {
    std::size_t n = 0;
    while (argv[n]) ++n;
    return n;
  }
  std::vector<std::string> links_in(const std::vector<std::string>& args) const {
    std::vector<std::string> out;
    for (const auto& a : args) {
      bool ours = std::any_of(schemes_.begin(), schemes_.end(), [&](const std::string& s) {
        // Case is ignored for ASCII letters, and something must follow the colon: `APP:x` passes,
        // a bare `app:` does not.
        return a.size() > s.size() && g_ascii_strncasecmp(a.c_str(), s.c_str(), s.size()) == 0;
      });
      if (ours) out.push_back(a);
    }
    return out;
  }

  std::vector<std::string> schemes_;

 public:
  std::vector<std::string> current;
};

namespace cmd {

Result<std::optional<std::vector<std::string>>> deep_link_get_current(DeepLinkPlugin& p, Call&) {
  if (p.current.empty()) return std::optional<std::vector<std::string>>();
  return std::optional<std::vector<std::string>>(p.current);
}

}  // namespace cmd

std::unique_ptr<DeepLinks> deep_link_plugin() { return std::make_unique<DeepLinkPlugin>(); }

}  // namespace shell
