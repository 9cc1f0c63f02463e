// The PulseAudio backend against a real daemon (tests/servers/pulseaudio.sh):
// a null sink at 44.1 kHz stereo is the speaker and its monitor the
// microphone, so the engine hears in real time what it plays. Skips without
// QUORIN_TEST_PULSE_SERVER.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/audio.h"
#include "support/process.h"
#include "voice/audio_engine.h"
#include "voice/engine.h"

namespace {

using namespace std::chrono_literals;

class Pulse : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* server = std::getenv("QUORIN_TEST_PULSE_SERVER");
    if (!server || !*server) GTEST_SKIP() << "QUORIN_TEST_PULSE_SERVER is not set (tests/servers/pulseaudio.sh)";
    ::setenv("PULSE_SERVER", server, 1);
  }
};

TEST_F(Pulse, ListsTheSinkAndItsMonitor) {
  voice::VoiceState st([] { return platform::audio::pulse_host(); });
  auto d = voice::voice_devices(st);
  EXPECT_EQ(d.outputs, std::vector<std::string>{"Speaker"});
  EXPECT_EQ(d.inputs, std::vector<std::string>{"Monitor of Speaker"});
  EXPECT_EQ(d.default_output, "Speaker");
  EXPECT_EQ(d.default_input, "Monitor of Speaker");
  auto host = platform::audio::pulse_host();
  auto out = host->default_output_device();
  ASSERT_TRUE(out);
  auto cfg = out->default_output_config();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->channels, 2);
  EXPECT_EQ(cfg->sample_rate, 44100u);
}

// A user's queued tone is mixed, resampled to 44.1 kHz and played; the monitor
// brings it back, and the capture path resamples it to 48 kHz and frames it
// into numbered µ-law packets that carry the same tone. The tone outlasts the
// packets taken, so the microphone level read as they come is the tone's.
TEST_F(Pulse, WhatIsPlayedComesBackAsPackets) {
  auto shared = std::make_shared<voice::Shared>();
  {
    std::lock_guard lk(shared->users_mu);
    auto& bob = shared->users["bob"];
    for (int i = 0; i < 480000; ++i)  // 10 s
      bob.queue.push_back(0.5f * std::sin(2.0f * static_cast<float>(M_PI) * 300.0f * static_cast<float>(i) / 48000.0f));
  }
  asio::io_context io;
  auto [tx, rx] = voice::PacketChannel::make(io.get_executor());
  auto stop = voice::start_audio(shared, std::move(tx), std::nullopt, std::nullopt, platform::audio::pulse_host());
  ASSERT_TRUE(stop) << stop.error();

  constexpr std::size_t want = 25;  // half a second of audio
  std::vector<voice::Bytes> packets;
  float level_during_tone = 0.0f;
  bool tone_left = false;
  asio::co_spawn(
      io,
      // rx by init-capture: clang before 16 cannot capture a structured binding.
      [&, &rx = rx]() -> asio::awaitable<void> {
        while (packets.size() < want) {
          auto p = co_await rx.recv();
          if (!p) co_return;
          packets.push_back(std::move(*p));
          level_during_tone = std::max(level_during_tone, shared->mic_level());
        }
        std::lock_guard lk(shared->users_mu);
        tone_left = !shared->users["bob"].queue.empty();
      },
      asio::detached);
  io.run_for(20s);
  stop->stop();
  EXPECT_TRUE(stop->wait_ended(5s));
  ASSERT_EQ(packets.size(), want) << "the monitor brought back too little within 20 s";

  const auto table = voice::mulaw_decode_table();
  std::size_t tone_frames = 0;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const auto& p = packets[i];
    ASSERT_EQ(p.size(), voice::kAudioPacketSize);
    EXPECT_EQ(p[0], 5);
    EXPECT_EQ(p[1] << 8 | p[2], static_cast<int>(i));
    double sum = 0;
    for (std::size_t k = 3; k < p.size(); ++k) sum += double(table[p[k]]) * table[p[k]];
    const double rms = std::sqrt(sum / voice::kFrameSamples);
    EXPECT_GE(rms, voice::kGate) << "packet " << i;
    tone_frames += rms > 0.33 && rms < 0.38;  // a full frame of the 0.5 tone: 0.354
  }
  // Besides the first and last, a frame is cut where playback had a gap: a
  // loaded machine can starve the stream for a moment.
  EXPECT_GE(tone_frames, want / 2) << "most frames carry the whole tone";
  ASSERT_TRUE(tone_left) << "the tone ended before its packets were taken";
  EXPECT_GT(level_during_tone, 0.0f);
}

}  // namespace

namespace {

// A PulseAudio socket whose server never speaks: it takes connections and
// counts them.
class SilentServer {
 public:
  SilentServer() {
    path_ = dir_.path() / "native";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
      ADD_FAILURE() << "silent server: " << std::strerror(errno);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::lock_guard lk(mu_);
        clients_.push_back(c);
      }
    });
  }
  ~SilentServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int c : clients_) ::close(c);
  }
  std::string address() const { return "unix:" + path_.string(); }
  std::size_t connections() {
    std::lock_guard lk(mu_);
    return clients_.size();
  }

 private:
  testing_support::TempDir dir_;
  std::filesystem::path path_;
  int fd_ = -1;
  std::thread thread_;
  std::mutex mu_;
  std::vector<int> clients_;
};

// Without an audio server that answers, the voice page's device calls and the
// engine's start wait for it once, not once each.
TEST(PulseUnanswered, OneWaitForEveryDeviceCall) {
  SilentServer server;
  const char* before = std::getenv("PULSE_SERVER");
  std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("PULSE_SERVER", server.address().c_str(), 1);
  auto host = platform::audio::pulse_host();
  EXPECT_FALSE(host->devices());
  EXPECT_EQ(host->default_input_device(), nullptr);
  EXPECT_EQ(host->default_output_device(), nullptr);
  voice::VoiceState st([host] { return host; });
  auto d = voice::voice_devices(st);
  EXPECT_TRUE(d.inputs.empty() && d.outputs.empty());
  auto shared = std::make_shared<voice::Shared>();
  asio::io_context io;
  auto [tx, rx] = voice::PacketChannel::make(io.get_executor());
  auto started = voice::start_audio(shared, std::move(tx), std::nullopt, std::nullopt, host);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Ses cihazı bulunamadı");
  EXPECT_EQ(server.connections(), 1u);
  if (saved)
    ::setenv("PULSE_SERVER", saved->c_str(), 1);
  else
    ::unsetenv("PULSE_SERVER");
}

}  // namespace
