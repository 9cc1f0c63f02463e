// config.json: loading once per process (with the "~" mirror-root migration),
// atomic saving, and the folder copy the migration and the mirror-root move use.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs.h"
#include "core/log.h"
#include "platform/dirs.h"
#include "platform/host.h"
#include "service/state.h"

namespace devsync {

namespace {

fs::path home_folder() { return platform::home_dir().value_or(fs::path(".")); }

// A missing file and a failed read both give nullopt; callers cannot tell them apart.
std::optional<std::string> read_file(const fs::path& p) {
  auto bytes = core::read_file(p);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The expansion of a "~" form ("~", "~/", "~\", "~/rest", "~\rest"), or none.
std::optional<fs::path> expand_tilde(const std::string& t) {
  if (t.empty() || t[0] != '~') return std::nullopt;
  if (t.size() == 1) return home_folder();
  if (t[1] != '/' && t[1] != '\\') return std::nullopt;
  if (t.size() == 2) return home_folder();
  return home_folder() / t.substr(2);
}

// Follows links, so a link whose target is gone counts as absent.
bool exists_follow(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

bool is_dir_follow(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Moves one entry to `target`: a rename, else a copy (a plain file as a file)
// and, once the copy is whole, removal of the source.
void move_entry(const fs::path& src, const fs::path& target) {
  // The rename fails, for instance, when the two paths lie on different file systems; the copy
  // below covers that.
  std::error_code ec;
  fs::rename(src, target, ec);
  if (!ec) return;
  if (is_dir_follow(src)) {
    // A copy that stopped halfway leaves the source in place, so nothing is removed before its
    // whole copy exists.
    if (copy_dir_all(src, target)) fs::remove_all(src, ec);
    return;
  }
  fs::copy_file(src, target, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::remove(src, ec);
}

// `literal` is the unexpanded text used as a relative path: the file system gives "~" no special
// meaning, so it names a real folder below the working directory.
void migrate(const fs::path& literal, const fs::path& expanded) {
  if (!is_dir_follow(literal)) return;
  std::error_code ec;
  fs::create_directories(expanded, ec);
  fs::directory_iterator it(literal, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    fs::path target = expanded / it->path().filename();
    // An entry already at the new place wins and the old one stays where it is, which also keeps
    // the old folder from being removed below.
    if (exists_follow(target)) continue;
    move_entry(it->path(), target);
  }
  if (fs::is_empty(literal, ec) && !ec) fs::remove(literal, ec);
  fs::path parent = literal.parent_path();
  if (parent.empty()) parent = ".";
  fs::path tilde = parent / "~";
  if (fs::is_directory(tilde, ec) && fs::is_empty(tilde, ec) && !ec) fs::remove(tilde, ec);
}

// The sync folder holds the device key: owner only.
void make_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  // Creating the folder with its final mode leaves no moment at which others could open it. An
  // existing folder is narrowed if this user owns it: 0755 & 0700 gives 0700. Failures are not
  // reported here; an unusable folder shows up in the write that follows.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno == EEXIST) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077))
      ::chmod(dir.c_str(), st.st_mode & 0700);
  }
}

// An unusable config.json is copied aside before any save replaces it.
void keep_aside(const fs::path& file, const std::string& bytes) {
  fs::path aside = file.string() + ".bad";
  // Tries .bad, then .bad.1, .bad.2 and so on until a name is free. A copy with the same bytes
  // ends the search, so repeated starts with one damaged file do not pile up copies.
  for (int n = 1; exists_follow(aside); ++n) {
    if (read_file(aside) == bytes) return;
    aside = file.string() + ".bad." + std::to_string(n);
  }
  // Mode 0600 because the damaged text may still hold the device key; O_EXCL refuses a name that
  // appeared since the check.
  int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, bytes.data(), bytes.size());
  ::fsync(fd);
  ::close(fd);
}

constexpr const char* kGoodCopy = "config.json.bak";

// The last good record, for a config.json found cut or damaged: rewritten
// when more than the feed position changed (an older position is only read
// again). A failure keeps the older copy.
void keep_good_copy(const fs::path& dir, const SyncConfig& cfg, const std::string& text) {
  const fs::path copy = dir / kGoodCopy;
  if (auto old = read_file(copy)) {
    auto parsed = parse_sync_config(*old);
    if (parsed) {
      // Evens out the position before comparing: a copy at 40 and a new record at 55 that
      // otherwise match give equal texts, and the write is skipped.
      parsed->lastSeq = cfg.lastSeq;
      if (config_text(*parsed) == text) return;
    }
  }
  if (auto failed = core::write_file_atomic(copy, text, 0600))
    core::log::warn("sync", "sync: {} yazılamadı: {}", copy.string(), failed->text());
}

// Created on first use and shared by the whole process. init_dir reaches it with the state lock
// already held, so code holding this mutex must not take the state lock.
std::mutex& save_mutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

std::string default_mirror_root() { return platform::utf8_lossy((home_folder() / "QuorinSync").string()); }

std::string mirror_root(const SyncConfig& cfg) { return cfg.mirrorRoot ? *cfg.mirrorRoot : default_mirror_root(); }

// A set `dir` marks the load as done, and the lock is held throughout, so a second caller waits
// and then returns at once. Every path that gets further ends by storing a record in `in.cfg`, the
// default one if nothing could be read.
void init_dir(core::App& app, ServiceState& st) {
  ServiceLock locked(st);
  ServiceFields& in = *locked;
  if (!in.dir.empty()) return;
  fs::path data = app.data_dir();
  // Must not stay empty, and must be set before any save: save_locked does nothing while `dir` is
  // empty.
  in.dir = data.empty() ? fs::path("sync") : data / "sync";

  fs::path file = in.dir / "config.json";
  SyncConfig cfg;
  auto bytes = read_file(file);
  if (bytes) {
    auto parsed = parse_sync_config(*bytes);
    if (parsed) {
      cfg = std::move(*parsed);
    } else {
      // Has to come before save_locked below, which replaces the damaged file.
      keep_aside(file, *bytes);
      auto copy = read_file(in.dir / kGoodCopy);
      // The good copy is consulted when config.json was read but did not parse, not when it is
      // missing. An absent copy is turned into a failure so that one test covers both cases.
      auto good = copy ? parse_sync_config(*copy) : core::Result<SyncConfig>(core::fail("yok"));
      std::string msg;
      if (good) {
        cfg = std::move(*good);
        msg = fmt::format(
            "config.json okunamadı ({}); son sağlam kopyası ({}) kullanılıyor, bozuk dosya "
            "config.json.bad olarak saklandı",
            parsed.error(), kGoodCopy);
        // save_locked writes `in.cfg`, not the local record, so the recovered settings are put
        // there first.
        in.cfg = cfg;
        save_locked(in);
      } else {
        msg = fmt::format(
            "config.json okunamadı ({}) ve sağlam kopyası yok: bu cihaz kayıtsız kaldı. "
            "Senkronizasyon sayfasından cihazı yeniden kur; bozuk dosya config.json.bad olarak saklandı",
            parsed.error());
      }
      core::log::warn("sync", "sync: {}", msg);
      // With a recovered record the message is still shown, but the state is left as it was.
      if (!good) in.status.state = "error";
      in.status.error = std::move(msg);
    }
    struct stat sb;
    // Narrows modes left wider than the owner, and only on what this user owns: a 0644 file
    // becomes 0600.
    if (::stat(in.dir.c_str(), &sb) == 0 && (sb.st_mode & 077) && sb.st_uid == ::geteuid())
      ::chmod(in.dir.c_str(), sb.st_mode & 0700);
    if (::stat(file.c_str(), &sb) == 0 && (sb.st_mode & 077) && sb.st_uid == ::geteuid())
      ::chmod(file.c_str(), sb.st_mode & 0600);
  }
  if (cfg.mirrorRoot) {
    if (auto expanded = expand_tilde(*cfg.mirrorRoot)) {
      migrate(fs::path(*cfg.mirrorRoot), *expanded);
      std::string text = platform::utf8_lossy(expanded->string());
      // A root equal to the default is stored as absent, so it follows the home folder from then
      // on: "~/QuorinSync" ends up unset, "~/Other" as its full path.
      if (text == default_mirror_root())
        cfg.mirrorRoot.reset();
      else
        cfg.mirrorRoot = text;
      // Position 0 makes the feed be read again from its start for the moved root.
      cfg.lastSeq = 0;
      in.cfg = cfg;
      save_locked(in);
    }
  }
  in.cfg = std::move(cfg);
}

// The good copy is touched after the main write has succeeded, so a failed save leaves it as it
// was. A failure of the copy itself is logged and does not fail the save.
core::Result<void> save_cfg(const fs::path& dir, const SyncConfig& cfg) {
  std::lock_guard lk(save_mutex());
  make_private_dir(dir);
  const fs::path file = dir / "config.json";
  const std::string text = config_text(cfg);
  if (auto failed = core::write_file_atomic(file, text, 0600))
    return core::fail("{}: {}", file.string(), failed->text());
  keep_good_copy(dir, cfg, text);
  return {};
}

// The caller holds the state lock. The failure is not returned but logged and put in the status,
// where the interface can show it.
void save_locked(ServiceFields& in) {
  if (in.dir.empty()) return;
  auto r = save_cfg(in.dir, in.cfg);
  if (!r) {
    core::log::warn("sync", "sync: ayarlar kaydedilemedi: {}", r.error());
    in.status.error = fmt::format("Ayarlar kaydedilemedi: {}", r.error());
  }
}

// Merges into an existing `to`, overwriting files of the same name and keeping others. On failure,
// whatever was copied so far stays.
core::Result<void> copy_dir_all(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return core::fail("{}", ec.message());
  fs::directory_iterator it(from, ec), end;
  if (ec) return core::fail("{}", ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return core::fail("{}", ec.message());
    const fs::path& src = it->path();
    fs::path dst = to / src.filename();
    // Looks at the entry itself, not at what it points to, so a link to a folder is not entered as
    // a folder.
    auto st = fs::symlink_status(src, ec);
    if (ec) return core::fail("{}: {}", src.string(), ec.message());
    if (fs::is_directory(st)) {
      QTRY(copy_dir_all(src, dst));
      continue;
    }
    // A link is copied as a link, never followed out of the tree; devices,
    // sockets and pipes are left out.
    if (fs::is_symlink(st)) {
      // copy_symlink fails on an existing name, so an older entry is cleared first; removing a
      // missing one is no error.
      fs::remove(dst, ec);
      fs::copy_symlink(src, dst, ec);
      if (ec) return core::fail("{}: {}", src.string(), ec.message());
      continue;
    }
    if (!fs::is_regular_file(st)) continue;
    fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
    if (ec) return core::fail("{}: {}", src.string(), ec.message());
    // Sets the source's mode explicitly, so a file that was already there ends up with it too.
    fs::permissions(dst, st.permissions(), ec);
    if (ec) return core::fail("{}: {}", dst.string(), ec.message());
  }
  // A failed increment turns the iterator into the end one and leaves the loop; without this check
  // a partial copy would count as whole.
  if (ec) return core::fail("{}", ec.message());
  return {};
}

}  // namespace devsync
