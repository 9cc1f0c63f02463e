// Clipboard sync against the fake service, with an in-memory clipboard and a
// watcher whose clock the test steps.
#include "clipsync/clipsync.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <condition_variable>
#include <fstream>
#include <future>

#include "clipsync/files.h"
#include "core/base64.h"
#include "core/runtime.h"
#include "lib/dispatcher.h"
#include "platform/png.h"
#include "support/fake_app.h"
#include "support/fake_service.h"
#include "support/process.h"
#include "sync/sync.h"

namespace {

using core::Json;
using testing_support::FakeApp;
using testing_support::FakeService;
using testing_support::TempDir;
namespace cb = platform::clipboard;
using namespace std::chrono_literals;

std::string png_of(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  platform::RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return *platform::encode_png(img);
}

// A PNG as another encoder writes it: 16-bit RGB, which ours never produces.
std::string png16_of(std::uint32_t w, std::uint32_t h) {
  auto be32 = [](std::string& s, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (i * 8)));
  };
  auto chunk = [&](std::string& out, const char* type, const std::string& data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  std::string ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  ihdr += std::string("\x10\x02\x00\x00\x00", 5);
  std::string raw;
  for (std::uint32_t y = 0; y < h; ++y) {
    raw.push_back(0);
    for (std::uint32_t x = 0; x < w * 3; ++x) {
      std::uint16_t v = static_cast<std::uint16_t>((x * 977 + y * 131) * 41);
      raw.push_back(static_cast<char>(v >> 8));
      raw.push_back(static_cast<char>(v));
    }
  }
  uLongf len = compressBound(raw.size());
  std::string z(len, '\0');
  compress(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  z.resize(len);
  std::string out = "\x89PNG\r\n\x1a\n";
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", "");
  return out;
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

TEST(SendAllowed, LimitTable) {
  struct Case {
    const char* kind;
    std::uint64_t size;
    std::uint32_t stored_mb;
    bool on;
    std::optional<std::uint32_t> refused_with;  // limitMb of the refusal
  };
  const std::uint64_t M = clipsync::kMiB;
  const Case cases[] = {
      {"text", 262144, 0, true, {}},    {"text", 262145, 0, true, 20},
      {"text", 262145, 50, true, 50},   {"text", 262145, 1, true, 1},  // limit smaller than the text
      {"text", 0, 20, false, 0},        {"image", 2 * M, 2, true, {}},
      {"image", 2 * M + 1, 2, true, 2}, {"image", 1, 2, false, 0},
      {"file", 20 * M, 0, true, {}},    {"file", 20 * M + 1, 0, true, 20},   // stored 0 counts as 20
      {"file", 50 * M, 70, true, {}},   {"file", 50 * M + 1, 70, true, 50},  // above 50 counts as 50
      {"sticker", 1, 20, false, 0},                                          // other kinds follow the file switch
  };
  for (const auto& c : cases) {
    devsync::SyncConfig cfg;
    cfg.clipMaxMb = c.stored_mb;
    cfg.clipSendText = cfg.clipSendImage = cfg.clipSendFile = true;
    if (std::string(c.kind) == "text")
      cfg.clipSendText = c.on;
    else if (std::string(c.kind) == "image")
      cfg.clipSendImage = c.on;
    else
      cfg.clipSendFile = c.on;
    std::optional<std::string> name;
    if (std::string(c.kind) != "text") name = "x.bin";
    auto r = clipsync::send_allowed(cfg, c.kind, c.size, name);
    ASSERT_EQ(r.has_value(), c.refused_with.has_value()) << c.kind << " " << c.size;
    if (r) {
      EXPECT_EQ(r->limitMb, *c.refused_with) << c.kind << " " << c.size;
      EXPECT_EQ(r->kind, c.kind);
      EXPECT_EQ(r->size, c.size);
      EXPECT_EQ(r->name, name);
    }
  }
  devsync::SyncConfig off;
  EXPECT_EQ(Json(*clipsync::send_allowed(off, "text", 300000, std::nullopt)).dump(),
            R"({"kind":"text","size":300000,"limitMb":0,"name":null})");
}

TEST(Helpers, MimeSizeTextAndDigest) {
  const std::pair<const char*, const char*> mimes[] = {
      {"/x/NOTES.TXT", "text/plain"},
      {"/x/README", "application/octet-stream"},
      {"/x/.bashrc", "application/octet-stream"},
      {"a.md", "text/markdown"},
      {"a.JPEG", "image/jpeg"},
      {"b.jpg", "image/jpeg"},
      {"c.png", "image/png"},
      {"d.pdf", "application/pdf"},
      {"e.json", "application/json"},
      {"f.zip", "application/zip"},
      {"g.\xff", "application/octet-stream"},
      {"dir.d/noext", "application/octet-stream"},
  };
  for (auto [path, want] : mimes) EXPECT_EQ(clipsync::mime_of(path), want) << path;
  EXPECT_EQ(clipsync::size_text(3500000), "3.3 MB");
  EXPECT_EQ(clipsync::sha(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// A file is read to at most the limit plus one byte: one that grew after its
// size was tested is refused, not read whole into memory.
TEST(Files, ReadingStopsPastTheLimit) {
  TempDir tmp;
  write_file(tmp / "ok", std::string(1000, 'a'));
  auto ok = clipsync::read_limited((tmp / "ok").string(), 1000);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_FALSE(ok->over);
  EXPECT_EQ(ok->bytes.size(), 1000u);
  auto over = clipsync::read_limited((tmp / "ok").string(), 999);
  ASSERT_TRUE(over.ok());
  EXPECT_TRUE(over->over);
  EXPECT_TRUE(over->bytes.empty());
  EXPECT_EQ(over->size, 1000u);
  EXPECT_EQ(clipsync::read_limited((tmp / "none").string(), 10).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(clipsync::file_size((tmp / "none").string()), 0u);
  EXPECT_EQ(clipsync::file_name("/a/b/\xff.txt"), "\xEF\xBF\xBD.txt");
}

// The watcher's clock: each step lets exactly one cycle run and returns when the
// watcher waits again.
class SteppedClock : public clipsync::Pacer {
 public:
  asio::awaitable<void> wait() override {
    auto take = [this] {
      std::unique_lock lk(mu_);
      ++waits_;
      cv_.notify_all();
      cv_.wait(lk, [this] { return granted_ > 0; });
      --granted_;
    };
    co_await core::blocking(std::move(take));
  }
  bool step() {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, 30s, [this] { return waits_ > 0; })) return false;
    int seen = waits_;
    ++granted_;
    cv_.notify_all();
    return cv_.wait_for(lk, 30s, [&] { return waits_ > seen; });
  }
  void release() {
    std::lock_guard lk(mu_);
    granted_ += 1000;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int waits_ = 0;
  int granted_ = 0;
};

// One device of a user of the fake service, with the clipboard feature wired
// through the dispatcher as the application wires it.
class ClipDevice : public ::testing::Test {
 protected:
  ClipDevice() : app(tmp / "data", tmp / "cache") {
    // The device is registered through the sync commands, which need the
    // whole sync state; the clipboard holds its service part, as in the shell.
    auto sync = std::make_shared<devsync::SyncState>();
    st = sync;
    clip = std::make_shared<clipsync::ClipState>();
    clip->backend = mem;
    clip->pacer = clock;
    states.manage(sync);
    states.manage(st);
    states.manage(clip);
    dispatcher = std::make_unique<lib::Dispatcher>(app, states);
    token = svc.make_user("ayse");
  }
  ~ClipDevice() override {
    // A started watcher reads `running` false at its next cycle and ends.
    {
      std::lock_guard lk(*clip->mu);
      clip->inner->running = false;
    }
    clock->release();
  }

  core::Result<Json> call(const std::string& name, Json args = Json::object()) {
    std::promise<core::Result<Json>> p;
    auto f = p.get_future();
    EXPECT_TRUE(dispatcher->dispatch(
        core::Invocation{name, std::move(args), {}, [&](core::Result<Json> r) { p.set_value(std::move(r)); }}));
    return f.get();
  }

  void register_device() {
    auto r = call("sync_register", {{"token", token},
                                    {"api", svc.origin()},
                                    {"name", "masaüstü"},
                                    {"platform", "linux"},
                                    {"roots", Json::array()}});
    ASSERT_TRUE(r.ok()) << r.error();
    device_id = (*r)["deviceId"].get<std::int64_t>();
    set_cfg([](devsync::SyncConfig& c) { c.clipSendText = c.clipSendImage = c.clipSendFile = true; });
  }

  // Automatic sending on, the watcher started.
  void start_watching() {
    auto r = call("clip_set_settings", {{"autoSend", true}, {"autoReceiveFrom", Json::array()}});
    ASSERT_TRUE(r.ok()) << r.error();
  }

  nlohmann::json requests(const std::string& method, const std::string& path_prefix) {
    auto out = nlohmann::json::array();
    for (auto& r : svc.request_log())
      if (r["method"] == method && r["path"].get<std::string>().rfind(path_prefix, 0) == 0) out.push_back(r);
    return out;
  }

  // What the pool received from this device, in order: texts as they are, other kinds as <kind:name>.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (auto& r : requests("POST", "/api/sync/clipboard")) {
      Json b = Json::parse(r["body"].get<std::string>());
      if (b["kind"] == "text")
        out.push_back(b["text"].get<std::string>());
      else
        out.push_back("<" + b["kind"].get<std::string>() + ":" + b["fileName"].get<std::string>() + ">");
    }
    return out;
  }

  // An item stored in the pool by another device of the same user.
  Json put_item(Json fields) {
    fields["token"] = token;
    auto [status, body] = svc.request("POST", "/__test/clipboard/put", fields.dump());
    EXPECT_EQ(status, 200) << body;
    return Json::parse(body);
  }

  std::vector<Json> events(const std::string& name) {
    std::vector<Json> out;
    for (auto& e : app.events())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }

  void set_cfg(const std::function<void(devsync::SyncConfig&)>& f) { ASSERT_TRUE(st->change_config(f).ok()); }

  std::string seen() {
    std::lock_guard lk(*clip->mu);
    return clip->inner->last_seen_hash;
  }
  std::string received() {
    std::lock_guard lk(*clip->mu);
    return clip->inner->last_received_hash;
  }

  TempDir tmp;
  FakeApp app;
  FakeService svc;
  std::shared_ptr<cb::MemoryBackend> mem = std::make_shared<cb::MemoryBackend>();
  std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
  std::shared_ptr<devsync::ServiceState> st;
  std::shared_ptr<clipsync::ClipState> clip;
  core::States states;
  std::unique_ptr<lib::Dispatcher> dispatcher;
  std::string token;
  std::int64_t device_id = 0;
};

TEST_F(ClipDevice, SettingsAreNormalisedAndStored) {
  auto r = call("clip_set_settings", {{"autoSend", false}, {"autoReceiveFrom", {5, 3, 5, 1}}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(
      r->dump(),
      R"({"autoSend":false,"autoReceiveFrom":[1,3,5],"maxMb":20,"sendText":false,"sendImage":false,"sendFile":false})");
  EXPECT_TRUE(clip->started.load());  // started even with autoSend off
  {
    std::ifstream f(tmp / "data/sync/config.json");
    Json file = Json::parse(f);
    EXPECT_EQ(file["clipAutoReceive"], true);
    EXPECT_EQ(file["clipAutoReceiveFrom"], Json({1, 3, 5}));
    // The seven keys sit between paused and shareMirrors.
    std::vector<std::string> keys;
    for (auto it = file.begin(); it != file.end(); ++it) keys.push_back(it.key());
    auto at = std::find(keys.begin(), keys.end(), "paused");
    ASSERT_NE(at, keys.end());
    EXPECT_EQ(std::vector<std::string>(at, keys.end()),
              (std::vector<std::string>{"paused", "clipAutoSend", "clipAutoReceive", "clipAutoReceiveFrom", "clipMaxMb",
                                        "clipSendText", "clipSendImage", "clipSendFile", "shareMirrors"}));
  }
  for (auto [given, stored] : std::vector<std::pair<Json, int>>{
           {Json(0), 1}, {Json(50), 50}, {Json(51), 50}, {Json(nullptr), 20}, {Json(7), 7}}) {
    Json args = {{"autoSend", true}, {"autoReceiveFrom", Json::array()}, {"sendImage", true}};
    if (!given.is_null() || stored != 20) args["maxMb"] = given;
    auto s = call("clip_set_settings", args);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ((*s)["maxMb"], stored) << given.dump();
  }
  // Switches not given keep what is stored, and the answer shows it.
  auto keep =
      call("clip_set_settings", {{"autoSend", true}, {"autoReceiveFrom", Json::array()}, {"sendImage", nullptr}});
  ASSERT_TRUE(keep.ok());
  EXPECT_EQ((*keep)["sendImage"], true);
  EXPECT_EQ((*keep)["sendText"], false);
  std::ifstream f(tmp / "data/sync/config.json");
  Json file = Json::parse(f);
  EXPECT_EQ(file["clipAutoReceive"], false);
  EXPECT_EQ(file["clipMaxMb"], 20);
  EXPECT_EQ(file["clipSendImage"], true);

  const std::pair<Json, std::string> bad[] = {
      {{{"autoReceiveFrom", Json::array()}},
       "invalid args `autoSend` for command `clip_set_settings`: command clip_set_settings missing required key "
       "autoSend"},
      {{{"autoSend", true}, {"autoReceiveFrom", Json::array()}, {"maxMb", -1}}, "invalid args `maxMb`"},
      {{{"autoSend", true}, {"autoReceiveFrom", Json::array()}, {"maxMb", 1.5}}, "invalid args `maxMb`"},
      {{{"autoSend", true}, {"autoReceiveFrom", {"1"}}}, "invalid args `autoReceiveFrom`"},
      {{{"autoSend", "yes"}, {"autoReceiveFrom", Json::array()}}, "invalid args `autoSend`"},
  };
  for (const auto& [args, prefix] : bad) {
    auto b = call("clip_set_settings", args);
    ASSERT_FALSE(b.ok()) << args.dump();
    EXPECT_EQ(b.error().rfind(prefix, 0), 0u) << b.error();
  }
  // A stored value outside the range reads within it.
  set_cfg([](auto& c) { c.clipMaxMb = 70; });
  EXPECT_EQ((*call("clip_settings"))["maxMb"], 50);
  set_cfg([](auto& c) { c.clipMaxMb = 0; });
  EXPECT_EQ((*call("clip_settings"))["maxMb"], 20);
  // A second start starts nothing more.
  ASSERT_TRUE(call("clip_start").ok());
  EXPECT_TRUE(clip->started.load());
}

// Absent clip keys in a readable file read as switched on with 20 MiB; without a
// readable file everything is off.
TEST(ClipSettingsFile, DefaultsDependOnTheFile) {
  struct Case {
    const char* file;  // nullptr: no config.json
    const char* answer;
  };
  const Case cases[] = {
      {nullptr,
       R"({"autoSend":false,"autoReceiveFrom":[],"maxMb":20,"sendText":false,"sendImage":false,"sendFile":false})"},
      {R"({"roots":[],"mirrors":[],"lastSeq":0,"paused":false})",
       R"({"autoSend":false,"autoReceiveFrom":[],"maxMb":20,"sendText":true,"sendImage":true,"sendFile":true})"},
      {"not json",
       R"({"autoSend":false,"autoReceiveFrom":[],"maxMb":20,"sendText":false,"sendImage":false,"sendFile":false})"},
      {R"({"roots":[],"mirrors":[],"lastSeq":0,"paused":false,"clipAutoSend":true,"clipAutoReceiveFrom":[4],"clipMaxMb":3,"clipSendText":false})",
       R"({"autoSend":true,"autoReceiveFrom":[4],"maxMb":3,"sendText":false,"sendImage":true,"sendFile":true})"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    FakeApp app(tmp / "data", tmp / "cache");
    if (c.file) {
      std::filesystem::create_directories(tmp / "data/sync");
      write_file(tmp / "data/sync/config.json", c.file);
    }
    core::States states;
    states.manage(std::make_shared<devsync::ServiceState>());
    states.manage(std::make_shared<clipsync::ClipState>());
    lib::Dispatcher d(app, states);
    std::promise<core::Result<Json>> p;
    d.dispatch(core::Invocation{"clip_settings", Json::object(), {}, [&](core::Result<Json> r) { p.set_value(r); }});
    auto r = p.get_future().get();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->dump(), c.answer) << (c.file ? c.file : "(none)");
  }
}

// A save that fails is answered as a failure (the page then shows it), not as stored settings.
TEST_F(ClipDevice, FailedSaveIsAFailure) {
  std::filesystem::create_directories(tmp / "data");
  write_file(tmp / "data/sync", "a file where the folder should be");
  auto r = call("clip_set_settings", {{"autoSend", false}, {"autoReceiveFrom", {2}}});
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().empty());
  EXPECT_TRUE(clip->started.load());
}

TEST_F(ClipDevice, SendNowTextAndRefusals) {
  EXPECT_EQ(call("clip_send_now").error(), "Panoda metin, görsel ya da dosya yok");
  mem->set_text("merhaba");
  EXPECT_EQ(call("clip_send_now").error(), "Metin gönderimi kapalı (Pano ayarları)");
  set_cfg([](auto& c) { c.clipSendText = true; });
  EXPECT_EQ(call("clip_send_now").error(), "Cihaz kayıtlı değil");
  EXPECT_EQ(seen(), clipsync::sha("merhaba"));  // set before the send, whatever its outcome
  register_device();
  auto r = call("clip_send_now");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["kind"], "text");
  EXPECT_EQ((*r)["text"], "merhaba");
  EXPECT_EQ(r->size(), 12u);
  auto posts = requests("POST", "/api/sync/clipboard");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["body"], R"({"kind":"text","text":"merhaba"})");
  EXPECT_EQ(posts[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(posts[0]["headers"]["authorization"], "Bearer " + token);
  EXPECT_EQ(posts[0]["headers"]["x-sync-device"], std::to_string(device_id));
  EXPECT_FALSE(posts[0]["headers"]["x-sync-key"].get<std::string>().empty());
  auto sent_events = events("clip:sent");
  ASSERT_EQ(sent_events.size(), 1u);
  EXPECT_EQ(sent_events[0], *r);

  mem->set_text(std::string(262145, 'a'));
  EXPECT_EQ(call("clip_send_now").error(), "Metin 256 KB sınırını aşıyor");
  mem->set_text(std::string(262144, 'a'));
  EXPECT_TRUE(call("clip_send_now").ok());
  // A text with an image beside it: the text is sent, the image is not tried.
  mem->set_text(std::string(262145, 'b'));
  mem->set_image(png_of(4, 4, 1));
  EXPECT_EQ(call("clip_send_now").error(), "Metin 256 KB sınırını aşıyor");
  EXPECT_TRUE(requests("POST", "/api/sync/blocks/check").empty());
  EXPECT_TRUE(events("clip:skipped").empty());  // refusals of the command are texts, not events
}

TEST_F(ClipDevice, SendNowImageAndFileRefusals) {
  register_device();
  set_cfg([](auto& c) { c.clipMaxMb = 2; });
  std::string big(3500000, 'p');  // stands for an image's PNG bytes
  struct Case {
    std::function<void()> put;
    std::function<void(devsync::SyncConfig&)> cfg;
    std::string error;
  };
  write_file(tmp / "a.bin", std::string(3500000, 'a'));
  write_file(tmp / "b.bin", "b");
  const Case cases[] = {
      {[&] { mem->set_image(big); }, [](auto&) {}, "Görsel 3.3 MB > sınır 2 MB"},
      {[&] { mem->set_image(big); }, [](auto& c) { c.clipSendImage = false; },
       "Görsel gönderimi kapalı (Pano ayarları)"},
      {[&] {
         mem->set_image(std::nullopt);
         mem->set_files(std::vector<std::string>{(tmp / "b.bin").string()});
       },
       [](auto& c) { c.clipSendFile = false; }, "Dosya gönderimi kapalı (Pano ayarları)"},
      {[&] { mem->set_files(std::vector<std::string>{(tmp / "a.bin").string()}); }, [](auto&) {},
       "a.bin 3.3 MB > sınır 2 MB"},
  };
  for (const auto& c : cases) {
    c.put();
    set_cfg([](auto& x) { x.clipSendImage = x.clipSendFile = true; });
    set_cfg(c.cfg);
    EXPECT_EQ(call("clip_send_now").error(), c.error);
  }
  EXPECT_TRUE(requests("POST", "/api/sync/clipboard").empty());
}

TEST_F(ClipDevice, ImagesAndFilesGoThroughTheBlockStore) {
  register_device();
  std::string png = png_of(300, 200, 1);
  mem->set_image(png);
  auto r = call("clip_send_now");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["fileName"], "pano.png");
  EXPECT_EQ((*r)["hash"], clipsync::sha(png));
  EXPECT_EQ(seen(), clipsync::sha(png));
  auto checks = requests("POST", "/api/sync/blocks/check");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0]["body"], R"({"hashes":[")" + clipsync::sha(png) + R"("]})");
  auto puts = requests("PUT", "/api/sync/blocks/");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0]["path"], "/api/sync/blocks/" + clipsync::sha(png));
  EXPECT_EQ(puts[0]["headers"]["content-type"], "application/octet-stream");
  EXPECT_EQ(puts[0]["size"], png.size());
  auto post = requests("POST", "/api/sync/clipboard");
  ASSERT_EQ(post.size(), 1u);
  EXPECT_EQ(post[0]["body"], R"({"kind":"image","mime":"image/png","fileName":"pano.png","size":)" +
                                 std::to_string(png.size()) + R"(,"hash":")" + clipsync::sha(png) + R"(","blocks":[")" +
                                 clipsync::sha(png) + R"("]})");

  // Three files: two blocks (the second of one byte), an empty one, and two equal
  // full blocks that are both uploaded under the same name.
  mem->set_image(std::nullopt);
  write_file(tmp / "a.bin", std::string(4194305, 'x'));
  write_file(tmp / "empty.txt", "");
  write_file(tmp / "twice.md", std::string(8388608, 'y'));
  mem->set_files(
      std::vector<std::string>{(tmp / "a.bin").string(), (tmp / "empty.txt").string(), (tmp / "twice.md").string()});
  std::string seen_before = seen();
  svc.clear_log();
  auto files = call("clip_send_now");
  ASSERT_TRUE(files.ok()) << files.error();
  EXPECT_EQ((*files)["fileName"], "twice.md");
  EXPECT_EQ((*files)["mime"], "text/markdown");
  EXPECT_EQ(seen(), seen_before);  // files leave the seen hash alone
  auto items = requests("POST", "/api/sync/clipboard");
  ASSERT_EQ(items.size(), 3u);
  Json first = Json::parse(items[0]["body"].get<std::string>());
  EXPECT_EQ(first["blocks"], Json({clipsync::sha(std::string(4194304, 'x')), clipsync::sha("x")}));
  EXPECT_EQ(first["mime"], "application/octet-stream");
  Json empty = Json::parse(items[1]["body"].get<std::string>());
  EXPECT_EQ(empty["hash"], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(empty["blocks"], Json::array());
  EXPECT_EQ(empty["size"], 0);
  auto checks2 = requests("POST", "/api/sync/blocks/check");
  ASSERT_EQ(checks2.size(), 3u);
  EXPECT_EQ(checks2[1]["body"], R"({"hashes":[]})");
  auto puts2 = requests("PUT", "/api/sync/blocks/");
  ASSERT_EQ(puts2.size(), 4u);  // 2 + 0 + 2
  EXPECT_EQ(puts2[2]["path"], puts2[3]["path"]);
  EXPECT_EQ(events("clip:sent").size(), 4u);

  // The second of three fails: the first stays sent, the third is not tried,
  // and the command answers the failure.
  write_file(tmp / "quota.bin", "q");
  mem->set_files(
      std::vector<std::string>{(tmp / "empty.txt").string(), (tmp / "quota.bin").string(), (tmp / "a.bin").string()});
  svc.clear_log();
  svc.add_fault(
      {{"method", "PUT"}, {"prefix", "/api/sync/blocks/"}, {"status", 507}, {"body", R"({"error":"Kota doldu"})"}});
  EXPECT_EQ(call("clip_send_now").error(), "Kota doldu");
  EXPECT_EQ(requests("POST", "/api/sync/clipboard").size(), 1u);
  EXPECT_EQ(requests("POST", "/api/sync/blocks/check").size(), 2u);
  // An item answer that is no item.
  mem->set_files(std::vector<std::string>{(tmp / "empty.txt").string()});
  svc.add_fault({{"method", "POST"}, {"path", "/api/sync/clipboard"}, {"status", 200}, {"body", "[]"}});
  EXPECT_EQ(call("clip_send_now").error(),
            "error decoding response body for url (" + svc.origin() + "/api/sync/clipboard)");
}

