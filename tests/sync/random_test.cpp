// Seeded random sequences of operations on two devices (create, edit,
// append, rename, move across folders, delete, a file replaced by a folder
// and back, case-only renames, NFC and NFD names, edits during an upload),
// with runs of the scan and the pull in random order, devices left behind,
// and devices killed in the middle of a run and started again. Once both are
// quiet, the two devices and the service's live tree must agree, and every
// content written that the user did not replace or delete where it was must
// be on both (as a file or as a conflict copy). A failure prints its seed:
// add it to kFixed.
//
// Size: QUORIN_SYNC_RANDOM_RUNS sequences (default 40) of
// QUORIN_SYNC_RANDOM_OPS steps (default 16) from seed QUORIN_SYNC_RANDOM_SEED
// (default 1). A long run by hand:
//   QUORIN_SYNC_RANDOM_RUNS=2000 build/tests/sync/sync_test --gtest_filter='RandomTwoDevices.*'
#include <random>
#include <set>

#include "core/sha256.h"
#include "sync/index_db.h"
#include "two_engines.h"

namespace {

using namespace two_engines;

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

// Seeds that once failed, run every time.
constexpr std::uint64_t kFixed[] = {1, 3, 82, 85, 115, 125, 171, 212};
// The same with 24 steps.
constexpr std::uint64_t kFixedLong[] = {581, 603};

class Sequence {
 public:
  Sequence(TwoEngines& w, std::uint64_t seed, int steps) : w_(w), rng_(seed), steps_(steps) {}

  // Empty when the sequence ends alike everywhere; else what differs.
  std::string run() {
    for (int i = 0; i < steps_; ++i) step();
    if (!w_.settle(12)) return "the devices never went quiet";
    return check();
  }
  std::string trace;

 private:
  TwoEngines& w_;
  std::mt19937_64 rng_;
  int steps_;
  int made_ = 0;
  // Every content written that the user has not replaced, appended to or
  // deleted since, on the device where it was: it must survive somewhere.
  std::set<std::string> kept_;

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }
  Device& dev(bool on_a) { return on_a ? *w_.a : *w_.b; }
  fs::path root(bool on_a) { return on_a ? w_.a->docs() : w_.mirror(); }
  std::string content() { return "content " + std::to_string(++made_) + std::string(pick(3000), 'x'); }

  std::vector<std::string> files(bool on_a) {
    std::vector<std::string> out;
    for (auto& [p, c] : tree(root(on_a)))
      if (p != "anchor.txt") out.push_back(p);
    return out;
  }
  std::string folder() {
    static const char* names[] = {"", "f1", "f2", "f1/g"};
    return names[pick(4)];
  }
  std::string name() {
    static const char* stems[] = {"a", "b", "Notes", "caf\xc3\xa9", "cafe\xcc\x81", "x y"};  // NFC and NFD é
    return std::string(stems[pick(6)]) + std::to_string(pick(4)) + ".txt";
  }
  static std::string join(const std::string& dir, const std::string& n) { return dir.empty() ? n : dir + "/" + n; }
  // Something that is not a folder sits where a folder of `rel` would go.
  static bool blocked(const fs::path& r, const std::string& rel) {
    for (fs::path at = fs::path(rel).parent_path(); !at.empty(); at = at.parent_path())
      if (fs::exists(fs::symlink_status(r / at)) && !fs::is_directory(fs::symlink_status(r / at))) return true;
    return false;
  }

  void write(bool on_a, const std::string& rel, const std::string& c) {
    removed(on_a, rel);
    spit(root(on_a) / rel, c);
    kept_.insert(c);
    trace += "  wrote \"" + c.substr(0, c.find('x')) + "\" to " + rel + "\n";
  }
  // What the user replaces or deletes at `rel` need not survive.
  void removed(bool on_a, const std::string& rel) {
    if (fs::is_regular_file(root(on_a) / rel)) kept_.erase(slurp(root(on_a) / rel));
  }
  void note(bool on_a, const std::string& what) { trace += std::string(on_a ? "A " : "B ") + what + "\n"; }

