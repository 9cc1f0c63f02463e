// Self-update from the signed manifest at the configured endpoint: `check`
// offers a newer version as a resource, `download` fetches and verifies its
// package (progress as "updater://progress/<rid>" events), `install` writes it
// over the running executable; the new version runs after a restart.
#include <mutex>

#include "core/log.h"

#include "shell/plugin_rows.h"
#include "shell/plugin_run.h"
#include "shell/plugins/plugins.h"
#include "shell/update.h"

namespace shell {

namespace {

constexpr long kDefaultCheckTimeoutMs = 30000;
constexpr const char* kLog = "updater";

// One offered version, held in the resource table under its id. Commands hold a shared pointer
// while they work, so closing the id during a download does not destroy the object under it.
class PendingUpdate : public Resource {
 public:
  explicit PendingUpdate(update::Manifest m) : manifest(std::move(m)) {}
  const update::Manifest manifest;
  std::uint32_t rid = 0;
  // Guards package, which a download writes and an install reads.
  std::mutex mu;
  std::optional<std::string> package;  // downloaded and verified
  // Handed to update::download, so close can signal a transfer running on another thread. Nothing
  // here sets it back to false.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  void close() override { cancel->store(true); }
};

}  // namespace

class UpdaterPlugin : public RowPlugin<UpdaterRows> {
 public:
  // Missing or mistyped entries are no error; they leave the strings empty. Only the first
  // endpoint in the list is used.
  core::Result<void> init(Application&, const core::Json& config) override {
    if (!config.is_object()) return {};
    if (auto e = config.find("endpoints"); e != config.end() && e->is_array() && !e->empty() && (*e)[0].is_string())
      endpoint = (*e)[0].get<std::string>();
    if (auto k = config.find("pubkey"); k != config.end() && k->is_string()) pubkey = k->get<std::string>();
    return {};
  }

  core::Result<void> fetch(Application& app, PendingUpdate& p) {
    std::string channel = fmt::format("updater://progress/{}", p.rid);
    update::Progress progress;
    progress.started = [&](std::optional<std::uint64_t> len) {
      // An unknown length is sent as null, so the page can tell it from a length of 0.
      app.emit(channel,
               {{"event", "Started"}, {"data", {{"contentLength", len ? core::Json(*len) : core::Json(nullptr)}}}});
    };
    progress.chunk = [&](std::uint64_t n) {
      app.emit(channel, {{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
    };
    core::log::info(kLog, "güncelleme: {} indiriliyor", p.manifest.version);
    auto package = update::download(p.manifest, pubkey, app.context().config.version, progress, p.cancel);
    if (!package) {
      core::log::warn(kLog, "güncelleme: {} indirilemedi: {}", p.manifest.version, package.error());
      return std::move(package).take_error();
    }
    core::log::info(kLog, "güncelleme: {} indirildi, imzası doğrulandı ({} B)", p.manifest.version, package->size());
    app.emit(channel, {{"event", "Finished"}});
    // Locked only to store the result, not during the transfer. A repeated download replaces the
    // earlier package.
    std::lock_guard lock(p.mu);
    p.package = std::move(*package);
    return {};
  }

  // Holds the lock for the whole install, so a download finishing meanwhile cannot swap the
  // package being written. The package stays in memory afterwards, so a failed install can be
  // tried again without fetching it anew.
  static core::Result<void> put_in_place(Application& app, PendingUpdate& p) {
    QTRY(update::replaceable(app.executable()));
    std::lock_guard lock(p.mu);
    if (!p.package) return core::fail("the update has not been downloaded");
    auto done = update::install(app.executable(), *p.package);
    if (done)
      core::log::info(kLog, "güncelleme: {} kuruldu: {}", p.manifest.version, app.executable());
    else
      core::log::warn(kLog, "güncelleme: {} kurulamadı: {}", p.manifest.version, done.error());
    return done;
  }

  std::string endpoint;
  std::string pubkey;
};

namespace cmd {

Result<std::optional<UpdateOffer>> updater_check(UpdaterPlugin& p, Call& c, std::optional<long> timeout) {
  Application& app = app_of(c);
  // A package install is updated by its package manager: nothing is fetched.
  if (auto own = update::replaceable(app.executable()); !own) {
    core::log::info(kLog, "güncelleme: {} paket yöneticisine ait, denetlenmedi", app.executable());
    return std::move(own).take_error();
  }
  if (p.endpoint.empty()) return core::fail("the updater has no endpoint configured");
  const std::string& current = app.context().config.version;
  auto found = update::check(p.endpoint, current, timeout.value_or(kDefaultCheckTimeoutMs));
  if (!found) {
    core::log::warn(kLog, "güncelleme: denetlenemedi: {}", found.error());
    return std::move(found).take_error();
  }
  // Success without a manifest means there is nothing newer: the page gets an empty result and no
  // resource is created.
  if (!*found) {
    core::log::info(kLog, "güncelleme: {} güncel", current);
    return std::optional<UpdateOffer>();
  }
  core::log::info(kLog, "güncelleme: {} sunuluyor ({} kurulu)", (*found)->version, current);
  auto pending = std::make_shared<PendingUpdate>(**found);
  std::uint32_t rid = resources().add(pending);
  // The id exists only after add. It is stored before the offer is returned, because fetch builds
  // the channel name from it.
  pending->rid = rid;
  const update::Manifest& m = pending->manifest;
  UpdateOffer offer;
  offer.rid = rid;
  offer.currentVersion = current;
  offer.version = m.version;
  // Empty manifest fields stay unset in the offer instead of becoming empty strings.
  if (!m.pub_date.empty()) offer.date = m.pub_date;
  if (!m.notes.empty()) offer.body = m.notes;
  offer.rawJson = m.raw;
  return std::optional<UpdateOffer>(std::move(offer));
}

Result<void> updater_download(UpdaterPlugin& p, Call& c, std::uint32_t rid) {
  Application& app = app_of(c);
  SHELL_TRY(auto u, resource<PendingUpdate>(rid));
  // Checked before the transfer, so an executable that cannot be replaced costs no download.
  QTRY(update::replaceable(app.executable()));
  return p.fetch(app, *u);
}

Result<void> updater_install(Call& c, std::uint32_t rid) {
  SHELL_TRY(auto u, resource<PendingUpdate>(rid));
  return UpdaterPlugin::put_in_place(app_of(c), *u);
}

Result<void> updater_download_and_install(UpdaterPlugin& p, Call& c, std::uint32_t rid) {
  Application& app = app_of(c);
  SHELL_TRY(auto u, resource<PendingUpdate>(rid));
  QTRY(update::replaceable(app.executable()));
  // A failed download returns here, so the executable is not touched.
  QTRY(p.fetch(app, *u));
  return UpdaterPlugin::put_in_place(app, *u);
}

}  // namespace cmd

std::unique_ptr<Plugin> updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace shell
