/*
 * Keeps the table of objects the page names by number, and gives plug-ins shared helpers for
 * background work, byte data and file writes. An object enters through add, later commands look it
 * up by its id, and close or close_all takes it out. The table has its own lock, so commands on
 * different threads can use it together.
 */
#include "shell/plugins/plugin_base.h"

#include "shell/plugin_commands.h"

#include "core/fs.h"
#include "core/runtime.h"

namespace shell {

std::uint32_t Resources::add(std::shared_ptr<Resource> r) {
  std::lock_guard lock(mu_);
  std::uint32_t rid = next_++;
  map_[rid] = std::move(r);
  return rid;
}

bool Resources::close(std::uint32_t rid) {
  std::shared_ptr<Resource> r;
  {
    std::lock_guard lock(mu_);
    auto it = map_.find(rid);
    if (it == map_.end()) return false;
    r = std::move(it->second);
    map_.erase(it);
  }
  // Called after the lock is released, so a resource's own close may use the table without
  // deadlock.
  r->close();
  return true;
}

void Resources::close_all() {
  std::map<std::uint32_t, std::shared_ptr<Resource>> all;
  {
    std::lock_guard lock(mu_);
    all.swap(map_);
  }
  for (auto& [rid, r] : all) r->close();
}

Resources& resources() {
  static Resources r;
  return r;
}

void background(std::function<void()> fn) { asio::post(core::runtime().blocking_pool(), std::move(fn)); }

core::Json bytes_json(const std::string& bytes) {
  core::Json a = core::Json::array();
  // The unsigned type keeps high bytes positive: 0xFF becomes 255, not -1.
  for (unsigned char c : bytes) a.push_back(c);
  return a;
}

}  // namespace shell

core::Result<shell::ByteArray> core::Decoder<shell::ByteArray>::decode(const core::Json& v) {
  if (v.is_string()) return shell::ByteArray{v.get<std::string>()};
  if (!v.is_array()) return core::fail("expected an array of bytes");
  shell::ByteArray out;
  out.bytes.reserve(v.size());
  for (const auto& b : v) {
    // The integer test comes first, so 3.5 is refused just as -1 and 256 are.
    if (!b.is_number_integer() || b.get<long long>() < 0 || b.get<long long>() > 255)
      return core::fail("expected an array of bytes");
    out.bytes.push_back(static_cast<char>(b.get<int>()));
  }
  return out;
}

namespace shell {

core::Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data, unsigned mode) {
  auto failed = core::write_file_atomic(path, data, static_cast<mode_t>(mode));
  if (!failed) return {};
  if (failed->step == "create" || failed->step == "close" || failed->step == "rename")
    return core::fail("cannot write {}: {}", path.string(), failed->text());
  return core::fail("cannot write {}: {} ({})", path.string(), failed->text(), failed->step);
}

}  // namespace shell