// The block check's answer decides what is uploaded; an answer that cannot be
// read uploads everything, so the item never names blocks the store lacks.
TEST_F(ClipDevice, BlockCheckAnswers) {
  register_device();
  struct Case {
    int status;
    const char* body;
    const char* type;
    bool stored_before;
    std::size_t puts;
  };
  const Case cases[] = {
      {500, R"({"error":"x"})", "application/json", true, 1},
      {200, R"({"missing":[]})", "application/json", false, 0},
      {200, "<html>not json</html>", "text/html", false, 1},
      {200, R"({"missing":"all"})", "application/json", false, 1},
      {200, R"({"other":[]})", "application/json", false, 1},
  };
  std::uint8_t seed = 10;
  for (const auto& c : cases) {
    std::string content = png_of(16, 16, seed++);
    // The store holds the block already, unless the case needs it missing for the item to be accepted.
    if (c.puts == 0 || c.stored_before) {
      ASSERT_TRUE(
          clipsync::send_item(app, *st, std::nullopt, clipsync::Binary{"file", "image/png", "x.png", content}).ok());
    }
    svc.clear_log();
    svc.add_fault({{"method", "POST"},
                   {"path", "/api/sync/blocks/check"},
                   {"status", c.status},
                   {"body", c.body},
                   {"contentType", c.type}});
    auto r = clipsync::send_item(app, *st, std::nullopt, clipsync::Binary{"file", "image/png", "x.png", content});
    EXPECT_TRUE(r.ok()) << c.status << " " << c.body << ": " << r.error();
    EXPECT_EQ(requests("PUT", "/api/sync/blocks/").size(), c.puts) << c.status << " " << c.body;
  }
  // A failed upload fails the send with the service's text.
  svc.add_fault({{"method", "PUT"}, {"prefix", "/api/sync/blocks/"}, {"status", 503}, {"body", ""}});
  EXPECT_EQ(clipsync::send_item(app, *st, std::nullopt, clipsync::Binary{"file", "x", "n.bin", "new content"}).error(),
            "Sunucuya şu an ulaşılamıyor (HTTP 503), birazdan tekrar denenecek");

  const std::pair<std::optional<std::string>, std::string> refusals[] = {
      {std::string(262145, 'a'), "Metin 256 KB'den büyük"},
      {std::nullopt, "Boş"},
  };
  for (const auto& [text, error] : refusals)
    EXPECT_EQ(clipsync::send_item(app, *st, text, std::nullopt).error(), error);
  EXPECT_EQ(clipsync::send_item(app, *st, std::nullopt,
                                clipsync::Binary{"file", "x", "a.bin", std::string(clipsync::kServiceLimit + 1, 'z')})
                .error(),
            "a.bin sunucu sınırı 50 MB'yi aşıyor");
  svc.clear_log();
  EXPECT_TRUE(clipsync::send_item(app, *st, std::string(), std::nullopt).ok());  // an empty text is sent
  EXPECT_TRUE(clipsync::send_item(app, *st, std::string(262144, 'a'), std::nullopt).ok());
  EXPECT_EQ(requests("POST", "/api/sync/clipboard")[0]["body"], R"({"kind":"text","text":""})");
  // A binary content of exactly the service limit passes the size test (the
  // service's answers are scripted: only the size test is of interest here).
  svc.add_fault(
      {{"method", "POST"}, {"path", "/api/sync/blocks/check"}, {"status", 200}, {"body", R"({"missing":[]})"}});
  svc.add_fault({{"method", "POST"},
                 {"path", "/api/sync/clipboard"},
                 {"status", 200},
                 {"body", R"({"id":9,"deviceId":1,"kind":"file"})"}});
  EXPECT_TRUE(clipsync::send_item(app, *st, std::nullopt,
                                  clipsync::Binary{"file", "x", "max.bin", std::string(clipsync::kServiceLimit, 'm')})
                  .ok());
}

