// One local folder never serves two mirrors: a friend whose user name is the
// slug of one of the user's devices shares a folder, and the share mirror and
// the mirror of that device would both live in mirror root / laptop / pc / ...
#include "core/http.h"
#include "sync/control.h"
#include "sync/state.h"
#include "two_engines.h"

namespace {

using namespace two_engines;

// A request of the user whose session is `token`.
std::pair<long, std::string> as_user(testing_support::FakeService& svc, const std::string& token,
                                     const std::string& method, const std::string& path, const std::string& body = "") {
  core::http::Request r;
  r.method = method;
  r.url = svc.origin() + path;
  r.body = body;
  r.headers.emplace_back("Authorization", "Bearer " + token);
  if (!body.empty()) r.headers.emplace_back("Content-Type", "application/json");
  auto resp = core::http::perform(r);
  if (!resp) return {0, resp.error()};
  return {resp->status, resp->body};
}

std::int64_t make_user(testing_support::FakeService& svc, const std::string& name, std::string& token) {
  json u = json::parse(svc.request("POST", "/__test/users", json{{"name", name}}.dump()).second);
  token = u["token"];
  return u["id"];
}

// Ayşe's Laptop syncs its folder as "pc" (pc/Shared/hello.txt), her Desk
// mirrors the Laptop; the user "laptop" shares its device pc's folder Shared
// with Ayşe, read-write.
struct Places {
  testing_support::FakeService svc;
  std::string ayse_token, friend_token;
  std::int64_t ayse = make_user(svc, "ayse", ayse_token);
  std::int64_t friend_id = make_user(svc, "laptop", friend_token);
  Device laptop, desk, pc;
  devsync::ShareMirrorCfg share;

  fs::path work() const { return laptop.home / "Work"; }
  fs::path place() const { return desk.mirror_root() / "laptop/pc/Shared/hello.txt"; }

  Places() {
    fs::create_directories(work() / "Shared");
    spit(work() / "Shared/hello.txt", "Ayşe's own hello");
    spit(pc.docs() / "hello.txt", "the friend's hello");
    enrol_device(svc, laptop, ayse_token, "Laptop",
                 {devsync::RootCfg{
                     .localPath = work().string(), .relPath = "pc", .kind = "dir", .mode = "rw", .enabled = true}});
    enrol_device(svc, desk, ayse_token, "Desk", {});
    enrol_device(
        svc, pc, friend_token, "PC",
        {devsync::RootCfg{
            .localPath = pc.docs().string(), .relPath = "Shared", .kind = "dir", .mode = "rw", .enabled = true}});
    EXPECT_EQ(laptop.slug, "laptop");
    EXPECT_EQ(pc.slug, "pc");
    EXPECT_TRUE(laptop.scan());
    EXPECT_TRUE(pc.scan());
    // The friend shares the folder Shared of its device pc.
    auto [st, body] = as_user(svc, friend_token, "GET", fmt::format("/api/sync/nodes?deviceId={}", pc.id));
    std::int64_t folder = 0;
    for (auto& n : json::parse(body))
      if (n["path"] == "Shared") folder = n["id"];
    auto [made, shared] = as_user(svc, friend_token, "POST", "/api/sync/shares",
                                  json{{"friendUserId", ayse}, {"nodeId", folder}, {"mode", "rw"}}.dump());
    EXPECT_EQ(made, 200) << shared;
    share = {json::parse(shared)["id"], "laptop", pc.id, "pc", "Shared", "dir", "rw", true};
  }
  core::Result<void> mirror_laptop() {
    return run(devsync::sync_set_mirrors(
        desk.app, *desk.st, {devsync::MirrorCfg{.sourceDeviceId = laptop.id, .sourcePath = "", .enabled = true}},
        std::nullopt));
  }
  // A few rounds of every device.
  void rounds() {
    for (int i = 0; i < 3; ++i) scan_and_pull({&laptop, &pc, &desk});
  }
  // Neither account's file was written by the other, on the service or at home.
  void expect_apart() {
    EXPECT_EQ(slurp(work() / "Shared/hello.txt"), "Ayşe's own hello");
    EXPECT_EQ(slurp(pc.docs() / "hello.txt"), "the friend's hello");
    EXPECT_EQ(tree(work()).size(), 1u);
    EXPECT_EQ(tree(pc.docs()).size(), 1u);
    json s = json::parse(svc.request("GET", "/__test/sync/state").second);
    for (auto& v : s["versions"]) EXPECT_FALSE(v.value("isConflict", false)) << v.dump();
    for (auto& n : s["nodes"]) {
      if (n["kind"] != "file" || n["deleted"].get<bool>()) continue;
      EXPECT_TRUE(n["deviceId"] == laptop.id || n["deviceId"] == pc.id) << n.dump();
    }
    EXPECT_TRUE(devsync::sync_conflicts(*laptop.st).empty());
  }
};

bool has_text(const core::Result<void>& r, const char* text) { return !r && r.error().find(text) != std::string::npos; }

}  // namespace

