#include "core/save_grants.h"

namespace core {

void SaveGrants::grant(const std::string& window, const std::string& path, Result<std::filesystem::path> target) {
  std::lock_guard lock(mu_);
  grants_.insert_or_assign({window, path}, std::move(target));
}

Result<std::filesystem::path> SaveGrants::take(const std::string& window, const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = grants_.find({window, path});
  if (it == grants_.end()) return not_picked(path);
  auto target = std::move(it->second);
  grants_.erase(it);
  return target;
}

Error not_picked(const std::string& path) {
  return fail(Code::denied, "cannot write {}: the path was not picked in the save dialog", path);
}

}  // namespace core