TEST_F(ClipDevice, WatcherSendsWhatIsCopied) {
  register_device();
  start_watching();
  auto step = [this] { ASSERT_TRUE(clock->step()); };
  mem->set_text("A");
  step();  // 1
  step();  // 2: same text, not resent
  mem->set_text("B");
  step();  // 3
  mem->set_text("A");
  step();  // 4
  EXPECT_EQ(sent(), (std::vector<std::string>{"A", "B", "A"}));

  // Text wins over an image that is on the clipboard with it.
  mem->set_text("C");
  mem->set_image(png_of(8, 8, 3));
  step();  // 5
  step();  // 6
  EXPECT_EQ(sent().back(), "C");
  // Only the image: read on even cycles only.
  mem->set_text(std::nullopt);
  step();  // 7
  EXPECT_EQ(sent().back(), "C");
  step();  // 8
  EXPECT_EQ(sent().back(), "<image:pano.png>");
  EXPECT_EQ(sent().size(), 5u);

  // Too long a text: one clip:skipped, no send, no new try while it stays.
  mem->set_image(std::nullopt);
  mem->set_text(std::string(300000, 't'));
  step();  // 9
  step();  // 10
  EXPECT_EQ(sent().size(), 5u);
  auto skipped = events("clip:skipped");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].dump(), R"({"kind":"text","size":300000,"limitMb":20,"name":null})");

  // Content a password manager marked as secret is never read.
  mem->set_text("hunter2");
  mem->set_secret(true);
  step();  // 11
  step();  // 12
  mem->set_secret(false);
  EXPECT_EQ(sent().size(), 5u);

  // Switched off: nothing is read at all; switched on again, the next cycle reads.
  set_cfg([](auto& c) { c.clipAutoSend = false; });
  mem->set_text("D");
  int reads = mem->reads();
  step();  // 13
  step();  // 14
  EXPECT_EQ(mem->reads(), reads);
  set_cfg([](auto& c) { c.clipAutoSend = true; });
  step();  // 15
  EXPECT_EQ(sent().back(), "D");
  // Text switched off: every new text is skipped with limitMb 0.
  set_cfg([](auto& c) { c.clipSendText = false; });
  mem->set_text("E");
  step();  // 16
  EXPECT_EQ(events("clip:skipped").back().dump(), R"({"kind":"text","size":1,"limitMb":0,"name":null})");
  EXPECT_EQ(sent().back(), "D");
}

