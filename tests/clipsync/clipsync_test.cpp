// Clipboard sync against the fake service, with an in-memory clipboard.
#include "clipsync/clipsync.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "core/base64.h"
#include "lib/dispatcher.h"
#include "platform/png.h"
#include "support/fake_app.h"
#include "support/fake_service.h"
#include "support/process.h"

namespace {

using core::Json;
using testing_support::FakeApp;
using testing_support::FakeService;
using testing_support::TempDir;
namespace cb = platform::clipboard;

std::string png_of(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  platform::RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return *platform::encode_png(img);
}

TEST(SendAllowed, LimitTable) {
  devsync::SyncConfig cfg;
  cfg.clipSendText = cfg.clipSendImage = cfg.clipSendFile = true;
  cfg.clipMaxMb = 0;  // reads as 20
  struct Case {
    const char* kind;
    std::uint64_t size;
    std::uint32_t max_mb;
    bool allowed;
    std::uint32_t limit_mb;
  };
  const Case cases[] = {
      {"text", 262144, 0, true, 0},        {"text", 262145, 0, false, 20},
      {"text", 262145, 50, false, 50},     {"image", 2 * clipsync::kMiB, 2, true, 0},
      {"image", 2 * clipsync::kMiB + 1, 2, false, 2}, {"file", 20 * clipsync::kMiB, 0, true, 0},
      {"file", 20 * clipsync::kMiB + 1, 0, false, 20}, {"other", 50 * clipsync::kMiB + 1, 70, false, 50},
  };
  for (const auto& c : cases) {
    cfg.clipMaxMb = c.max_mb;
    auto r = clipsync::send_allowed(cfg, c.kind, c.size, std::nullopt);
    EXPECT_EQ(!r.has_value(), c.allowed) << c.kind << " " << c.size;
    if (r) EXPECT_EQ(r->limitMb, c.limit_mb) << c.kind << " " << c.size;
  }
  cfg.clipSendText = false;
  auto off = clipsync::send_allowed(cfg, "text", 0, std::nullopt);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->limitMb, 0u);
  cfg.clipSendFile = false;
  EXPECT_TRUE(clipsync::send_allowed(cfg, "sticker", 1, std::string("x")));  // other kinds follow the file switch
  EXPECT_EQ(Json(*off).dump(), R"({"kind":"text","size":0,"limitMb":0,"name":null})");
}

TEST(Helpers, MimeAndSizeText) {
  EXPECT_EQ(clipsync::mime_of("/x/NOTES.TXT"), "text/plain");
  EXPECT_EQ(clipsync::mime_of("/x/README"), "application/octet-stream");
  EXPECT_EQ(clipsync::mime_of("/x/.bashrc"), "application/octet-stream");
  EXPECT_EQ(clipsync::mime_of("a.md"), "text/markdown");
  EXPECT_EQ(clipsync::mime_of("a.JPEG"), "image/jpeg");
  EXPECT_EQ(clipsync::size_text(3500000), "3.3 MB");
}

// One device of a user of the fake service, with the clipboard feature wired
// through the dispatcher as the application wires it.
class ClipDevice : public ::testing::Test {
 protected:
  ClipDevice() : app(tmp / "data", tmp / "cache") {
    st = std::make_shared<devsync::SyncState>();
    clip = std::make_shared<clipsync::ClipState>();
    clip->backend = mem;
    states.manage(st);
    states.manage(clip);
    dispatcher = std::make_unique<lib::Dispatcher>(app, states);
    token = svc.make_user("ayse");
  }

  core::Result<Json> call(const std::string& name, Json args = Json::object()) {
    std::promise<core::Result<Json>> p;
    auto f = p.get_future();
    EXPECT_TRUE(dispatcher->dispatch(core::Invocation{name, std::move(args), {}, [&](core::Result<Json> r) {
                                                        p.set_value(std::move(r));
                                                      }}));
    return f.get();
  }

  void register_device() {
    auto r = call("sync_register", {{"token", token}, {"api", svc.origin()}, {"name", "masaüstü"},
                                    {"platform", "linux"}, {"roots", Json::array()}});
    ASSERT_TRUE(r.ok()) << r.error();
    device_id = (*r)["deviceId"].get<std::int64_t>();
    std::lock_guard lk(st->mu);
    st->inner.cfg.clipSendText = st->inner.cfg.clipSendImage = st->inner.cfg.clipSendFile = true;
    st->inner.cfg.clipAutoSend = true;
  }

  Json requests(const std::string& method, const std::string& path_prefix) {
    Json out = Json::array();
    for (auto& r : svc.request_log())
      if (r["method"] == method && r["path"].get<std::string>().rfind(path_prefix, 0) == 0) out.push_back(r);
    return out;
  }

