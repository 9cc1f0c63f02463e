// The running application as commands see it: windows, events, paths, exit.
// Two implementations: the GTK shell and the headless runner. Every method may be
// called from any thread; window work is posted to the main thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace core {

class App {
 public:
  virtual ~App() = default;

  // Sends a named event with its JSON payload to the interface.
  virtual void emit(std::string_view event, const Json& payload) = 0;

  // Shows, unminimises and focuses window "main"; nothing when there is none.
  virtual void show_main() = 0;
  // Ends the process with `code` after the shell's clean-up.
  virtual void exit(int code) = 0;
  // Ends the process and starts the same executable again. Does not return.
  virtual void restart() = 0;

  // Opens a path or URL with the system's default application.
  virtual Result<void> open(const std::string& path_or_url) = 0;
  // A desktop notification; failures are ignored.
  virtual void notify(const std::string& title, const std::string& body) = 0;

  // The platform's application data and cache directories for this app
  // (not created here).
  virtual std::filesystem::path data_dir() const;
  virtual std::filesystem::path cache_dir() const;
};

}  // namespace core
