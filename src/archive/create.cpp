// Packing files and folders into a new ZIP or tar.gz. Folders are walked with
// their symbolic links followed; a folder already packed for the same item (a
// link cycle, or links that reach one folder many ways) and the archive being
// written are skipped, so packing always ends and packs each folder once.
// Only regular files are read: other kinds get an entry without content.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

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

// The state of one walk: the output's identity and the folders packed for the current item.
struct Walk {
  Id output;
  std::set<Id> folders;
  // False when the folder was packed already.
  bool first_visit(Id id) { return folders.insert(id).second; }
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
    if (!walk.first_visit(id)) return {};
    QTRY(w.add_dir(name + "/"));
    auto kids = children(path);
    if (!kids) return std::move(kids).take_error();
    for (const auto& child : *kids) QTRY(add_path_zip(w, child, base, walk));
    return {};
  }
  if (id == walk.output || S_ISSOCK(st->st_mode)) return {};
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
    if (!walk.first_visit(id)) return {};
    QTRY(w.add(name, *st, -1));
    auto kids = children(path);
    if (!kids) return std::move(kids).take_error();
    for (auto it = kids->rbegin(); it != kids->rend(); ++it)
      QTRY(add_tree_tgz(w, *it, name + "/" + it->substr(it->rfind('/') + 1), walk));
    return {};
  }
  if (id == walk.output || S_ISSOCK(st->st_mode)) return {};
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
  Walk walk{{w.device(), w.inode()}, {}};
  for (const auto& item : items) {
    walk.folders.clear();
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