  // An item stored in the pool by another device of the same user.
  Json put_item(Json fields) {
    fields["token"] = token;
    auto [status, body] = svc.request("POST", "/__test/clipboard/put", fields.dump());
    EXPECT_EQ(status, 200) << body;
    return Json::parse(body);
  }

  int sent_events() {
    int n = 0;
    for (auto& e : app.events()) n += e.name == "clip:sent";
    return n;
  }

  TempDir tmp;
  FakeApp app;
  FakeService svc;
  std::shared_ptr<cb::MemoryBackend> mem = std::make_shared<cb::MemoryBackend>();
  std::shared_ptr<devsync::SyncState> st;
  std::shared_ptr<clipsync::ClipState> clip;
  core::States states;
  std::unique_ptr<lib::Dispatcher> dispatcher;
  std::string token;
  std::int64_t device_id = 0;
};

TEST_F(ClipDevice, SettingsAreNormalisedAndStored) {
  auto r = call("clip_set_settings", {{"autoSend", false}, {"autoReceiveFrom", {5, 3, 5, 1}}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->dump(),
            R"({"autoSend":false,"autoReceiveFrom":[1,3,5],"maxMb":20,"sendText":false,"sendImage":false,"sendFile":false})");
  EXPECT_TRUE(clip->started.load());  // started even with autoSend off
  for (auto [given, stored] : std::vector<std::pair<Json, int>>{{Json(0), 1}, {Json(50), 50}, {Json(51), 50}, {Json(nullptr), 20}}) {
    auto s = call("clip_set_settings", {{"autoSend", true}, {"autoReceiveFrom", Json::array()}, {"maxMb", given},
                                        {"sendImage", true}});
    ASSERT_TRUE(s.ok());
    EXPECT_EQ((*s)["maxMb"], stored) << given.dump();
  }
  auto keep = call("clip_set_settings", {{"autoSend", true}, {"autoReceiveFrom", Json::array()}, {"sendImage", nullptr}});
  EXPECT_EQ((*keep)["sendImage"], true);
  std::ifstream f(tmp / "data/sync/config.json");
  Json file = Json::parse(f);
  EXPECT_EQ(file["clipAutoReceive"], false);
  EXPECT_EQ(file["clipMaxMb"], 20);
  EXPECT_EQ(file["clipSendImage"], true);
  auto bad = call("clip_set_settings", {{"autoSend", true}, {"autoReceiveFrom", Json::array()}, {"maxMb", -1}});
  EXPECT_FALSE(bad.ok());
  // A stored value outside the range reads within it.
  {
    std::lock_guard lk(st->mu);
    st->inner.cfg.clipMaxMb = 70;
  }
  EXPECT_EQ((*call("clip_settings"))["maxMb"], 50);
}

TEST_F(ClipDevice, SendNowTextAndRefusals) {
  EXPECT_EQ(call("clip_send_now").error(), "Panoda metin, görsel ya da dosya yok");
  mem->set_text("merhaba");
  EXPECT_EQ(call("clip_send_now").error(), "Metin gönderimi kapalı (Pano ayarları)");
  {
    std::lock_guard lk(st->mu);
    st->inner.cfg.clipSendText = true;
  }
  EXPECT_EQ(call("clip_send_now").error(), "Cihaz kayıtlı değil");
  EXPECT_EQ(clip->inner->last_seen_hash, clipsync::sha("merhaba"));
  register_device();
  auto r = call("clip_send_now");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["kind"], "text");
  EXPECT_EQ((*r)["text"], "merhaba");
  EXPECT_EQ(r->size(), 12u);
  auto posts = requests("POST", "/api/sync/clipboard");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["body"], R"({"kind":"text","text":"merhaba"})");
  EXPECT_EQ(posts[0]["headers"]["x-sync-device"], std::to_string(device_id));
  EXPECT_EQ(sent_events(), 1);
  mem->set_text(std::string(262145, 'a'));
  EXPECT_EQ(call("clip_send_now").error(), "Metin 256 KB sınırını aşıyor");
}

