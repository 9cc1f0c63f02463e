/*
 * Replaces a local file with a chosen version, provided its present content is already known. The
 * settings are copied under the lock first, so the requests run without it. The body goes to a
 * temporary file and takes the final name only after its hash matches and the local file has
 * passed a second check. The index row follows the commit, and the change event comes last.
 */
#include "sync/download.h"

#include "core/text.h"
#include "platform/host.h"
#include "sync/engine.h"
#include "sync/pull.h"

namespace devsync {

namespace {

// The size the service gives for the version: the head's in the listing of
// the file's folder, else the one in the node's version list. The body is
// held to it, as the pull holds its downloads to the feed's sizes.
core::Result<std::uint64_t> listed_size(const Client& c, std::int64_t device_id, const std::string& path,
                                        std::int64_t version_id) {
  // "docs/a.txt" lists the folder "docs"; a path without a slash lists the top folder.
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  const std::string url =
      fmt::format("/api/sync/nodes?deviceId={}&path={}&includeDeleted=false", device_id, core::percent_encode(folder));
  auto unknown = [&] { return core::fail("Sürümün boyutu öğrenilemedi: {}", platform::utf8_lossy(path)); };
  auto r = expect_2xx(c.get(url));
  if (!r) return std::move(r).take_error();
  const Json list = Json::parse(r->body, nullptr, false);
  if (!list.is_array()) return unknown();
  for (const auto& n : list) {
    if (!n.is_object() || n.value("path", Json()) != path || !n.contains("id") || !n["id"].is_number_integer())
      continue;
    // The parser marks non-negative integers as unsigned, so a size of -5 or 12.5 is not taken and
    // the version list is asked instead.
    if (n.value("versionId", Json()) == version_id && n.contains("size") && n["size"].is_number_unsigned())
      return n["size"].get<std::uint64_t>();
    // Reached when the head is another version or has no usable size. An error ends the lookup,
    // while a version missing from the list lets the loop go on.
    auto listed = version_size(c, n["id"].get<std::int64_t>(), version_id);
    if (!listed) return std::move(listed).take_error();
    if (*listed) return **listed;
  }
  return unknown();
}

}  // namespace

core::Result<std::string> download_file(core::App& app, SyncState& st, std::int64_t device_id, const std::string& path,
                                        std::int64_t version_id, const std::string& hash) {
  // Checked first because the path goes on to form a local file path.
  if (!valid_service_path(path)) return core::fail("Geçersiz yol: {}", platform::utf8_lossy(path));
  Client c;
  SyncConfig cfg;
  std::map<std::int64_t, std::string> slugs;
  fs::path dir;
  {
    Locked in(st);
    auto built = client(*in);
    if (!built) return std::move(built).take_error();
    c = std::move(*built);
    cfg = in->cfg;
    slugs = in->slugs;
    dir = in->dir;
  }
  std::string root = mirror_root(cfg);
  auto target = local_target(cfg, slugs, device_id, path);
  if (!target) {
    // Not into a share mirror's folder: the file would go to the friend as an edit there.
    if (share_in_place(cfg, device_place(device_id, path, slugs)))
      return core::fail("Bu dosyanın yeri bir paylaşım aynasının klasöründe; indirilmedi: {}",
                        platform::utf8_lossy(path));
    target = LocalTarget{root, fs::path(device_folder(device_id, slugs)) / path, 1};
  }
  // The checks, the temporary file and the commit all work by name inside this one opened folder.
  auto folder = open_dir_beneath(target->base, target->rel.parent_path(), true, target->base == fs::path(root));
  if (!folder) return std::move(folder).take_error();
  const std::string name = target->rel.filename().string();
  const std::string full = platform::utf8_lossy(target->full().string());
  auto idx = open_index(st, dir);
  if (!idx) return std::move(idx).take_error();

  // A file here that holds content the index does not record is not replaced.
  auto replaceable = [&]() -> core::Result<Entry> {
    Entry e = entry_at(folder->get(), name);
    if (!e.exists) return e;
    if (!e.regular) return core::fail("{}: bir dosya değil", full);
    auto row = idx_get(**idx, device_id, path);
    auto h = hash_at(folder->get(), name);
    // With A in the index and B requested, local content A or B may be replaced and C is refused.
    // Without an index row only B passes, and a file that cannot be hashed is refused too.
    if (h && (h->hash == hash || (row && h->hash == row->hash))) return e;
    return core::fail("Bu dosyada eşitlenmemiş yerel değişiklikler var, üzerine yazılmadı: {}", full);
  };
  // Asked before any request, so a refusal costs no transfer.
  auto before = replaceable();
  if (!before) return std::move(before).take_error();

  auto size = listed_size(c, device_id, path, version_id);
  if (!size) return std::move(size).take_error();
  auto tmp = TempFile::create(folder->get(), download_temp_name(name));
  if (!tmp) return std::move(tmp).take_error();
  auto got = download_version(c, version_id, tmp->fd(), *size, {});
  if (!got) return std::move(got).take_error();
  // Compared before the commit, so a mismatch leaves the existing file as it was.
  if (got->hash != hash) return core::fail("İndirilen dosya doğrulanamadı: {}", full);
  // The transfer may take long; an edit saved meanwhile shows up as unknown content here.
  auto now = replaceable();
  if (!now) return std::move(now).take_error();
  QTRY(tmp->commit(name));
  // Read again after the commit, so that the row's time and stamp describe the file now in place.
  const Entry written = entry_at(folder->get(), name);
  idx_put(**idx, device_id, path,
          IndexRow{static_cast<std::int64_t>(got->size), mtime_ms_of(written), hash, version_id,
                   join_blocks(got->blocks), target->full().string(), written.stamp},
          std::nullopt);
  QTRY(index_health(st, **idx));
  emit_changed(app);
  return full;
}

}  // namespace devsync