// Whichever mirror comes first holds the folder: the other is refused by its
// command, with the place named, and nothing is stored for it.
TEST(MirrorPlaces, TheSecondMirrorOfAFolderIsRefused) {
  for (bool device_first : {true, false}) {
    SCOPED_TRACE(device_first ? "device mirror first" : "share mirror first");
    Places p;
    if (device_first) {
      ASSERT_TRUE(p.mirror_laptop());
      p.rounds();
      ASSERT_EQ(slurp(p.place()), "Ayşe's own hello");
      auto r = devsync::sync_set_share_mirrors(p.desk.app, *p.desk.st, {p.share});
      EXPECT_TRUE(has_text(r, "bir klasör iki aynaya birden hizmet edemez")) << (r ? "accepted" : r.error());
      EXPECT_TRUE(has_text(r, "laptop/pc/Shared"));
      EXPECT_TRUE(devsync::Locked(*p.desk.st)->cfg.shareMirrors.empty());
      // Disabled, it holds no place.
      auto off = p.share;
      off.enabled = false;
      EXPECT_TRUE(devsync::sync_set_share_mirrors(p.desk.app, *p.desk.st, {off}));
    } else {
      ASSERT_TRUE(devsync::sync_set_share_mirrors(p.desk.app, *p.desk.st, {p.share}));
      p.rounds();
      ASSERT_EQ(slurp(p.place()), "the friend's hello");
      auto r = p.mirror_laptop();
      EXPECT_TRUE(has_text(r, "bir klasör iki aynaya birden hizmet edemez")) << (r ? "accepted" : r.error());
      EXPECT_TRUE(devsync::Locked(*p.desk.st)->cfg.mirrors.empty());
      // A mirror of another folder of the Laptop's does not meet the share's.
      EXPECT_TRUE(run(devsync::sync_set_mirrors(
          p.desk.app, *p.desk.st,
          {devsync::MirrorCfg{.sourceDeviceId = p.laptop.id, .sourcePath = "pc/Other", .enabled = true}},
          std::nullopt)));
    }
    p.rounds();
    p.expect_apart();
  }
}

// The pair met anyway: the device mirror list changed on another device (or
// was stored before the rule). The share keeps the folder, the device mirror
// is not served here and says so, and the files there stay as they are.
TEST(MirrorPlaces, AMirrorListFromElsewhereDoesNotTakeAShareFolder) {
  Places p;
  ASSERT_TRUE(devsync::sync_set_share_mirrors(p.desk.app, *p.desk.st, {p.share}));
  p.rounds();
  ASSERT_EQ(slurp(p.place()), "the friend's hello");
  ASSERT_TRUE(devsync::apply_mirrors_local(
      *p.desk.st, {devsync::MirrorCfg{.sourceDeviceId = p.laptop.id, .sourcePath = "", .enabled = true}}));
  p.rounds();
  EXPECT_EQ(slurp(p.place()), "the friend's hello");
  p.expect_apart();
  const auto err = p.desk.status().error.value_or("");
  EXPECT_NE(err.find("bir klasör iki aynaya birden hizmet edemez"), std::string::npos) << err;
  // An edit of the friend's file in the share goes to the friend only.
  spit(p.place(), "edited by Ayşe in the share");
  p.rounds();
  EXPECT_EQ(slurp(p.pc.docs() / "hello.txt"), "edited by Ayşe in the share");
  EXPECT_EQ(slurp(p.work() / "Shared/hello.txt"), "Ayşe's own hello");
}