  void change(bool on_a) {
    auto have = files(on_a);
    const fs::path r = root(on_a);
    std::error_code ec;
    switch (have.empty() ? 0 : pick(9)) {
      case 0: {  // create (or overwrite what is there)
        std::string p = join(folder(), name());
        if (fs::is_directory(r / p) || blocked(r, p)) return;
        note(on_a, "create " + p);
        write(on_a, p, content());
        return;
      }
      case 1: {  // edit
        std::string p = have[pick(have.size())];
        note(on_a, "edit " + p);
        write(on_a, p, content());
        return;
      }
      case 2: {  // append
        std::string p = have[pick(have.size())];
        note(on_a, "append " + p);
        write(on_a, p, slurp(r / p) + content());
        return;
      }
      case 3:
      case 4: {  // rename in its folder, or move to another one
        std::string p = have[pick(have.size())];
        std::string dir = fs::path(p).parent_path().string();
        std::string q = join(pick(2) ? dir : folder(), name());
        if (q == p || fs::exists(r / q) || blocked(r, q)) return;
        note(on_a, "move " + p + " -> " + q);
        fs::create_directories((r / q).parent_path());
        fs::rename(r / p, r / q);
        return;
      }
      case 5: {  // case-only rename
        std::string p = have[pick(have.size())];
        fs::path fp(p);
        std::string n = fp.filename().string();
        n[0] = std::isupper(static_cast<unsigned char>(n[0])) ? std::tolower(n[0]) : std::toupper(n[0]);
        std::string q = (fp.parent_path() / n).string();
        if (q == p || fs::exists(r / q)) return;
        note(on_a, "case " + p + " -> " + q);
        fs::rename(r / p, r / q);
        return;
      }
      case 6: {  // delete
        std::string p = have[pick(have.size())];
        note(on_a, "delete " + p);
        removed(on_a, p);
        fs::remove(r / p);
        return;
      }
      case 7: {  // a file becomes a folder of the same name
        std::string p = have[pick(have.size())];
        note(on_a, "to folder " + p);
        removed(on_a, p);
        fs::remove(r / p);
        write(on_a, p + "/inner.txt", content());
        return;
      }
      default: {  // a folder becomes a file of the same name
        std::string p = fs::path(have[pick(have.size())]).parent_path().string();
        if (p.empty()) return;
        note(on_a, "to file " + p);
        for (auto& f : have)
          if (f.rfind(p + "/", 0) == 0) removed(on_a, f);
        fs::remove_all(r / p, ec);
        write(on_a, p, content());
        return;
      }
    }
  }

  // A run of the scan or the pull, maybe with an edit while its changes go
  // up, maybe killed part way and the device started again.
  void sync(bool on_a, bool scan) {
    Device& d = dev(on_a);
    devsync::RunCtx ctx;
    ctx.cancel = std::make_shared<std::atomic<bool>>(false);
    if (scan && chance(20)) {
      auto have = files(on_a);
      if (!have.empty()) {
        std::string p = have[pick(have.size())];
        std::string c = content();
        ctx.after_scan = [this, on_a, p, c] {
          if (fs::is_regular_file(root(on_a) / p)) write(on_a, p, c);
        };
        note(on_a, "edit during the upload " + p);
      }
    }
    const bool kill = chance(12);
    note(on_a, std::string(scan ? "scan" : "pull") + (kill ? " killed" : ""));
    if (!kill) {
      auto r = scan ? d.scan(ctx) : d.pull(ctx);
      (void)r;  // a refused download or a conflict is news, not a failure
      return;
    }
    const auto after = std::chrono::microseconds(pick(20000));
    std::thread killer([&] {
      std::this_thread::sleep_for(after);
      ctx.cancel->store(true);
    });
    auto r = scan ? d.scan(ctx) : d.pull(ctx);
    (void)r;
    killer.join();
    d.boot();
  }

