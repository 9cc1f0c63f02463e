// The voice commands end to end through quorin-cmd, with the scripted audio
// host paced in real time and the fake voice server: connect, join, send and
// receive audio, mute, deafen, volumes, devices, leave and disconnect.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "support/process.h"
#include "support/runner_client.h"
#include "voice/codec.h"
#include "voice/protocol.h"
#include "voice/voice_server.h"

namespace {

using namespace std::chrono_literals;
using testing_support::OJson;
using testing_support::RunnerClient;
using testing_support::TempDir;
using voice_test::Bytes;
using voice_test::VoiceServer;

constexpr int kJoin = 3, kLeave = 4, kAudio = 5, kMute = 8;

// Samples written to the speaker so far.
std::vector<float> played(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> out(raw.size() / sizeof(float));
  std::memcpy(out.data(), raw.data(), out.size() * sizeof(float));
  return out;
}

float peak_from(const std::vector<float>& s, std::size_t from) {
  float p = 0;
  for (std::size_t i = from; i < s.size(); ++i) p = std::max(p, std::fabs(s[i]));
  return p;
}

// A loud µ-law frame (a 300 Hz tone at half scale) from another user.
Bytes bob_frame() {
  Bytes b;
  for (int i = 0; i < 960; ++i)
    b.push_back(voice::mulaw_encode(0.5f * std::sin(2 * static_cast<float>(M_PI) * 300.0f * i / 48000.0f)));
  return voice_test::audio_from("bob", b);
}

struct Flow {
  VoiceServer server;
  TempDir home;
  std::filesystem::path speaker = home / "speaker.f32";
  std::unique_ptr<RunnerClient> rc;

  Flow() {
    OJson cfg = {{"devices",
                  {{{"name", "Mic"}, {"input", true}, {"tone", {{"hz", 440}, {"amplitude", 0.5}}}},
                   {{"name", "USB Mic"}, {"input", true}},  // silent
                   {{"name", "Speaker"}, {"output", true}, {"channels", 2}, {"record", speaker.string()}}}},
                 {"default_input", "Mic"},
                 {"default_output", "Speaker"},
                 {"period_ms", 10}};
    std::ofstream(home / "audio.json") << cfg.dump();
    rc = std::make_unique<RunnerClient>(
        home.path(), std::map<std::string, std::string>{{"QUORIN_FAKE_AUDIO", (home / "audio.json").string()}});
  }
  // Sends bob's audio for `frames` frames of 20 ms, paced like a speaker.
  void bob_talks(int frames) {
    for (int i = 0; i < frames; ++i) {
      server.send("alice", bob_frame());
      std::this_thread::sleep_for(20ms);
    }
  }
  // Lets bob's last audio end: the speaking notice turns off and the queue has played out.
  void bob_silent() {
    auto off = rc->wait_event("voice:speaking", 3s);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->dump(), R"({"user_id":"bob","speaking":false})");
  }
};