TEST_F(ClipDevice, ImagesAndFilesGoThroughTheBlockStore) {
  register_device();
  std::string png = png_of(300, 200, 1);
  mem->set_image(png);
  auto r = call("clip_send_now");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["fileName"], "pano.png");
  EXPECT_EQ((*r)["hash"], clipsync::sha(png));
  auto checks = requests("POST", "/api/sync/blocks/check");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0]["body"], Json{{"hashes", {clipsync::sha(png)}}}.dump());
  EXPECT_EQ(requests("PUT", "/api/sync/blocks/").size(), 1u);
  auto post = requests("POST", "/api/sync/clipboard");
  ASSERT_EQ(post.size(), 1u);
  Json body = Json::parse(post[0]["body"].get<std::string>());
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "mime", "fileName", "size", "hash", "blocks"}));

  // Three files, the middle one empty: empty content has no blocks and the empty hash.
  mem->set_image(std::nullopt);
  std::string big(4194305, 'x');
  std::ofstream(tmp / "a.bin", std::ios::binary) << big;
  std::ofstream(tmp / "empty.txt", std::ios::binary);
  std::ofstream(tmp / "c.md", std::ios::binary) << "# c";
  mem->set_files(std::vector<std::string>{(tmp / "a.bin").string(), (tmp / "empty.txt").string(), (tmp / "c.md").string()});
  svc.clear_log();
  auto files = call("clip_send_now");
  ASSERT_TRUE(files.ok()) << files.error();
  EXPECT_EQ((*files)["fileName"], "c.md");
  EXPECT_EQ((*files)["mime"], "text/markdown");
  auto items = requests("POST", "/api/sync/clipboard");
  ASSERT_EQ(items.size(), 3u);
  Json empty = Json::parse(items[1]["body"].get<std::string>());
  EXPECT_EQ(empty["hash"], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(empty["blocks"], Json::array());
  Json first = Json::parse(items[0]["body"].get<std::string>());
  EXPECT_EQ(first["blocks"].size(), 2u);
  EXPECT_EQ(requests("POST", "/api/sync/blocks/check").size(), 3u);
}

// The block check's answer decides what is uploaded; an unreadable answer
// uploads everything, so the item never names blocks the store lacks.
TEST_F(ClipDevice, BlockCheckAnswers) {
  register_device();
  struct Case {
    int status;
    const char* body;
    const char* type;
    std::size_t puts;
  };
  const Case cases[] = {
      {500, R"({"error":"x"})", "application/json", 1},
      {200, R"({"missing":[]})", "application/json", 0},
      {200, "<html>not json</html>", "text/html", 1},
  };
  std::uint8_t seed = 10;
  for (const auto& c : cases) {
    std::string content = png_of(16, 16, seed++);
    if (c.puts == 0) {
      // Already stored: the service's own answer would say nothing is missing.
      ASSERT_TRUE(clipsync::send_item(app, *st, std::nullopt, clipsync::Binary{"file", "image/png", "x.png", content}).ok());
    }
    svc.clear_log();
    svc.add_fault({{"method", "POST"}, {"path", "/api/sync/blocks/check"}, {"status", c.status}, {"body", c.body},
                   {"contentType", c.type}});
    auto r = clipsync::send_item(app, *st, std::nullopt, clipsync::Binary{"file", "image/png", "x.png", content});
    EXPECT_TRUE(r.ok()) << c.status << " " << c.body << ": " << r.error();
    EXPECT_EQ(requests("PUT", "/api/sync/blocks/").size(), c.puts) << c.status << " " << c.body;
  }
  auto too_big = clipsync::send_item(app, *st, std::nullopt,
                                     clipsync::Binary{"file", "x", "a.bin", std::string(clipsync::kServiceLimit + 1, 'z')});
  EXPECT_EQ(too_big.error(), "a.bin sunucu sınırı 50 MB'yi aşıyor");
  EXPECT_EQ(clipsync::send_item(app, *st, std::string(262145, 'a'), std::nullopt).error(), "Metin 256 KB'den büyük");
  EXPECT_EQ(clipsync::send_item(app, *st, std::nullopt, std::nullopt).error(), "Boş");
  EXPECT_TRUE(clipsync::send_item(app, *st, std::string(), std::nullopt).ok());
}

TEST_F(ClipDevice, WatcherCycles) {
  register_device();
  auto cycle = [this, n = 0u]() mutable { clipsync::watch_cycle(app, *st, *clip, ++n); };
  auto texts = [this] {
    std::vector<std::string> out;
    for (auto& r : requests("POST", "/api/sync/clipboard")) {
      Json b = Json::parse(r["body"].get<std::string>());
      out.push_back(b.value("text", std::string("<") + b["kind"].get<std::string>() + ">"));
    }
    return out;
  };
  mem->set_text("A");
  cycle();
  cycle();  // same text: not resent
  mem->set_text("B");
  cycle();
  mem->set_text("A");
  cycle();
  EXPECT_EQ(texts(), (std::vector<std::string>{"A", "B", "A"}));

  // Text wins over an image that is on the clipboard with it.
  mem->set_text("C");
  mem->set_image(png_of(8, 8, 3));
  cycle();
  cycle();
  EXPECT_EQ(texts().back(), "C");
  // Only the image: read on even cycles only.
  mem->set_text(std::nullopt);
  cycle();  // 7: odd
  EXPECT_EQ(texts().back(), "C");
  cycle();  // 8: even
  EXPECT_EQ(texts().back(), "<image>");

  // Too long a text: one clip:skipped, no send, no new try while it stays.
  mem->set_image(std::nullopt);
  mem->set_text(std::string(300000, 't'));
  auto before = texts().size();
  cycle();
  cycle();
  EXPECT_EQ(texts().size(), before);
  int skipped = 0;
  for (auto& e : app.events())
    if (e.name == "clip:skipped") {
      ++skipped;
      EXPECT_EQ(e.payload.dump(), R"({"kind":"text","size":300000,"limitMb":20,"name":null})");
    }
  EXPECT_EQ(skipped, 1);

  // Switched off: nothing is read.
  {
    std::lock_guard lk(st->mu);
    st->inner.cfg.clipAutoSend = false;
  }
  mem->set_text("D");
  cycle();
  EXPECT_EQ(texts().size(), before);
}

