// Two devices of one user in this process, each with its own sync state, data
// folder and mirror root, kept in step through the fake service by explicit
// runs of the scan and the pull (no engine loop, no watcher, no clock): A syncs
// its folder Docs, B mirrors it. A device can be "killed" in the middle of a
// run and started again from what it left on disk.
#pragma once

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "core/runtime.h"
#include "core/sha256.h"
#include "support/fake_app.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "sync/engine.h"
#include "sync/mirrors.h"
#include "sync/register.h"

namespace two_engines {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs a command's coroutine on the runtime and waits for its answer.
template <class T>
T run(asio::awaitable<T> a) {
  std::promise<T> done;
  auto answer = done.get_future();
  asio::co_spawn(
      core::runtime().executor(),
      [&done, a = std::move(a)]() mutable -> asio::awaitable<void> { done.set_value(co_await std::move(a)); },
      asio::detached);
  return answer.get();
}

inline std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(f), {});
}

inline void spit(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

// How many requests of `method` the service logged under `prefix`.
inline std::size_t requests(testing_support::FakeService& svc, const std::string& method, const std::string& prefix) {
  std::size_t n = 0;
  for (auto& e : svc.request_log()) n += e["method"] == method && e["path"].get<std::string>().starts_with(prefix);
  return n;
}

// Every regular file below `dir`, by its "/"-separated path below it.
inline std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file() && !it->is_symlink()) out[fs::relative(it->path(), dir).string()] = slurp(it->path());
  return out;
}

struct Device {
  testing_support::TempDir home;
  testing_support::FakeApp app{home / "data"};
  std::unique_ptr<devsync::SyncState> st;
  std::int64_t id = 0;
  std::string slug;
  std::string token, api;
  fs::path docs() const { return home / "Docs"; }
  fs::path mirror_root() const { return home / "Mirror"; }

  // A fresh state from what is on disk, signed in: a start of the process.
  void boot() {
    st = std::make_unique<devsync::SyncState>();
    devsync::init_dir(app, *st);
    st->set_session(token, api);
  }
  core::Result<void> scan(const devsync::RunCtx& ctx = {}) {
    return devsync::scan_and_commit(app, *st, std::nullopt, ctx);
  }
  core::Result<void> pull(const devsync::RunCtx& ctx = {}) { return devsync::pull(app, *st, ctx); }
  devsync::Status status() { return st->status(); }
};

// Device `d` registered as `name` for the user whose session is `token`.
inline void enrol_device(testing_support::FakeService& svc, Device& d, const std::string& token,
                         const std::string& name, std::vector<devsync::RootCfg> roots) {
  d.token = token;
  d.api = svc.origin();
  d.boot();
  devsync::RegisterArgs args{
      token, svc.origin(), name, "linux", std::nullopt, std::move(roots), d.mirror_root().string()};
  auto r = run(devsync::sync_register(d.app, *d.st, std::move(args)));
  ASSERT_TRUE(r) << r.error();
  d.id = (*r)["deviceId"].get<std::int64_t>();
  d.slug = (*r)["slug"].get<std::string>();
}

// A scan and a pull of each device, in order.
inline void scan_and_pull(const std::vector<Device*>& all) {
  for (Device* d : all) {
    auto s = d->scan();
    EXPECT_TRUE(s) << s.error();
    auto p = d->pull();
    EXPECT_TRUE(p) << p.error();
  }
}

class TwoEngines {
 public:
  explicit TwoEngines(testing_support::FakeService& svc) : svc_(svc) {}

  testing_support::FakeService& svc_;
  std::string token;
  std::unique_ptr<Device> a, b;

  // New devices (and, after the first time, an empty sync area on the service).
  void set_up() {
    if (token.empty())
      token = svc_.make_user("ayse");
    else
      svc_.request("POST", "/__test/sync/reset");
    a = std::make_unique<Device>();
    b = std::make_unique<Device>();
    fs::create_directories(a->docs());
    enrol(*a, "Laptop A",
          {devsync::RootCfg{
              .localPath = a->docs().string(), .relPath = "Docs", .kind = "dir", .mode = "rw", .enabled = true}});
    enrol(*b, "Desk B", {});
    auto m = run(devsync::sync_set_mirrors(
        b->app, *b->st, {devsync::MirrorCfg{.sourceDeviceId = a->id, .sourcePath = "", .enabled = true}},
        std::nullopt));
    ASSERT_TRUE(m) << m.error();
  }

  void enrol(Device& d, const std::string& name, std::vector<devsync::RootCfg> roots) {
    enrol_device(svc_, d, token, name, std::move(roots));
  }

  // A third device `d` that mirrors A as B does; answers its copy of A's Docs.
  fs::path enrol_mirror(Device& d, const std::string& name) {
    enrol(d, name, {});
    auto m = run(devsync::sync_set_mirrors(
        d.app, *d.st, {devsync::MirrorCfg{.sourceDeviceId = a->id, .sourcePath = "", .enabled = true}}, std::nullopt));
    EXPECT_TRUE(m) << m.error();
    return d.mirror_root() / a->slug / "Docs";
  }

  // B's copy of A's Docs.
  fs::path mirror(const std::string& rel = "") const {
    fs::path m = b->mirror_root() / a->slug / "Docs";
    return rel.empty() ? m : m / rel;
  }

  json state() { return json::parse(svc_.request("GET", "/__test/sync/state").second); }
  std::int64_t service_seq() {
    std::int64_t seq = 0;
    json s = state();
    for (auto& [user, feed] : s["feeds"].items())
      for (auto& e : feed) seq = std::max<std::int64_t>(seq, e["seq"]);
    return seq;
  }
  // A's live tree on the service below Docs/: path -> head hash.
  std::map<std::string, std::string> service_tree() {
    json s = state();
    std::map<std::int64_t, std::string> hash_of;
    for (auto& v : s["versions"])
      if (v["hash"].is_string()) hash_of[v["id"]] = v["hash"];
    std::map<std::string, std::string> out;
    for (auto& n : s["nodes"]) {
      if (n["deviceId"] != a->id || n["deleted"].get<bool>() || n["kind"] != "file") continue;
      std::string p = n["path"];
      if (p.rfind("Docs/", 0) != 0 || n["headVersionId"].is_null()) continue;
      out[p.substr(5)] = hash_of[n["headVersionId"]];
    }
    return out;
  }

  // Both devices and the service hold the same tree.
  void expect_alike() {
    auto ta = tree(a->docs());
    EXPECT_EQ(ta, tree(mirror()));
    std::map<std::string, std::string> hashes;
    for (auto& [p, c] : ta) hashes[p] = core::sha256_hex(c);
    EXPECT_EQ(hashes, service_tree());
  }

  void scan_both() {
    for (Device* d : {a.get(), b.get()}) {
      auto s = d->scan();
      EXPECT_TRUE(s) << s.error();
    }
  }
  void pull_both() {
    for (Device* d : {a.get(), b.get()}) {
      auto p = d->pull();
      EXPECT_TRUE(p) << p.error();
    }
  }
  // Scans and pulls on both until a round of them, and the scans after it,
  // change nothing on the service; false when that does not happen within `rounds`.
  bool settle(int rounds = 8) {
    for (int i = 0; i < rounds; ++i) {
      const std::int64_t before = service_seq();
      scan_both();
      pull_both();
      if (service_seq() != before) continue;
      scan_both();
      if (service_seq() == before) return true;
    }
    return false;
  }
};

}  // namespace two_engines