TEST_F(ClipDevice, WatcherSendsFileListsFileByFile) {
  register_device();
  set_cfg([](auto& c) { c.clipMaxMb = 1; });
  start_watching();
  set_cfg([](auto& c) { c.clipMaxMb = 1; });
  write_file(tmp / "one.txt", "1");
  write_file(tmp / "big.bin", std::string(clipsync::kMiB + 1, 'b'));
  write_file(tmp / "three.pdf", "%PDF");
  mem->set_files(std::vector<std::string>{(tmp / "one.txt").string(), (tmp / "big.bin").string(),
                                          (tmp / "missing").string(), (tmp / "three.pdf").string()});
  ASSERT_TRUE(clock->step());  // 1: odd, files not read
  EXPECT_TRUE(sent().empty());
  ASSERT_TRUE(clock->step());  // 2
  EXPECT_EQ(sent(), (std::vector<std::string>{"<file:one.txt>", "<file:three.pdf>"}));
  auto skipped = events("clip:skipped");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].dump(), R"({"kind":"file","size":1048577,"limitMb":1,"name":"big.bin"})");
  ASSERT_TRUE(clock->step());
  ASSERT_TRUE(clock->step());  // 4: the same list unchanged sends nothing more
  EXPECT_EQ(sent().size(), 2u);
  // One file of the list changes: the whole list is sent again.
  write_file(tmp / "one.txt", "11");
  ASSERT_TRUE(clock->step());
  ASSERT_TRUE(clock->step());  // 6
  EXPECT_EQ(sent(),
            (std::vector<std::string>{"<file:one.txt>", "<file:three.pdf>", "<file:one.txt>", "<file:three.pdf>"}));
  EXPECT_EQ(events("clip:skipped").size(), 2u);
}

