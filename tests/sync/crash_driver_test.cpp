// Crashes and races, at random: three devices, each a quorin-cmd with its own
// HOME and a running engine, and the fake service keeping its data in a
// folder. A seeded run of user actions on every side (create, edit, the same
// file written on two in one second, moves across folders and across A's two
// roots, rename chains, case-only renames of files and folders, deletes, a
// folder renamed while another side adds a file inside it, appends while
// the engine may be reading the file, a file swapped for a link to a file
// outside the roots or for a FIFO while the engine scans, files of more than
// one block, NFD names, two names swapped, a folder replaced by a file, an
// edit that keeps the old time) meets kill -9 of any device or of the
// service, a kill aimed at a running transfer, an index removed or cut to
// nothing while its device is down, the service stopped and brought back
// from an older copy of its data, and feed entries naming the engine's own
// files or a name longer than the disk holds, at random moments. Then everything starts
// again and settles: every device and the service must hold the same bytes,
// no temporary file and none of the feed's odd names may be on disk, no link
// target may be on the service, all must say idle (or wait only for the
// too-long name), every content a user wrote last (and did not replace or
// delete there) must be on every device, at its path or as a conflict copy,
// and a file every side held when it was deleted stays deleted (unless the
// service or an index forgot the delete since, or a side moved it). A
// failure prints its seed and what was done: add the seed to kSeeds.
//
// A's roots Docs and Notes; B and C mirror A. The test plays the
// notifications hub (sync_pull_now). Timings are real, so a seed gives the
// same actions, not the same interleaving. The service saves what is not a
// commit at most every 2 s, so it is killed only after 3 s in which it
// answered nothing.
//
// make test runs kSeeds. By hand, more and longer:
//   QUORIN_SYNC_CRASH_RUNS=20 QUORIN_SYNC_CRASH_SEED=100 QUORIN_SYNC_CRASH_STEPS=60
//     build/tests/sync/sync_crash_test --gtest_filter='CrashDriverRuns.*'
// QUORIN_SYNC_CRASH_LOGS=DIR keeps each device's log as DIR/A.log, B.log, C.log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "core/base64.h"
#include "core/sha256.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "support/runner_client.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::FakeService;
using testing_support::OJson;
using testing_support::RunnerClient;
using testing_support::TempDir;
using namespace std::chrono_literals;

// Seeds and their numbers of steps; 201 and 400 once ended apart (a conflict
// of a device in its own tree, its record taken for an echo); with three
// devices and a restored service, 1 lost a file moved by another device
// (the feed had grown past the position again), 3 kept a file the restore
// brought back from one device only and later sent an edit that had lost a
// conflict over the other's, and 201 kept a delete the service had lost (the
// restore went back to a point after that device's last pull) and left a
// temporary file behind a kill. 400 also lost A's edit of Docs/f2/x y3.txt
// (B's delete gave way to it, and C's new file at the path then took the
// node over it), and, about once in 30 runs, left B an empty, unmarked
// Docs/anchor.txt.quorin-tmp: B killed between a temporary file's creation
// and its mark. A seed that still ends apart once its fault is found can be
// set aside in a DISABLED_ instantiation of its own until it is mended.
struct Seed {
  std::uint64_t seed;
  int steps;
};
// 12 and 27 lost an index while a file there was renamed or deleted, and that
// device ended apart from the others for good; with files of two blocks,
// swaps, restores and kills aimed at transfers on the way.
constexpr Seed kSeeds[] = {{1, 36}, {2, 36}, {3, 36}, {201, 60}, {400, 60}, {12, 40}, {27, 40}};
// The test's name in ctest.
void PrintTo(const Seed& s, std::ostream* out) { *out << "seed" << s.seed; }
constexpr int kSteps = 36;

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

std::string slurp(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return "<missing>";  // a folder there reads as an error
  std::ifstream f(p, std::ios::binary);
  if (!f) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(f), {});
}

bool write_file(const fs::path& p, const std::string& s) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << s;
  return static_cast<bool>(f);
}