  void step() {
    const bool on_a = pick(2);
    if (chance(55))
      change(on_a);
    else if (chance(15))
      note(on_a, "pause");
    else
      sync(on_a, pick(2));
  }

  std::string check() {
    auto ta = tree(w_.a->docs());
    auto tb = tree(w_.mirror());
    std::string out;
    for (auto* t : {&ta, &tb})
      for (auto& [p, c] : *t)
        if (p.ends_with(".quorin-tmp")) out += "left over: " + p + "\n";
    if (ta != tb) {
      for (auto& [p, c] : ta)
        if (!tb.count(p) || tb[p] != c) out += "on A only or different: " + p + "\n";
      for (auto& [p, c] : tb)
        if (!ta.count(p)) out += "on B only: " + p + "\n";
    }
    std::map<std::string, std::string> hashes;
    for (auto& [p, c] : ta) hashes[p] = core::sha256_hex(c);
    if (hashes != w_.service_tree()) out += "the service's live tree differs from A's\n";
    for (auto& c : kept_)
      for (auto* t : {&ta, &tb}) {
        bool there = false;
        for (auto& [q, have] : *t) there |= have == c;
        if (!there) out += "lost \"" + c.substr(0, c.find('x')) + "\"" + (t == &ta ? " on A\n" : " on B\n");
      }
    for (Device* d : {w_.a.get(), w_.b.get()})
      if (d->status().state != "idle")
        out += std::string(d == w_.a.get() ? "A" : "B") + " status " + d->status().state + ": " +
               d->status().error.value_or("") + "\n";
    if (!out.empty()) {
      for (auto* t : {&ta, &tb}) {
        out += t == &ta ? "A has:" : "B has:";
        for (auto& [p, c] : *t) out += " " + p;
        out += "\n";
      }
      for (Device* d : {w_.a.get(), w_.b.get()}) {
        auto idx = devsync::db(devsync::Locked(*d->st)->dir);
        if (!idx) continue;
        for (auto& e : devsync::retry_list(**idx))
          out += std::string(d == w_.a.get() ? "A" : "B") + " waits for " + e.change + "\n";
      }
      if (std::getenv("QUORIN_SYNC_RANDOM_FEED")) {  // the whole feed, for a closer look
        json s = w_.state();
        for (auto& [u, feed] : s["feeds"].items())
          for (auto& e : feed) out += "feed " + e.dump() + "\n";
      }
      out += "the service has:";
      for (auto& [p, h] : w_.service_tree()) out += " " + p;
      out += "\n";
    }
    return out;
  }
};

class RandomTwoDevices : public ::testing::Test {
 protected:
  testing_support::FakeService svc;
  TwoEngines w{svc};

  void run_seed(std::uint64_t seed, int steps) {
    w.set_up();
    spit(w.a->docs() / "anchor.txt", "keeps the folder from looking unmounted");
    ASSERT_TRUE(w.a->scan());
    ASSERT_TRUE(w.b->pull());
    Sequence s(w, seed, steps);
    std::string bad = s.run();
    EXPECT_TRUE(bad.empty()) << "seed " << seed << " (" << steps << " steps):\n" << bad << "steps:\n" << s.trace;
  }
};

TEST_F(RandomTwoDevices, FixedSeeds) {
  for (auto seed : kFixed) run_seed(seed, 16);
  for (auto seed : kFixedLong) run_seed(seed, 24);
}

TEST_F(RandomTwoDevices, Sequences) {
  const int runs = env_int("QUORIN_SYNC_RANDOM_RUNS", 40);
  const int steps = env_int("QUORIN_SYNC_RANDOM_OPS", 16);
  const auto first = static_cast<std::uint64_t>(env_int("QUORIN_SYNC_RANDOM_SEED", 1));
  for (int i = 0; i < runs && !HasFailure(); ++i) run_seed(first + static_cast<std::uint64_t>(i), steps);
}

}  // namespace