TEST_F(ClipDevice, ReceivingObeysTheAllowListAndIsNotSentBack) {
  register_device();
  start_watching();
  Json text_item = put_item({{"deviceId", 77}, {"kind", "text"}, {"text", "uzaktan"}});
  EXPECT_EQ(*call("clip_received", {{"item", text_item}}), false);  // empty allow-list
  set_cfg([&](auto& c) { c.clipAutoReceiveFrom = {77, device_id}; });
  Json own = text_item;
  own["deviceId"] = device_id;
  EXPECT_EQ(*call("clip_received", {{"item", own}}), false);  // never this device's own
  Json file_item = text_item;
  file_item["kind"] = "file";
  svc.clear_log();
  EXPECT_EQ(*call("clip_received", {{"item", file_item}}), false);
  Json odd = text_item;
  odd["kind"] = "sticker";
  EXPECT_EQ(call("clip_received", {{"item", odd}}).error(), "Dosya öğeleri panoya kopyalanamaz; indir");
  Json other = text_item;
  other["deviceId"] = 78;
  EXPECT_EQ(*call("clip_received", {{"item", other}}), false);
  EXPECT_TRUE(svc.request_log().empty());
  EXPECT_EQ(mem->writes(), 0);
  EXPECT_EQ(call("clip_received", {{"item", {{"kind", "text"}, {"text", "x"}}}}).error(),
            "invalid args `item` for command `clip_received`: missing field `id`");
  EXPECT_EQ(call("clip_copy").error(),
            "invalid args `item` for command `clip_copy`: command clip_copy missing required key item");

  EXPECT_EQ(*call("clip_received", {{"item", text_item}}), true);
  EXPECT_EQ(mem->read_text(), "uzaktan");
  EXPECT_EQ(seen(), clipsync::sha("uzaktan"));
  EXPECT_EQ(received(), clipsync::sha("uzaktan"));
  EXPECT_TRUE(requests("GET", "/api/sync/clipboard").empty());  // whole text given: no request
  ASSERT_TRUE(clock->step());
  ASSERT_TRUE(clock->step());
  EXPECT_TRUE(sent().empty());

  // An image from another encoder: the clipboard serves our own encoding, whose
  // digest the watcher reads back, so it is not sent back either.
  std::string foreign = png16_of(40, 30);
  ASSERT_TRUE(platform::decode_png(foreign).ok());
  Json img = put_item({{"deviceId", 77},
                       {"kind", "image"},
                       {"mime", "image/png"},
                       {"fileName", "pano.png"},
                       {"contentB64", core::base64_encode(foreign)}});
  EXPECT_EQ(*call("clip_received", {{"item", img}}), true);
  auto served = mem->read_image_png();
  ASSERT_TRUE(served.has_value());
  EXPECT_NE(*served, foreign);
  EXPECT_EQ(received(), clipsync::sha(*served));
  auto pixels = platform::decode_png(*served);
  ASSERT_TRUE(pixels.ok());
  EXPECT_EQ(pixels->pixels, platform::decode_png(foreign)->pixels);
  ASSERT_TRUE(clock->step());
  ASSERT_TRUE(clock->step());
  EXPECT_TRUE(sent().empty());
  // The received text copied again by the user, after other content, is the user's copy and is sent.
  mem->set_text("uzaktan");
  ASSERT_TRUE(clock->step());
  EXPECT_EQ(sent(), (std::vector<std::string>{"uzaktan"}));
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
  EXPECT_TRUE(seen().empty());
  EXPECT_TRUE(received().empty());
  // A whole-text answer that is no item.
  Json some = put_item({{"deviceId", 5}, {"kind", "text"}, {"text", "kısa"}});
  svc.add_fault(
      {{"method", "GET"}, {"path", "/api/sync/clipboard/" + some["id"].dump()}, {"status", 200}, {"body", "[1]"}});
  Json no_text = {{"id", some["id"]}, {"deviceId", 5}, {"kind", "text"}};
  EXPECT_EQ(call("clip_copy", {{"item", no_text}}).error(),
            "error decoding response body for url (" + svc.origin() + "/api/sync/clipboard/" + some["id"].dump() + ")");
  // Without the text, the item is fetched whole.
  ASSERT_TRUE(call("clip_copy", {{"item", no_text}}).ok());
  EXPECT_EQ(mem->read_text(), "kısa");
  // A truncated text is fetched whole.
  Json long_item = put_item({{"deviceId", 5}, {"kind", "text"}, {"text", std::string(1500, 'u')}});
  EXPECT_EQ(long_item["textTruncated"], true);
  ASSERT_TRUE(call("clip_copy", {{"item", long_item}}).ok());
  EXPECT_EQ(mem->read_text()->size(), 1500u);
  EXPECT_EQ(seen(), clipsync::sha(std::string(1500, 'u')));
  // Writing any text leaves both hashes alone.
  EXPECT_TRUE(call("clip_write_text", {{"text", "elle"}}).ok());
  EXPECT_EQ(mem->read_text(), "elle");
  EXPECT_EQ(received(), clipsync::sha(std::string(1500, 'u')));

  // A small file claiming a huge picture is refused by the decoder's limits.
  platform::RgbaImage tiny{1, 1, {1, 2, 3, 4}};
  std::string huge = *platform::encode_png(tiny);
  auto be32 = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  std::string ihdr = "IHDR" + be32(30000) + be32(30000) + huge.substr(24, 5);
  huge.replace(12, 17, ihdr);
  huge.replace(29, 4,
               be32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()), ihdr.size()))));
  Json bomb = put_item({{"deviceId", 5},
                        {"kind", "image"},
                        {"mime", "image/png"},
                        {"fileName", "pano.png"},
                        {"contentB64", core::base64_encode(huge)}});
  int writes = mem->writes();
  auto r = call("clip_copy", {{"item", bomb}});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("limit"), std::string::npos) << r.error();
  EXPECT_EQ(mem->writes(), writes);
  // A failing clipboard write is the command's failure, with the hashes already set.
  mem->fail_writes_with(std::string(cb::kOccupied));
  Json t2 = put_item({{"deviceId", 5}, {"kind", "text"}, {"text", "yeni"}});
  EXPECT_EQ(call("clip_copy", {{"item", t2}}).error(), cb::kOccupied);
  EXPECT_EQ(received(), clipsync::sha("yeni"));
  // Without a service client nothing is copied, not even a text that needs no request.
  st->set_session("bad\ntoken", svc.origin());
  mem->fail_writes_with(std::nullopt);
  EXPECT_EQ(call("clip_copy", {{"item", t2}}).error(), "token");
}

}  // namespace