// Every regular file below the roots' folder `top`, by "/"-separated path below it.
std::map<std::string, std::string> tree(const fs::path& top) {
  std::map<std::string, std::string> out;
  for (const char* root : {"Docs", "Notes"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(top / root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file() && !it->is_symlink()) out[fs::relative(it->path(), top).string()] = slurp(it->path());
  }
  return out;
}

struct Device {
  explicit Device(std::string n) : name(std::move(n)) {}
  std::string name;
  TempDir home;
  std::unique_ptr<RunnerClient> rc;
  std::int64_t id = 0;
  std::string slug;
  int scratch = 0;
  fs::path next_scratch() {
    fs::create_directories(home / "scratch");
    return home / "scratch" / std::to_string(++scratch);
  }
};

class World {
 public:
  TempDir state_dir;
  FakeService svc{state_dir.path()};
  std::string token = svc.make_user("ayse");
  Device a{"A"}, b{"B"}, c{"C"};
  std::vector<Device*> all() { return {&a, &b, &c}; }

  // Where a side (0 A, 1 B, 2 C) keeps A's two roots.
  fs::path top(int side) const {
    return side == 0 ? a.home.path() : (side == 1 ? b.home : c.home) / "QuorinSync" / a.slug;
  }

  // Idle, or waiting only for the feed's names this disk cannot hold (which
  // stay on the service, tried again on every pull).
  static bool settled(const OJson& st) {
    if (st["state"] == "idle") return true;
    const std::string err = st["error"].is_string() ? st["error"].get<std::string>() : "";
    return st["state"] == "error" && err.find("henüz indirilemedi") != std::string::npos &&
           err.find("File name too long") != std::string::npos;
  }

  // A file in each root that no action touches: a root folder left without
  // files looks unmounted, and no deletions are sent from it.
  static bool anchor(const std::string& rel) { return rel.ends_with("/anchor.txt"); }

  void set_up() {
    for (const char* r : {"Docs", "Notes"}) {
      fs::create_directories(a.home / r);
      write_file(a.home / r / "anchor.txt", "stays");
    }
    OJson roots = OJson::array();
    for (const char* r : {"Docs", "Notes"})
      roots.push_back(OJson{
          {"localPath", (a.home / r).string()}, {"relPath", r}, {"kind", "dir"}, {"mode", "rw"}, {"enabled", true}});
    enrol(a, roots);
    for (Device* d : {&b, &c}) {
      enrol(*d, OJson::array());
      auto m = d->rc->call(
          "sync_set_mirrors",
          {{"mirrors", OJson::array({OJson{{"sourceDeviceId", a.id}, {"sourcePath", ""}, {"enabled", true}}})}});
      ASSERT_TRUE(m.ok) << m.error;
    }
    for (Device* d : all()) start(*d);
  }
  // Each device's log, in its own file of the folder QUORIN_SYNC_CRASH_LOGS
  // names (kept after the run), else on the test's standard error.
  static std::unique_ptr<RunnerClient> runner(const Device& d) {
    const char* logs = std::getenv("QUORIN_SYNC_CRASH_LOGS");
    if (!logs || !*logs) return std::make_unique<RunnerClient>(d.home.path());
    fs::create_directories(logs);
    return std::make_unique<RunnerClient>(d.home.path(), std::map<std::string, std::string>{},
                                          std::vector<std::string>{}, fs::path(logs) / (d.name + ".log"));
  }
  void enrol(Device& d, const OJson& roots) {
    d.rc = runner(d);
    auto r = d.rc->call("sync_register", {{"token", token},
                                          {"api", svc.origin()},
                                          {"name", d.name == "A"   ? "Laptop A"
                                                   : d.name == "B" ? "Desk B"
                                                                   : "Ofis C"},
                                          {"platform", "linux"},
                                          {"replaceDeviceId", nullptr},
                                          {"roots", roots}});
    ASSERT_TRUE(r.ok) << r.error;
    d.id = r.result["deviceId"];
    d.slug = r.result["slug"];
  }
  void start(Device& d) {
    if (!d.rc) d.rc = runner(d);
    auto r = d.rc->call("sync_start", {{"token", token}, {"api", svc.origin()}});
    EXPECT_TRUE(r.ok) << r.error;
  }
  void kill(Device& d) {
    if (!d.rc) return;
    d.rc->kill_hard();
    d.rc.reset();
  }
  // The service dies with nothing answered in its last 3 s (it saves all but
  // commits at most every 2 s): requests wait meanwhile, and the devices see
  // them fail.
  void kill_service() {
    svc.add_fault({{"prefix", "/api/"}, {"hold", "down"}, {"times", 1000000000}});
    std::this_thread::sleep_for(3s);
    svc.kill_hard();
  }
  // The service's data as it is now, kept aside (an orderly stop saves it all).
  TempDir older;
  bool have_older = false;
  void copy_service_data() {
    svc.stop();
    fs::remove_all(older / "data");
    fs::copy(state_dir.path(), older / "data", fs::copy_options::recursive);
    have_older = true;
    svc.restart();
  }
  // Stopped, its data replaced by the copy kept aside, and started again: a
  // restore from an older backup.
  void restore_service_data() {
    svc.stop();
    for (const auto& e : fs::directory_iterator(state_dir.path())) fs::remove_all(e.path());
    for (const auto& e : fs::directory_iterator(older / "data"))
      fs::copy(e.path(), state_dir / e.path().filename(), fs::copy_options::recursive);
    svc.restart();
  }

  json state() { return json::parse(svc.request("GET", "/__test/sync/state").second); }
  std::int64_t service_seq(const json& s) {
    std::int64_t seq = 0;
    for (auto& [user, feed] : s["feeds"].items())
      for (auto& e : feed) seq = std::max<std::int64_t>(seq, e["seq"]);
    return seq;
  }
  // A's live files on the service: path -> head hash.
  std::map<std::string, std::string> service_tree(const json& s) {
    std::map<std::int64_t, std::string> hash_of;
    for (auto& v : s["versions"])
      if (v["hash"].is_string()) hash_of[v["id"]] = v["hash"];
    std::map<std::string, std::string> out;
    for (auto& n : s["nodes"])
      if (n["deviceId"] == a.id && !n["deleted"].get<bool>() && n["kind"] == "file" && !n["headVersionId"].is_null())
        out[n["path"]] = hash_of[n["headVersionId"]];
    return out;
  }

  // Both engines started afresh (a full scan each) and waited for until each
  // has said idle after reading the feed to its end.
  std::string restart_and_settle(std::chrono::seconds limit = 60s) {
    for (Device* d : all()) {
      kill(*d);
      start(*d);
    }
    std::map<Device*, OJson> last;
    auto end = std::chrono::steady_clock::now() + limit;
    auto asked = std::chrono::steady_clock::now() - 1s;
    while (std::chrono::steady_clock::now() < end) {
      if (std::chrono::steady_clock::now() - asked >= 1s) {
        for (Device* d : all()) d->rc->send("sync_pull_now");
        asked = std::chrono::steady_clock::now();
      }
      for (Device* d : all())
        while (auto ev = d->rc->wait_event("sync:status", 50ms)) last[d] = *ev;
      const std::int64_t seq = service_seq(state());
      bool quiet = true;
      for (Device* d : all()) {
        auto it = last.find(d);
        quiet &= it != last.end() && settled(it->second) && it->second["transferring"].is_null() &&
                 it->second["lastSeq"].get<std::int64_t>() >= seq;
      }
      if (quiet) return "";
    }
    std::string out = "no quiet within the limit:";
    for (Device* d : all()) out += " " + d->name + " " + (last.count(d) ? last[d].dump() : "no status");
    return out + "\n";
  }
};

class Run {
 public:
  Run(World& w, std::uint64_t seed, int steps) : w_(w), rng_(seed), seed_(seed), steps_(steps) {}

  std::string go() {
    std::string first = w_.restart_and_settle();
    if (!first.empty() || !fs::is_regular_file(at(1, "Notes/anchor.txt")) ||
        !fs::is_regular_file(at(2, "Notes/anchor.txt")))
      return "no start: " + first;
    for (int i = 0; i < steps_; ++i) step();
    return settle_and_check();
  }
  std::string trace;

 private:
  World& w_;
  std::mt19937_64 rng_;
  std::uint64_t seed_;
  int steps_;
  int made_ = 0;
  // Every content a user wrote that no user replaced or deleted since, where
  // it was: it must be on every device at the end.
  std::set<std::string> kept_;
  std::set<Device*> down_;
  std::set<std::string> injected_;  // service paths of the feed's odd names
  // Contents deleted while every side held them; none may be anywhere at the end.
  std::set<std::string> deleted_;
  // Since a restore or a lost index, a side may send a file deleted elsewhere as new.
  bool forgetful_ = false;

  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  // Another side than `side`, at random.
  int other(int side) { return (side + 1 + static_cast<int>(pick(2))) % 3; }
  bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }
  Device& dev(int side) { return *w_.all()[static_cast<std::size_t>(side)]; }
  fs::path at(int side, const std::string& rel) { return w_.top(side) / rel; }
  void note(int side, const std::string& what) { trace += dev(side).name + " " + what + "\n"; }
  void pause(int max_ms) { std::this_thread::sleep_for(std::chrono::milliseconds(pick(max_ms + 1))); }

  // Now and then past the first 4 MiB block, so that a file has a second one.
  std::string content() {
    std::string c = "s" + std::to_string(seed_) + "-" + std::to_string(++made_) + " ";
    const std::size_t n = chance(4) ? (4u << 20) + pick(64u << 10) : pick(3000);
    return c + std::string(n, static_cast<char>('a' + made_ % 26));
  }
  static std::string join(const std::string& dir, const std::string& n) { return dir.empty() ? n : dir + "/" + n; }
  std::string folder() {
    static const char* names[] = {"Docs", "Docs/f1", "Docs/f1/g", "Docs/f2", "Notes", "Notes/f1"};
    return names[pick(6)];
  }
  std::string name() {
    // The last one is the one before it in NFD.
    static const char* stems[] = {"a", "b", "Notes", "x y", "caf\xc3\xa9", "cafe\xcc\x81"};
    return std::string(stems[pick(6)]) + std::to_string(pick(4)) + ".txt";
  }
  std::vector<std::string> files(int side) {
    std::vector<std::string> out;
    for (auto& [p, c] : tree(w_.top(side)))
      if (p.find("quorin-tmp") == std::string::npos && !World::anchor(p)) out.push_back(p);
    return out;
  }
  // Folders below the roots that hold a file on this side.
  std::vector<std::string> folders(int side) {
    std::set<std::string> out;
    for (auto& p : files(side))
      for (fs::path f = fs::path(p).parent_path(); f.has_parent_path(); f = f.parent_path()) out.insert(f.string());
    return {out.begin(), out.end()};
  }
  // Something that is not a folder sits where a folder of `rel` would go.
  bool blocked(int side, const std::string& rel) {
    for (fs::path f = fs::path(rel).parent_path(); !f.empty(); f = f.parent_path()) {
      auto s = fs::symlink_status(at(side, f.string()));
      if (fs::exists(s) && !fs::is_directory(s)) return true;
    }
    return false;
  }

  // Puts `c` at rel as one rename: what it replaced, exactly (the engine may
  // have put something there a moment ago), is no longer anybody's to keep.
  bool put(int side, const std::string& rel, const std::string& c) {
    const fs::path p = at(side, rel);
    std::error_code ec;
    if (blocked(side, rel)) return false;
    fs::create_directories(p.parent_path(), ec);
    if (ec) return false;
    const fs::path tmp = dev(side).next_scratch();
    if (!write_file(tmp, c)) return false;
    bool done = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, p.c_str(), RENAME_NOREPLACE) == 0;
    if (!done && errno == EEXIST) {
      struct stat st;
      if (::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, p.c_str(), RENAME_EXCHANGE) == 0) {
        kept_.erase(slurp(tmp));
        done = true;
      }
    }
    fs::remove(tmp, ec);
    if (done) kept_.insert(c);
    trace += std::string("  ") + (done ? "wrote \"" : "could not write \"") + c.substr(0, c.find(' ')) + "\" to " +
             rel + "\n";
    return done;
  }
  // The contents of the regular files at or below `p`.
  static std::vector<std::string> contents_at(const fs::path& p) {
    std::vector<std::string> out;
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(p, ec))) out.push_back(slurp(p));
    if (!fs::is_directory(fs::symlink_status(p, ec))) return out;
    for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file() && !it->is_symlink()) out.push_back(slurp(it->path()));
    return out;
  }
  void remove(int side, const std::string& rel) {
    // A file every side holds at that path: nothing else of it is on the way,
    // and once the delete is out it must not come back.
    bool everywhere = fs::is_regular_file(fs::symlink_status(at(side, rel)));
    const std::string had = everywhere ? slurp(at(side, rel)) : "";
    for (int s = 0; s < 3 && everywhere; ++s) everywhere = slurp(at(s, rel)) == had;
    const fs::path tmp = dev(side).next_scratch();
    if (::renameat2(AT_FDCWD, at(side, rel).c_str(), AT_FDCWD, tmp.c_str(), RENAME_NOREPLACE) != 0) return;
    std::error_code ec;
    for (const auto& c : contents_at(tmp)) kept_.erase(c);
    if (everywhere && !forgetful_) deleted_.insert(had);
    fs::remove_all(tmp, ec);
  }
  bool move(int side, const std::string& from, const std::string& to) {
    std::error_code ec;
    if (blocked(side, to)) return false;
    fs::create_directories(at(side, to).parent_path(), ec);
    if (ec) return false;
    const auto moving = contents_at(at(side, from));
    if (::renameat2(AT_FDCWD, at(side, from).c_str(), AT_FDCWD, at(side, to).c_str(), RENAME_NOREPLACE) != 0)
      return false;
    // A move racing a delete elsewhere may keep the file (at the new name).
    for (const auto& c : moving) deleted_.erase(c);
    return true;
  }
  // Appended in place while the engine may be hashing or sending the file.
  void append(int side, const std::string& rel) {
    const fs::path p = at(side, rel);
    int fd = ::open(p.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    std::string old;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      old.resize(static_cast<std::size_t>(st.st_size));
      if (::pread(fd, old.data(), old.size(), 0) != static_cast<ssize_t>(old.size())) old.clear();
    }
    std::string tail = content();
    for (int i = 0, n = static_cast<int>(pick(4)); i < n; ++i) tail += std::string(64 << 10, '+');
    const bool wrote = !old.empty() && ::write(fd, tail.data(), tail.size()) == static_cast<ssize_t>(tail.size());
    struct stat now;
    const bool still_there = ::stat(p.c_str(), &now) == 0 && now.st_ino == st.st_ino;
    ::close(fd);
    if (!wrote) return;
    kept_.erase(old);
    if (still_there) kept_.insert(old + tail);
    trace += "  appended \"" + tail.substr(0, tail.find(' ')) + "\" to " + rel + "\n";
  }
  static std::string flip_case(const std::string& n) {
    std::string out = n;
    out[0] = std::isupper(static_cast<unsigned char>(out[0])) ? std::tolower(out[0]) : std::toupper(out[0]);
    return out;
  }

  void user(int side) {
    auto have = files(side);
    const std::string some = have.empty() ? "" : have[pick(have.size())];
    switch (have.empty() ? 0 : pick(15)) {
      case 0: {
        std::string p = join(folder(), name());
        note(side, "create " + p);
        put(side, p, content());
        return;
      }
      case 1:
      case 2: {
        note(side, "edit " + some);
        put(side, some, content());
        return;
      }
      case 3: {  // both sides, within the same second
        if (!fs::is_regular_file(at(other(side), some))) return;
        note(side, "edit on both " + some);
        put(side, some, content());
        pause(300);
        put(other(side), some, content());
        return;
      }
      case 4: {
        note(side, "append " + some);
        append(side, some);
        return;
      }
      case 5: {  // rename in place, or move to another folder or root
        std::string dir = fs::path(some).parent_path().string();
        std::string to = join(pick(2) ? dir : folder(), name());
        note(side, "move " + some + " -> " + to + (move(side, some, to) ? "" : " (not done)"));
        return;
      }
      case 6: {  // a chain of renames in quick succession
        std::string from = some;
        for (int i = 0; i < 3; ++i) {
          std::string to = join(fs::path(from).parent_path().string(), name());
          if (!move(side, from, to)) break;
          note(side, "rename " + from + " -> " + to);
          from = to;
          pause(400);
        }
        return;
      }
      case 7: {  // case only, of a file or of its folder
        fs::path f(some);
        if (pick(2) || !f.parent_path().has_parent_path()) {
          std::string to = (f.parent_path() / flip_case(f.filename().string())).string();
          note(side, "case " + some + " -> " + to + (move(side, some, to) ? "" : " (not done)"));
        } else {
          fs::path d = f.parent_path();
          std::string to = (d.parent_path() / flip_case(d.filename().string())).string();
          note(side, "case " + d.string() + " -> " + to + (move(side, d.string(), to) ? "" : " (not done)"));
        }
        return;
      }
      case 8: {
        note(side, "delete " + some);
        remove(side, some);
        return;
      }
      case 9: {  // a folder renamed here while the other side adds inside it
        auto dirs = folders(side);
        if (dirs.empty()) return;
        std::string d = dirs[pick(dirs.size())];
        std::string to = (fs::path(d).parent_path() / ("r" + std::to_string(pick(100)))).string();
        note(side, "rename folder " + d + " -> " + to + (move(side, d, to) ? "" : " (not done)"));
        if (fs::is_directory(at(other(side), d))) {
          std::string p = join(d, name());
          note(other(side), "create inside it " + p);
          put(other(side), p, content());
        }
        return;
      }
      case 10: {  // two names swapped in one step
        const std::string two = have[pick(have.size())];
        if (two == some) return;
        for (const auto* p : {&some, &two})
          for (const auto& c : contents_at(at(side, *p))) deleted_.erase(c);
        const bool done =
            ::renameat2(AT_FDCWD, at(side, some).c_str(), AT_FDCWD, at(side, two).c_str(), RENAME_EXCHANGE) == 0;
        note(side, "swap " + some + " <-> " + two + (done ? "" : " (not done)"));
        return;
      }
      case 11: {  // a folder replaced by a file of the same name
        auto dirs = folders(side);
        if (dirs.empty()) return;
        const std::string d = dirs[pick(dirs.size())];
        if (d == "Docs" || d == "Notes") return;
        note(side, "folder replaced by a file " + d);
        remove(side, d);
        put(side, d, content());
        return;
      }
      case 12: {  // new content of the same size, its time set back to the old one
        const fs::path p = at(side, some);
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        const std::string old = slurp(p);
        std::string c = content();
        c.resize(old.size(), '=');
        if (c == old || c.find(' ') == std::string::npos) return;
        int fd = ::open(p.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        const bool wrote = ::pwrite(fd, c.data(), c.size(), 0) == static_cast<ssize_t>(c.size());
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(fd, times);
        ::close(fd);
        note(side, "edit keeping the time " + some);
        if (!wrote) return;
        kept_.erase(old);
        kept_.insert(c);
        return;
      }
      default: {
        note(side, "pause");
        pause(1500);
        return;
      }
    }
  }

  // The device stopped, its index removed or cut to nothing, started again.
  void lose_index(int side) {
    Device& d = dev(side);
    if (!d.rc) return;
    const fs::path idx = d.rc->data_dir() / "sync" / "index.db";
    w_.kill(d);
    std::error_code ec;
    const bool cut = pick(2);
    if (cut)
      fs::resize_file(idx, 0, ec);
    else
      fs::remove(idx, ec);
    for (const char* log : {"-wal", "-shm"}) fs::remove(idx.string() + log, ec);
    note(side, cut ? "index cut to nothing" : "index removed");
    // Meanwhile a file there deleted or renamed.
    auto have = files(side);
    if (!have.empty() && chance(70)) {
      const std::string some = have[pick(have.size())];
      if (pick(2)) {
        note(side, "while down, delete " + some);
        remove(side, some);
      } else {
        const std::string to = join(fs::path(some).parent_path().string(), name());
        note(side, "while down, rename " + some + " -> " + to + (move(side, some, to) ? "" : " (not done)"));
      }
    }
    // Deletes it cannot prove come back.
    deleted_.clear();
    forgetful_ = true;
    w_.start(d);
    down_.erase(&d);
  }

  // A file of two blocks written, and the first device seen moving it killed.
  void kill_in_transfer(int side) {
    const std::string p = join(folder(), name());
    note(side, "large file, kill in its transfer " + p);
    std::string c = content();
    if (c.size() < (4u << 20)) c += std::string(4u << 20, '#');
    if (!put(side, p, c)) return;
    for (Device* live : w_.all())
      if (live->rc) live->rc->send("sync_pull_now");
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end)
      for (int s = 0; s < 3; ++s) {
        Device& d = dev(s);
        if (!d.rc) continue;
        auto ev = d.rc->wait_event("sync:status", 20ms);
        if (!ev || !(*ev)["transferring"].is_object()) continue;
        note(s, "kill -9 while moving " + (*ev)["transferring"].value("name", std::string()));
        w_.kill(d);
        down_.insert(&d);
        return;
      }
  }

  // A file swapped, while the engine scans, for a link to a file outside the
  // roots or for a FIFO, then taken away again: neither is ever read.
  void swap_special(int side, const std::string& some) {
    const fs::path p = at(side, some);
    const bool link = pick(2);
    remove(side, some);
    std::error_code ec;
    if (link)
      fs::create_symlink(secret_file(side), p, ec);
    else if (::mkfifo(p.c_str(), 0600) != 0)
      return;
    if (ec) return;
    note(side, std::string(link ? "swapped for a link " : "swapped for a FIFO ") + some);
    if (dev(side).rc) dev(side).rc->send("sync_rescan");
    pause(1500);
    fs::remove(p, ec);
  }
  fs::path secret_file(int side) {
    fs::path f = dev(side).home / "outside.txt";
    if (!fs::exists(f)) write_file(f, secret());
    return f;
  }
  std::string secret() const { return "outside the roots, never to be sent " + std::to_string(seed_); }

  // Feed entries the devices must not or cannot write: the engine's own
  // names, and a name longer than the disk holds.
  void inject_odd_name() {
    std::string long_name;
    for (int i = 0; i < 150; ++i) long_name += "\xc3\xa7";
    const std::string names[] = {"Docs/f1/.quorinignore", "Notes/.quorinignore", "Docs/x.txt.quorin-tmp",
                                 "Docs/" + long_name + ".txt"};
    const std::string path = names[pick(4)];
    OJson body = {{"user", "ayse"},
                  {"deviceId", w_.a.id},
                  {"path", path},
                  {"contentB64", core::base64_encode(std::string("*\n"))},
                  {"authorDeviceId", nullptr}};
    auto [status, text] = w_.svc.request("POST", "/__test/sync/inject", body.dump());
    trace += "service feed names " + path.substr(0, 40) + " (" + std::to_string(status) + ")\n";
    injected_.insert(path);
  }

  void step() {
    const int side = static_cast<int>(pick(3));
    Device& d = dev(side);
    if (down_.count(&d) && chance(50)) {
      note(side, "started again");
      w_.start(d);
      down_.erase(&d);
      return;
    }
    if (chance(8)) {
      note(side, "kill -9");
      w_.kill(d);
      down_.insert(&d);
      return;
    }
    if (chance(4)) {
      trace += "service kill -9\n";
      w_.kill_service();
      pause(1000);
      w_.svc.restart();
      return;
    }
    if (chance(4)) {
      // Its data kept aside the first time, brought back from there later.
      trace += w_.have_older ? "service restored from its older copy\n" : "service data copied aside\n";
      const std::int64_t had = w_.service_seq(w_.state());
      if (w_.have_older) {
        w_.restore_service_data();
        deleted_.clear();  // the service may have lost the deletes
        forgetful_ = true;
      } else {
        w_.copy_service_data();
      }
      trace += "  feed position " + std::to_string(had) + " -> " + std::to_string(w_.service_seq(w_.state())) + "\n";
      return;
    }
    if (chance(4)) {
      inject_odd_name();
      return;
    }
    if (chance(3)) {
      lose_index(side);
      return;
    }
    if (chance(3)) {
      kill_in_transfer(side);
      return;
    }
    auto have = files(side);
    if (!have.empty() && chance(6)) {
      swap_special(side, have[pick(have.size())]);
      return;
    }
    user(side);
    // As the notifications hub would after a change: the other sides pull.
    for (Device* live : w_.all())
      if (live->rc && chance(60)) live->rc->send("sync_pull_now");
    pause(chance(30) ? 1500 : 200);
  }

  std::string settle_and_check() {
    std::string why;
    std::map<std::string, std::string> before;
    std::int64_t seq_before = -1;
    for (int round = 0; round < 5; ++round) {
      why = w_.restart_and_settle();
      if (!why.empty()) continue;
      json s = w_.state();
      auto now = tree(w_.top(0));
      const std::int64_t seq = w_.service_seq(s);
      if (seq == seq_before && now == before) return check(s);
      seq_before = seq;
      before = std::move(now);
    }
    return why.empty() ? "the devices never went quiet\n" + check(w_.state()) : why + check(w_.state());
  }

  std::string check(const json& s) {
    std::vector<std::map<std::string, std::string>> trees;
    trees.reserve(3);
    for (int side = 0; side < 3; ++side) trees.push_back(tree(w_.top(side)));
    const auto& ta = trees[0];
    std::string out;
    for (int side = 0; side < 3; ++side)
      for (auto& [p, c] : trees[static_cast<std::size_t>(side)]) {
        if (p.find("quorin-tmp") != std::string::npos) out += "left over on " + dev(side).name + ": " + p + "\n";
        if (p.ends_with(".quorinignore")) out += "the feed's rules written on " + dev(side).name + ": " + p + "\n";
      }
    for (int side = 1; side < 3; ++side) {
      auto& t = trees[static_cast<std::size_t>(side)];
      for (auto& [p, c] : ta)
        if (!t.count(p) || t.at(p) != c) out += "on A, not alike on " + dev(side).name + ": " + p + "\n";
      for (auto& [p, c] : t)
        if (!ta.count(p)) out += "on " + dev(side).name + " only: " + p + "\n";
    }
    std::map<std::string, std::string> hashes;
    for (auto& [p, c] : ta) hashes[p] = core::sha256_hex(c);
    auto service = w_.service_tree(s);
    for (const auto& p : injected_) service.erase(p);
    if (hashes != service) {
      out += "the service's live tree differs from A's:";
      for (auto& [p, h] : service) out += " " + p;
      out += "\n";
    }
    const std::string outside = core::sha256_hex(secret());
    for (auto& v : s["versions"])
      if (v["hash"] == outside) out += "a link's target was uploaded\n";
    for (auto& c : kept_)
      for (int side = 0; side < 3; ++side) {
        bool there = false;
        for (auto& [q, have] : trees[static_cast<std::size_t>(side)]) there |= have == c;
        if (!there) out += "lost \"" + c.substr(0, c.find(' ')) + "\" on " + dev(side).name + "\n";
      }
    for (auto& c : deleted_)
      for (int side = 0; side < 3; ++side) {
        bool there = false;
        for (auto& [q, have] : trees[static_cast<std::size_t>(side)]) there |= have == c;
        if (there) out += "deleted \"" + c.substr(0, c.find(' ')) + "\" back on " + dev(side).name + "\n";
      }
    for (Device* d : w_.all()) {
      auto st = d->rc->call("sync_status").result;
      if (!World::settled(st)) out += d->name + " status " + st.dump() + "\n";
    }
    if (!out.empty())
      for (int side = 0; side < 3; ++side) {
        out += dev(side).name + " has:";
        for (auto& [p, c] : trees[static_cast<std::size_t>(side)])
          out += " " + p + " (" + c.substr(0, c.find(' ')) + ")";
        out += "\n";
      }
    return out;
  }
};

void run_seed(std::uint64_t seed, int steps) {
  World w;
  w.set_up();
  if (::testing::Test::HasFatalFailure()) return;
  Run r(w, seed, steps);
  std::string bad = r.go();
  EXPECT_TRUE(bad.empty()) << "seed " << seed << " (" << steps << " steps):\n" << bad << "steps:\n" << r.trace;
}

class CrashDriver : public ::testing::TestWithParam<Seed> {};

TEST_P(CrashDriver, Seed) { run_seed(GetParam().seed, GetParam().steps); }

INSTANTIATE_TEST_SUITE_P(Fixed, CrashDriver, ::testing::ValuesIn(kSeeds));

// More seeds, by hand (none by default).
TEST(CrashDriverRuns, Runs) {
  const int runs = env_int("QUORIN_SYNC_CRASH_RUNS", 0);
  const int steps = env_int("QUORIN_SYNC_CRASH_STEPS", kSteps);
  const auto first = static_cast<std::uint64_t>(env_int("QUORIN_SYNC_CRASH_SEED", 1000));
  for (int i = 0; i < runs && !::testing::Test::HasFailure(); ++i)
    run_seed(first + static_cast<std::uint64_t>(i), steps);
}

}  // namespace
