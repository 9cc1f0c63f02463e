// Paths the user picked in a window's save dialog, each good for one write by
// the native side on that window's behalf: a page can have a file written only
// where its user chose, never at a path it names itself. Any thread.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/result.h"

namespace core {

class SaveGrants {
 public:
  // The dialog of `window` answered `path`; `target` is where a write to it
  // goes (the path resolved), or why a write there is refused.
  void grant(const std::string& window, const std::string& path, Result<std::filesystem::path> target);
  // The target of the grant `window` holds for exactly `path`, used up; a
  // denial when it holds none (never given, used, or another window's).
  Result<std::filesystem::path> take(const std::string& window, const std::string& path);

 private:
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, Result<std::filesystem::path>> grants_;
};

// The refusal of a write to a path that was not picked in the save dialog.
Error not_picked(const std::string& path);

}  // namespace core
