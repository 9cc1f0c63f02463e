// Paths the user picked in a window's file dialog, each good for one use by
// the native side on that window's behalf: a page can have a file written
// only where its user chose in the save dialog, and read outside its scope
// only what the user chose in the open dialog, never a path it names itself.
// Any thread.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/result.h"

namespace core {

class PickedPaths {
 public:
  // The dialog of `window` answered `path`; `target` is where a use of it
  // goes (the path resolved), or why a use is refused.
  void grant(const std::string& window, const std::string& path, Result<std::filesystem::path> target);
  // The target of the grant `window` holds for exactly `path`, used up; a
  // denial when it holds none (never given, used, or another window's).
  Result<std::filesystem::path> take(const std::string& window, const std::string& path);
  // Drops what `window` still holds: a new answer of its dialog replaces them.
  void forget(const std::string& window);

 protected:
  explicit PickedPaths(Error (*refusal)(const std::string& path)) : refusal_(refusal) {}

 private:
  Error (*refusal_)(const std::string&);
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, Result<std::filesystem::path>> grants_;
};

// The refusal of a write to a path that was not picked in the save dialog.
Error not_picked(const std::string& path);

// Picked in the save dialog: one write each.
class SaveGrants : public PickedPaths {
 public:
  SaveGrants() : PickedPaths(not_picked) {}
};

// Picked in the open dialog: one read each.
class OpenGrants : public PickedPaths {
 public:
  OpenGrants();
};

}  // namespace core
