/*
 * Changes the roots, mirrors and mirror folder kept in the configuration, and finds where a
 * device's files lie on this disk. The setters share one path: init_dir, then the change and
 * save_locked inside a Locked block, and only after that block the network call or the wake-up.
 * Changes to mirrors or to their root also set lastSeq to 0, so that the next pull reads the feed
 * from its start and meets changes it had already passed. The configuration and the slugs are
 * shared through SyncState and touched here only under Locked.
 */
#include "sync/mirrors.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "platform/dirs.h"
#include "platform/host.h"
#include "sync/paths.h"
#include "sync/register.h"
#include "sync/service_io.h"
#include "sync/state.h"

namespace devsync {

namespace {

// stat follows links, so a link to a folder counts as a folder; any failure answers false.
bool is_dir(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A link whose target is gone counts as absent, since stat looks at the target.
bool present(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

void ask_pull(SyncState& st) {
  // The flag is set before the notify, so that whoever wakes finds it already there.
  st.pull_now.store(true);
  st.wake.notify();
}

// The new mirror root of sync_set_mirror_root's argument.
std::string new_root_of(const std::optional<std::string>& root) {
  if (!root) return default_mirror_root();
  std::string t = *root;
  while (!t.empty() && (t.back() == '/' || t.back() == '\\')) t.pop_back();
  // A root made only of slashes, such as "/", is empty by now and means the default too.
  if (t.empty()) return default_mirror_root();
  // Only the user's own home is expanded: "~/Sync/" has become "~/Sync" and gives "Sync" below
  // home, while "~ann/x" stays as written.
  if (t == "~" || t.starts_with("~/")) {
    fs::path home = platform::home_dir().value_or(fs::path("."));
    return platform::utf8_lossy((home / (t == "~" ? std::string() : t.substr(2))).string());
  }
  return t;
}

// Whether `inner` is `outer` or lies below it, after resolving links and dots.
bool within(const fs::path& inner, const fs::path& outer) {
  auto parts = [](const fs::path& p, std::vector<fs::path>& out) {
    std::error_code ec;
    // weakly_canonical accepts a path whose last parts do not exist yet, as a new root may not.
    fs::path full = fs::weakly_canonical(fs::absolute(p, ec), ec);
    if (ec) return false;
    for (const auto& c : full)
      if (!c.empty()) out.push_back(c);
    return true;
  };
  std::vector<fs::path> in, out;
  if (!parts(inner, in) || !parts(outer, out) || out.size() > in.size()) return false;
  // Whole components are compared, not text: /a/bc is not within /a/b, but /a/b/c is, and a folder
  // is within itself.
  return std::equal(out.begin(), out.end(), in.begin());
}

// Moves the mirror folders `names` from `from` to `to`; stops at the first
// folder that can be neither renamed nor copied.
core::Result<void> move_folders(const fs::path& from, const fs::path& to, std::vector<std::string> names) {
  // Two share mirrors of one owner give the same name twice; sorting first lets unique drop the
  // repeat.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  // With no name known, every folder directly below `from` is moved; plain files there stay.
  if (names.empty()) {
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
      if (is_dir(it->path())) names.push_back(platform::utf8_lossy(it->path().filename().string()));
  }
  for (const auto& name : names) {
    if (!valid_component(name)) continue;  // names come from the service
    fs::path src = from / name, dst = to / name;
    // Nothing is merged: when the target name is taken, the source folder stays where it is.
    if (!is_dir(src) || present(dst)) continue;
    std::error_code ec;
    // A rename cannot cross file systems; the copy below covers that, and the source is removed
    // only once the whole copy succeeded.
    fs::rename(src, dst, ec);
    if (!ec) continue;
    auto copied = copy_dir_all(src, dst);
    if (!copied) return core::fail("{} taşınamadı: {}", name, copied.error());
    fs::remove_all(src, ec);
  }
  return {};
}

}  // namespace

void queue_roots(SyncState& st, Clock::duration ago) {
  {
    Locked in(st);
    // Entries are dated back by `ago`: with 10 s, a root queued now looks as if it had waited 10 s
    // already. An entry already pending for the root gets the new time.
    auto at = st.clock->now() - ago;
    for (const auto& r : in->cfg.roots) in->pending[r.localPath] = at;
  }
  st.wake.notify();
}

asio::awaitable<core::Result<void>> sync_set_roots(core::App& app, SyncState& st, std::vector<RootCfg> roots) {
  init_dir(app, st);
  {
    // The block ends the lock before co_await, so it is not held while the request is under way.
    // The roots are saved first: if put_roots fails they stay saved, but are not queued here.
    Locked in(st);
    in->cfg.roots = std::move(roots);
    save_locked(*in);
  }
  auto put = co_await put_roots(st);
  if (!put) co_return put;
  queue_roots(st, std::chrono::seconds(10));
  co_return core::Result<void>{};
}

std::string place_text(const std::vector<std::string>& place) {
  std::string out;
  // The separator is added once `out` holds something: {"a", "b", "c"} gives "a/b/c", and an empty
  // place gives an empty text.
  for (const auto& c : place) out += (out.empty() ? "" : "/") + c;
  return platform::utf8_lossy(out);
}

asio::awaitable<core::Result<void>> sync_set_mirrors(core::App& app, SyncState& st, std::vector<MirrorCfg> mirrors,
                                                     std::optional<std::string> mirror_root) {
  init_dir(app, st);
  Json body = Json::array();
  // The body is built now because `mirrors` is moved into the configuration before the request is
  // made.
  for (const auto& m : mirrors) body.push_back(to_json(m));
  {
    Locked in(st);
    // All enabled mirrors are checked before anything is written, so a refusal leaves the
    // configuration as it was. Disabled ones may overlap a share's folder.
    for (const auto& m : mirrors)
      if (m.enabled)
        if (auto place = device_place(m.sourceDeviceId, m.sourcePath, in->slugs); share_in_place(in->cfg, place))
          co_return core::fail(
              "Bu aynanın klasörü ({}) bir paylaşım aynasının klasörüyle çakışıyor; bir klasör iki aynaya birden "
              "hizmet edemez. Önce o paylaşımın aynasını kapat.",
              place_text(place));
    in->cfg.mirrors = std::move(mirrors);
    // An absent mirror_root keeps the stored one; it does not reset it to the default.
    if (mirror_root) in->cfg.mirrorRoot = mirror_root;
    in->cfg.lastSeq = 0;
    in->slugs.clear();
    in->roots_cache.clear();
    save_locked(*in);
  }
  // From here on a failure is returned with the new mirrors already saved, and without asking for
  // a pull.
  auto dc = st.device_client(kNotRegistered);
  if (!dc) co_return std::move(dc).take_error();
  auto req = dc->client.request("PUT", fmt::format("/api/sync/devices/{}/mirrors", dc->device_id));
  req.headers.emplace_back("Content-Type", "application/json");
  // Invalid UTF-8 in a path is replaced in the text sent; the default handler would throw.
  req.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  auto r = expect_2xx(co_await send_async(dc->client, std::move(req)));
  if (!r) co_return std::move(r).take_error();
  ask_pull(st);
  co_return core::Result<void>{};
}

// Takes over a mirror list without sending it to the service; true when it differed and a pull was
// asked for.
bool apply_mirrors_local(SyncState& st, std::vector<MirrorCfg> mirrors) {
  {
    Locked in(st);
    // Order does not count: {A, B} against a stored {B, A} is the same list, and then nothing is
    // saved and the feed position stays.
    bool same = mirrors.size() == in->cfg.mirrors.size() &&
                std::all_of(in->cfg.mirrors.begin(), in->cfg.mirrors.end(), [&](const MirrorCfg& m) {
                  return std::find(mirrors.begin(), mirrors.end(), m) != mirrors.end();
                });
    if (same) return false;
    in->cfg.mirrors = std::move(mirrors);
    in->cfg.lastSeq = 0;
    in->slugs.clear();
    in->roots_cache.clear();
    save_locked(*in);
  }
  ask_pull(st);
  return true;
}

core::Result<void> sync_set_share_mirrors(core::App& app, SyncState& st, std::vector<ShareMirrorCfg> mirrors) {
  init_dir(app, st);
  {
    Locked in(st);
    // The counterpart of the check in sync_set_mirrors: whichever kind of mirror comes second is
    // refused. One conflict refuses the whole list, before anything is stored.
    for (const auto& s : mirrors)
      if (mirror_in_place_of(in->cfg, in->slugs, s))
        return core::fail(
            "Bu paylaşımın klasörü ({}) bir cihaz aynasının klasörüyle çakışıyor; bir klasör iki aynaya birden "
            "hizmet edemez. Paylaşım aynalanmadı.",
            platform::utf8_lossy(s.ownerUsername + "/" + s.deviceSlug + (s.path.empty() ? "" : "/" + s.path)));
    in->cfg.shareMirrors = std::move(mirrors);
    in->cfg.lastSeq = 0;
    save_locked(*in);
  }
  ask_pull(st);
  return {};
}

// The folders are moved first and the root is saved last, so a failed creation or move returns
// with the configuration still naming the old root.
core::Result<std::string> sync_set_mirror_root(core::App& app, SyncState& st, std::optional<std::string> root,
                                               bool move_existing) {
  init_dir(app, st);
  std::string old_root;
  std::vector<std::string> names;
  {
    Locked in(st);
    old_root = mirror_root(in->cfg);
    // The names are collected under the lock and used after it, so that a long copy does not hold
    // it.
    for (const auto& [id, slug] : in->slugs) names.push_back(slug);
    for (const auto& s : in->cfg.shareMirrors) names.push_back(s.ownerUsername);
  }
  std::string new_root = new_root_of(root);
  if (new_root != old_root && move_existing && is_dir(old_root)) {
    // A move into itself would copy a folder into its own copy without end.
    if (within(new_root, old_root))
      return core::fail("Yeni ayna klasörü eski ayna klasörünün içinde olamaz: {}", new_root);
    if (within(old_root, new_root))
      return core::fail("Eski ayna klasörü yeni ayna klasörünün içinde olamaz: {}", old_root);
  }
  if (new_root != old_root) {
    std::error_code ec;
    fs::create_directories(new_root, ec);
    if (ec || !is_dir(new_root)) {
      // Without an error code but also without a folder there, the message would report success;
      // this gives it a reason.
      if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
      return core::fail("Klasör oluşturulamadı: {}", ec.message());
    }
    if (move_existing && is_dir(old_root)) QTRY(move_folders(old_root, new_root, std::move(names)));
  }
  {
    Locked in(st);
    // The default is stored as no value, not as its path.
    if (new_root == default_mirror_root())
      in->cfg.mirrorRoot.reset();
    else
      in->cfg.mirrorRoot = new_root;
    in->cfg.lastSeq = 0;
    save_locked(*in);
  }
  ask_pull(st);
  return new_root;
}

// None both when no local target belongs to the path and when the target is not on disk.
std::optional<std::string> sync_local_path(core::App& app, SyncState& st, std::int64_t device_id,
                                           const std::string& path) {
  init_dir(app, st);
  Locked in(st);
  auto t = local_target(in->cfg, in->slugs, device_id, path);
  if (!t || !present(t->full())) return std::nullopt;
  return platform::utf8_lossy(t->full().string());
}

core::Result<std::string> sync_open_device_folder(core::App& app, SyncState& st, std::int64_t device_id) {
  init_dir(app, st);
  fs::path folder;
  {
    Locked in(st);
    fs::path root = mirror_root(in->cfg);
    // This device has no folder of its own below the mirror root, so its id opens the root itself.
    if (in->cfg.deviceId && *in->cfg.deviceId == device_id)
      folder = root;
    else if (!in->slugs.count(device_id))
      return core::fail("Cihaz bilgisi henüz yüklenmedi, biraz sonra tekrar dene");
    else
      folder = root / device_folder(device_id, in->slugs);
  }
  if (!is_dir(folder)) return core::fail("Bu cihazda o cihazın aynası yok. Önce \"Aynalar\"dan klasör seç.");
  std::string text = platform::utf8_lossy(folder.string());
  // Opened after the lock is released; the path is returned only if opening succeeded.
  QTRY(app.open(text));
  return text;
}

}  // namespace devsync