TEST(VoiceRunner, WholeSessionThroughTheCommandRunner) {
  Flow f;
  auto& rc = *f.rc;

  auto devices = rc.call("voice_devices");
  ASSERT_TRUE(devices.ok) << devices.error;
  EXPECT_EQ(devices.result.dump(),
            R"({"inputs":["Mic","USB Mic"],"outputs":["Speaker"],"default_input":"Mic","default_output":"Speaker"})");

  auto bad = rc.call("voice_connect", {{"host", "127.0.0.1"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("port"), std::string::npos) << bad.error;

  auto token = rc.call("voice_connect", {{"host", "127.0.0.1"},
                                         {"port", f.server.udp_port()},
                                         {"apiKey", "test-key"},
                                         {"apiSecret", "test-secret"},
                                         {"userId", "alice"},
                                         {"displayName", "Alice"}});
  ASSERT_TRUE(token.ok) << token.error;
  ASSERT_TRUE(token.result.is_string());
  EXPECT_EQ(token.result.get<std::string>(), f.server.clients()[0]["token"].get<std::string>());
  auto st = rc.wait_event("voice:state", 2s);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->dump(), R"({"connected":true,"in_room":false,"room_id":null,"user_count":0,"max_users":0})");
  // Ticks before the microphone's first block carry 0: the first level above
  // that is the tone's.
  auto level = rc.wait_event("voice:level", 2s);
  for (int tick = 0; level && (*level)["mic"].get<double>() == 0 && tick < 50; ++tick)
    level = rc.wait_event("voice:level", 2s);
  ASSERT_TRUE(level);
  EXPECT_GT((*level)["mic"].get<double>(), 0.3) << "the tone's RMS is about 0.35";

  // Talking outside a room sends nothing; joining starts the audio.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(f.server.log(kAudio).empty());
  auto join = rc.call("voice_join", {{"roomId", "lobby"}, {"password", nullptr}, {"maxUsers", nullptr}});
  ASSERT_TRUE(join.ok) << join.error;
  EXPECT_TRUE(join.result.is_null());
  EXPECT_EQ(f.server.log(kJoin)[0].bytes, voice::build_join("lobby", std::nullopt, std::nullopt));
  st = rc.wait_event("voice:state", 2s);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->dump(), R"({"connected":true,"in_room":true,"room_id":"lobby","user_count":1,"max_users":16})");
  auto audio = f.server.log(kAudio, 10, 3s);
  ASSERT_GE(audio.size(), 10u);
  // Frames captured before the join were numbered too (and dropped unsent):
  // the numbers go on from there, one per packet.
  const int first = audio[0].bytes[1] << 8 | audio[0].bytes[2];
  for (std::size_t i = 0; i < audio.size(); ++i) {
    ASSERT_EQ(audio[i].bytes.size(), 963u);
    EXPECT_EQ(audio[i].bytes[1] << 8 | audio[i].bytes[2], first + static_cast<int>(i));
  }

  // Bob's audio reaches the speaker.
  const auto before = played(f.speaker).size();
  f.bob_talks(10);
  auto on = rc.wait_event("voice:speaking", 2s);
  ASSERT_TRUE(on);
  EXPECT_EQ(on->dump(), R"({"user_id":"bob","speaking":true})");
  f.bob_silent();
  EXPECT_GT(peak_from(played(f.speaker), before), 0.4f);

  // Volume 0 for bob: he is heard no more.
  ASSERT_TRUE(rc.call("voice_set_volume", {{"userId", "bob"}, {"volume", 0}}).ok);
  std::size_t mark = played(f.speaker).size();
  f.bob_talks(10);
  ASSERT_TRUE(rc.wait_event("voice:speaking", 2s));
  f.bob_silent();
  EXPECT_EQ(peak_from(played(f.speaker), mark), 0.0f);

  // Deafened at full volume: silence; undeafened: bob again.
  ASSERT_TRUE(rc.call("voice_set_volume", {{"userId", "bob"}, {"volume", 1.0}}).ok);
  ASSERT_TRUE(rc.call("voice_set_deafened", {{"deafened", true}}).ok);
  mark = played(f.speaker).size();
  f.bob_talks(10);
  ASSERT_TRUE(rc.wait_event("voice:speaking", 2s));
  f.bob_silent();
  EXPECT_EQ(peak_from(played(f.speaker), mark), 0.0f);
  mark = played(f.speaker).size();
  ASSERT_TRUE(rc.call("voice_set_deafened", {{"deafened", false}}).ok);
  std::this_thread::sleep_for(200ms);
  EXPECT_GT(peak_from(played(f.speaker), mark), 0.4f) << "the held audio plays after undeafening";

  // Muted: nothing leaves; unmuted: audio again.
  ASSERT_TRUE(rc.call("voice_set_muted", {{"muted", true}}).ok);
  std::this_thread::sleep_for(100ms);
  f.server.clear_log();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(f.server.log(kAudio).empty());
  ASSERT_TRUE(rc.call("voice_set_muted", {{"muted", false}}).ok);
  EXPECT_FALSE(f.server.log(kAudio, 1, 2s).empty());

  // The silent microphone sends nothing; back to the default, the tone is sent.
  auto dev = rc.call("voice_set_devices", {{"input", "USB Mic"}, {"output", nullptr}});
  ASSERT_TRUE(dev.ok) << dev.error;
  std::this_thread::sleep_for(100ms);
  f.server.clear_log();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(f.server.log(kAudio).empty());
  ASSERT_TRUE(rc.call("voice_set_devices", {{"input", nullptr}, {"output", nullptr}}).ok);
  EXPECT_FALSE(f.server.log(kAudio, 1, 2s).empty());

  ASSERT_TRUE(rc.call("voice_mute_player", {{"userId", "bob"}, {"mute", true}}).ok);
  auto mutes = f.server.log(kMute, 1, 2s);
  ASSERT_EQ(mutes.size(), 1u);
  EXPECT_EQ(mutes[0].bytes, voice::build_mute_player("bob", true));

  auto leave = rc.call("voice_leave");
  ASSERT_TRUE(leave.ok) << leave.error;
  EXPECT_EQ(f.server.log(kLeave, 1, 2s).size(), 1u);
  auto disc = rc.call("voice_disconnect");
  ASSERT_TRUE(disc.ok);
  EXPECT_TRUE(disc.result.is_null());
  bool not_connected = false;
  while (auto e = rc.wait_event("voice:state", 1s))
    if ((*e)["connected"] == false) {
      not_connected = true;
      break;
    }
  EXPECT_TRUE(not_connected);
  EXPECT_EQ(rc.call("voice_join", {{"roomId", "lobby"}}).error, "Bağlı değil");
  EXPECT_EQ(rc.finish(), 0);
}

// Without any sound server the audio layer finds no device.
TEST(VoiceRunner, NoSoundServerNoDevice) {
  VoiceServer server;
  TempDir home;
  RunnerClient rc(home.path(), {{"PULSE_SERVER", "unix:" + (home / "no-such-socket").string()}});
  auto d = rc.call("voice_devices");
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.result.dump(), R"({"inputs":[],"outputs":[],"default_input":null,"default_output":null})");
  auto r = rc.call("voice_connect", {{"host", "127.0.0.1"},
                                     {"port", server.udp_port()},
                                     {"apiKey", "test-key"},
                                     {"apiSecret", "test-secret"},
                                     {"userId", "alice"},
                                     {"displayName", "Alice"}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Ses cihazı bulunamadı");
  auto err = rc.wait_event("voice:error", 2s);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->dump(), R"({"message":"Ses cihazı bulunamadı"})");
  EXPECT_EQ(rc.finish(), 0);
}

}  // namespace
