/*
 * Keeps the grants of all windows in one map, keyed by window and exact path text, under a mutex.
 * Each entry holds a resolved target or the reason for refusing it, and taking it removes it
 * either way.
 */
#include "core/save_grants.h"

namespace core {

namespace {
Error not_picked_to_open(const std::string& path) {
  return fail(Code::denied, "cannot read {}: the path was not picked in the open dialog", path);
}
}  // namespace

void PickedPaths::grant(const std::string& window, const std::string& path, Result<std::filesystem::path> target) {
  std::lock_guard lock(mu_);
  // Picking the same path twice overwrites the entry, so it still allows one use, with the newest
  // target.
  grants_.insert_or_assign({window, path}, std::move(target));
}

Result<std::filesystem::path> PickedPaths::take(const std::string& window, const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = grants_.find({window, path});
  if (it == grants_.end()) return refusal_(path);
  // Moved out first, because erase destroys the entry.
  auto target = std::move(it->second);
  grants_.erase(it);
  return target;
}

void PickedPaths::forget(const std::string& window) {
  std::lock_guard lock(mu_);
  std::erase_if(grants_, [&](const auto& g) { return g.first.first == window; });
}

OpenGrants::OpenGrants() : PickedPaths(not_picked_to_open) {}

Error not_picked(const std::string& path) {
  return fail(Code::denied, "cannot write {}: the path was not picked in the save dialog", path);
}

}  // namespace core
