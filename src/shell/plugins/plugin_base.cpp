#include "shell/plugins/plugin_base.h"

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

void CommandPlugin::on_background(std::string command, Sync fn) {
  async_[std::move(command)] = [fn = std::move(fn)](Application& app, std::shared_ptr<core::Call> call,
                                                    core::Responder respond) {
    background([&app, fn, call = std::move(call), respond = std::move(respond)] {
      core::Result<core::Json> r = core::fail("command failed");
      try {
        r = fn(app, *call);
      } catch (const std::exception& e) {
        r = core::fail("{}", e.what());
      }
      respond(std::move(r));
    });
  };
}

bool CommandPlugin::handle(Application& app, core::Invocation&& inv) {
  auto s = sync_.find(inv.name);
  auto a = async_.find(inv.name);
  if (s == sync_.end() && a == async_.end()) return false;
  core::Responder respond = std::move(inv.respond);
  auto call = std::make_shared<core::Call>(std::move(inv), app, app.states());
  if (a != async_.end()) {
    a->second(app, std::move(call), std::move(respond));
    return true;
  }
  core::Result<core::Json> r = core::fail("command failed");
  try {
    r = s->second(app, *call);
  } catch (const std::exception& e) {
    r = core::fail("{}", e.what());
  }
  respond(std::move(r));
  return true;
}

core::Json bytes_json(const std::string& bytes) {
  core::Json a = core::Json::array();
  for (unsigned char c : bytes) a.push_back(c);
  return a;
}

core::Result<std::string> bytes_from(const core::Json& v, std::string_view what) {
  if (v.is_string()) return v.get<std::string>();
  if (!v.is_array()) return core::fail("invalid {}: expected an array of bytes", what);
  std::string out;
  out.reserve(v.size());
  for (const auto& b : v) {
    if (!b.is_number_integer() || b.get<long long>() < 0 || b.get<long long>() > 255)
      return core::fail("invalid {}: expected an array of bytes", what);
    out.push_back(static_cast<char>(b.get<int>()));
  }
  return out;
}

}  // namespace shell

namespace shell {

core::Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view data, unsigned mode) {
  auto failed = core::write_file_atomic(path, data, static_cast<mode_t>(mode));
  if (!failed) return {};
  if (failed->step == "create" || failed->step == "close" || failed->step == "rename")
    return core::fail("cannot write {}: {}", path.string(), failed->text());
  return core::fail("cannot write {}: {} ({})", path.string(), failed->text(), failed->step);
}

}  // namespace shell