TEST_F(ClipDevice, ReceivingObeysTheAllowListAndIsNotSentBack) {
  register_device();
  Json text_item = put_item({{"deviceId", 77}, {"kind", "text"}, {"text", "uzaktan"}});
  EXPECT_EQ(*call("clip_received", {{"item", text_item}}), false);  // empty allow-list
  {
    std::lock_guard lk(st->mu);
    st->inner.cfg.clipAutoReceiveFrom = {77, device_id};
  }
  Json own = text_item;
  own["deviceId"] = device_id;
  EXPECT_EQ(*call("clip_received", {{"item", own}}), false);
  Json file_item = text_item;
  file_item["kind"] = "file";
  EXPECT_EQ(*call("clip_received", {{"item", file_item}}), false);
  Json odd = text_item;
  odd["kind"] = "sticker";
  EXPECT_EQ(call("clip_received", {{"item", odd}}).error(), "Dosya öğeleri panoya kopyalanamaz; indir");

  svc.clear_log();
  EXPECT_EQ(*call("clip_received", {{"item", text_item}}), true);
  EXPECT_EQ(mem->read_text(), "uzaktan");
  EXPECT_TRUE(requests("GET", "/api/sync/clipboard").empty());  // whole text given: no request
  clipsync::watch_cycle(app, *st, *clip, 1);
  EXPECT_TRUE(requests("POST", "/api/sync/clipboard").empty());

  // An image from another encoder: what we read back is our own encoding, and it is not sent back.
  testing_support::Process::Options o;
  o.argv = {"convert", "-size", "40x30", "gradient:red-blue", "-depth", "16", (tmp / "g.png").string()};
  testing_support::Process(o).wait(std::chrono::seconds(30));
  std::ifstream f(tmp / "g.png", std::ios::binary);
  std::string foreign((std::istreambuf_iterator<char>(f)), {});
  ASSERT_FALSE(foreign.empty());
  Json img = put_item({{"deviceId", 77}, {"kind", "image"}, {"mime", "image/png"}, {"fileName", "pano.png"},
                       {"contentB64", core::base64_encode(foreign)}});
  EXPECT_EQ(*call("clip_received", {{"item", img}}), true);
  ASSERT_TRUE(mem->read_image_png().has_value());
  EXPECT_NE(*mem->read_image_png(), foreign);
  clipsync::watch_cycle(app, *st, *clip, 2);
  EXPECT_TRUE(requests("POST", "/api/sync/clipboard").empty());
}

TEST_F(ClipDevice, CopyFailures) {
  register_device();
  Json file_item = {{"id", 1}, {"deviceId", 2}, {"kind", "file"}};
  svc.clear_log();
  EXPECT_EQ(call("clip_copy", {{"item", file_item}}).error(), "Dosya öğeleri panoya kopyalanamaz; indir");
  EXPECT_TRUE(svc.request_log().empty());
  // A truncated text whose item is gone: the service's own message, hashes unchanged.
  Json gone = {{"id", 999}, {"deviceId", 2}, {"kind", "text"}, {"text", "yar"}, {"textTruncated", true}};
  EXPECT_EQ(call("clip_copy", {{"item", gone}}).error(), "Öğe bulunamadı");
  Json img = {{"id", 998}, {"deviceId", 2}, {"kind", "image"}};
  EXPECT_EQ(call("clip_copy", {{"item", img}}).error(), "Öğe bulunamadı");
  EXPECT_TRUE(clip->inner->last_seen_hash.empty());
  EXPECT_TRUE(clip->inner->last_received_hash.empty());
  // A truncated text is fetched whole.
  Json long_item = put_item({{"deviceId", 5}, {"kind", "text"}, {"text", std::string(1500, 'u')}});
  EXPECT_EQ(long_item["textTruncated"], true);
  ASSERT_TRUE(call("clip_copy", {{"item", long_item}}).ok());
  EXPECT_EQ(mem->read_text()->size(), 1500u);
  EXPECT_TRUE(call("clip_write_text", {{"text", "elle"}}).ok());
  EXPECT_EQ(clip->inner->last_seen_hash, clipsync::sha(std::string(1500, 'u')));
}

}  // namespace
