// Packing files and folders into a new ZIP or tar.gz. Folders are walked with
// their symbolic links followed, as `tar -h` does: a folder reached by two
// names is packed under both. A link back to a folder on the current path (a
// cycle) and the archive being written are skipped. Links that reach the same
// folders over and over can multiply the paths without end, so what is packed
// again under further names is bounded. Only regular files are read: other
// kinds get an entry without content.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

#include "archive/archive.h"
#include "archive/formats.h"
#include "archive/targz_writer.h"
#include "archive/zip_writer.h"
#include "core/os_error.h"
#include "platform/host.h"

namespace archive {

namespace {

struct Id {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const Id&) const = default;
};

// Entries packed again inside folders already packed under another name, per
// item: far above what a real tree of links repeats, and reached within a
// second or two by links that would multiply without end.
constexpr std::uint64_t kMaxRepeated = 100000;

// The state of one walk: the output's identity, the folders on the current
// path, the folders packed for the current item, and how much was packed again.
struct Walk {
  Id output{};
  std::vector<Id> ancestors;
  std::set<Id> packed;
  int inside_repeat = 0;  // folders on the current path that were packed before
  std::uint64_t repeated = 0;

  bool on_path(Id id) const { return std::find(ancestors.begin(), ancestors.end(), id) != ancestors.end(); }
  // Counts one entry; fails once the repeats pass the bound.
  core::Result<void> count(const std::string& path) {
    if (inside_repeat > 0 && ++repeated > kMaxRepeated)
      return core::fail(core::Code::refused, "Bağlantılar aynı klasörleri sınırsız tekrarlıyor ({} girdiden fazla): {}",
                        kMaxRepeated, path);
    return {};
  }
};

// A folder's stay on the walk's path, for as long as its children are packed.
class Descent {
 public:
  Descent(Walk& w, Id id) : w_(w), again_(!w.packed.insert(id).second) {
    w_.ancestors.push_back(id);
    if (again_) ++w_.inside_repeat;
  }
  ~Descent() {
    w_.ancestors.pop_back();
    if (again_) --w_.inside_repeat;
  }
  Descent(const Descent&) = delete;
  Descent& operator=(const Descent&) = delete;

 private:
  Walk& w_;
  bool again_;
};

std::string without_trailing_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

std::string parent_of(const std::string& p) {
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return p.size() > 1 ? "/" : "";
  return without_trailing_slashes(p.substr(0, slash));
}

std::string child_of(const std::string& dir, const char* name) {
  return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

std::string relative_to(const std::string& path, const std::string& base) {
  if (base.empty() || path.compare(0, base.size(), base) != 0) return path;
  if (base.back() == '/') return path.substr(base.size());
  if (path.size() > base.size() && path[base.size()] == '/') return path.substr(base.size() + 1);
  return path;
}

// Children in the order the file system lists them.
core::Result<std::vector<std::string>> children(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return core::last_os_failure();
  std::vector<std::string> out;
  errno = 0;
  while (dirent* ent = ::readdir(d)) {
    std::string_view n = ent->d_name;
    if (n != "." && n != "..") out.push_back(child_of(dir, ent->d_name));
  }
  int err = errno;
  ::closedir(d);
  if (err) return core::os_failure(err);
  return out;
}

core::Result<struct stat> stat_following(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return core::last_os_failure();
  return st;
}

core::Result<void> add_path_zip(zip::Writer& w, const std::string& path, const std::string& base, Walk& walk) {
  auto st = stat_following(path);
  if (!st) return std::move(st).take_error();
  Id id{st->st_dev, st->st_ino};
  std::string name = platform::utf8_lossy(relative_to(path, base));
  std::replace(name.begin(), name.end(), '\\', '/');
  if (S_ISDIR(st->st_mode)) {
    if (walk.on_path(id)) return {};
    Descent in(walk, id);
    QTRY(walk.count(path));
    QTRY(w.add_dir(name + "/"));
    auto kids = children(path);
    if (!kids) return std::move(kids).take_error();
    for (const auto& child : *kids) QTRY(add_path_zip(w, child, base, walk));
    return {};
  }
  if (id == walk.output || S_ISSOCK(st->st_mode)) return {};
  QTRY(walk.count(path));
  if (!S_ISREG(st->st_mode)) return w.add_file(name, -1);
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return core::last_os_failure();
  return w.add_file(name, fd.get());
}

core::Result<void> add_tree_tgz(tgz::Writer& w, const std::string& path, const std::string& name, Walk& walk) {
  auto st = stat_following(path);
  if (!st) return std::move(st).take_error();
  Id id{st->st_dev, st->st_ino};
  if (S_ISDIR(st->st_mode)) {
    if (walk.on_path(id)) return {};
    Descent in(walk, id);
    QTRY(walk.count(path));
    QTRY(w.add(name, *st, -1));
    auto kids = children(path);
    if (!kids) return std::move(kids).take_error();
    for (auto it = kids->rbegin(); it != kids->rend(); ++it)
      QTRY(add_tree_tgz(w, *it, name + "/" + it->substr(it->rfind('/') + 1), walk));
    return {};
  }
  if (id == walk.output || S_ISSOCK(st->st_mode)) return {};
  QTRY(walk.count(path));
  if (!S_ISREG(st->st_mode)) return w.add(name, *st, -1);
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return core::last_os_failure();
  return w.add(name, *st, fd.get());
}

// The item's last component, or the whole text when it has none ("/", "..").
std::string archive_name(const std::string& item) {
  std::string p = without_trailing_slashes(item);
  std::string last = p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
  if (last.empty() || last == "..") return platform::utf8_lossy(item);
  return platform::utf8_lossy(last);
}

template <class Writer, class Add>
core::Result<void> pack(Writer& w, const std::vector<std::string>& items, Add add) {
  for (const auto& item : items) {
    Walk walk;
    walk.output = {w.device(), w.inode()};
    auto r = add(w, without_trailing_slashes(item), walk);
    if (!r) {
      (void)w.finish();  // what was added so far stays readable
      return r;
    }
  }
  return w.finish();
}

}  // namespace

namespace by_format {

core::Result<void> create_zip(const std::string& output, const std::vector<std::string>& items) {
  auto w = zip::Writer::create(output);
  if (!w) return std::move(w).take_error();
  return pack(*w, items, [](zip::Writer& w, const std::string& item, Walk& walk) {
    return add_path_zip(w, item, parent_of(item), walk);
  });
}
core::Result<void> create_tar_gz(const std::string& output, const std::vector<std::string>& items) {
  auto w = tgz::Writer::create(output);
  if (!w) return std::move(w).take_error();
  return pack(*w, items, [](tgz::Writer& w, const std::string& item, Walk& walk) {
    return add_tree_tgz(w, item, archive_name(item), walk);
  });
}

}  // namespace by_format

core::Result<void> create(const std::string& format, const std::string& output, const std::vector<std::string>& items) {
  const Format* f = format_named(format);
  if (!f || !f->create) return core::fail("Oluşturma için desteklenmeyen format: {}", format);
  return f->create(output, items);
}

}  // namespace archive
