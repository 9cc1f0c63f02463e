// The audio engine on the scripted audio host: capture to packets, mixing to
// the speaker, device choice and start failures.
#include <gtest/gtest.h>

#include <cmath>

#include "core/runtime.h"
#include "platform/audio_fake.h"
#include "voice/audio_engine.h"

namespace {

using platform::audio::FakeHost;
using voice::Bytes;

// Runs the voice engine on a fake audio host whose time moves when a test advances it, so the
// results don't depend on real hardware or timing. A test adds devices to a Rig, starts the
// engine, feeds the microphone or fills user queues, advances the host, then reads the packets
// sent or the samples played. Devices must be added before the start, and input fed before the
// advance that consumes it. Durations are rounded up so that the last frame is surely due: 512
// frames at 48000 Hz take 10666667 ns, not 10666666.
std::chrono::nanoseconds frames(std::size_t n, std::uint32_t rate) {
  return std::chrono::nanoseconds((static_cast<std::int64_t>(n) * 1'000'000'000 + rate - 1) / rate);
}

// Hands over 480 frames at a time, so one 960-sample packet spans two buffers at 48 kHz and the
// engine has to join them.
FakeHost::DeviceSetup mic(std::string name, std::uint16_t ch = 1, std::uint32_t rate = 48000, bool dflt = true) {
  FakeHost::DeviceSetup d;
  d.name = std::move(name);
  d.input = true;
  d.config = {ch, rate};
  d.buffer_frames = 480;
  d.default_input = dflt;
  return d;
}

// Asks for 512 frames at a time; the queue counts in the tests below are worked out per such pass.
FakeHost::DeviceSetup speaker(std::string name, std::uint16_t ch = 2, std::uint32_t rate = 48000, bool dflt = true) {
  FakeHost::DeviceSetup d;
  d.name = std::move(name);
  d.output = true;
  d.config = {ch, rate};
  d.buffer_frames = 512;
  d.default_output = dflt;
  return d;
}

// Owns one engine run: the fake host, the state shared with the engine, the receiving end of the
// packet channel and, after a successful start, the handle that stops it.
struct Rig {
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<voice::Shared> shared = std::make_shared<voice::Shared>();
  std::optional<voice::PacketChannel::Receiver> rx;
  std::optional<voice::AudioStop> stop;

  core::Result<void> start(std::optional<std::string> in = std::nullopt, std::optional<std::string> out = std::nullopt,
                           std::chrono::milliseconds timeout = voice::kStartTimeout) {
    auto [tx, r] = voice::PacketChannel::make(core::runtime().executor());
    // Kept before the engine starts, so that a test can also check the channel after a failed
    // start.
    rx.emplace(std::move(r));
    auto s = voice::start_audio(shared, std::move(tx), in, out, host, timeout);
    if (!s) return core::fail(s.error());
    // Set only on success. After a failure `stop` stays empty and the destructor has nothing to
    // end.
    stop.emplace(std::move(*s));
    return {};
  }
  ~Rig() {
    if (stop) {
      // Also runs after a test has stopped the engine itself, so a second `stop()` must do no
      // harm. The wait gives the engine up to five seconds to end before the members go away.
      stop->stop();
      stop->wait_ended(std::chrono::seconds(5));
    }
  }
  // Takes what has arrived without waiting. The queue is emptied, so a second call returns only
  // newer packets.
  std::vector<Bytes> packets() {
    std::vector<Bytes> out;
    while (auto p = rx->try_recv()) out.push_back(std::move(*p));
    return out;
  }
  // Creates the user on first use; later calls append to the queue and replace the volume. The
  // lock is needed because the engine mixes from the same queues.
  void add_user(const std::string& id, std::size_t samples, float value, float volume = 1.0f) {
    std::lock_guard lk(shared->users_mu);
    auto& u = shared->users[id];
    for (std::size_t i = 0; i < samples; ++i) u.queue.push_back(value);
    u.volume = volume;
  }
  // Takes `users_mu` itself, so don't call it while holding that lock.
  std::size_t queued(const std::string& id) {
    std::lock_guard lk(shared->users_mu);
    return shared->users[id].queue.size();
  }
};

// The number is stored high byte first: bytes 1 and 2 give 258. It is 16 bits wide and starts
// again at 0 after 65535.
std::uint16_t seq_of(const Bytes& p) { return static_cast<std::uint16_t>(p[1] << 8 | p[2]); }

// A 440 Hz sine spaced for 48 kHz, interleaved for two channels, so the result holds n * channels
// values. A `right_sign` of -1 inverts the right channel, which cancels the left one when both are
// averaged to mono.
std::vector<float> tone(std::size_t n, float amp, std::uint16_t channels = 1, float right_sign = 1.0f) {
  std::vector<float> v;
  for (std::size_t i = 0; i < n; ++i) {
    float s = amp * std::sin(2 * static_cast<float>(M_PI) * 440.0f * static_cast<float>(i) / 48000.0f);
    v.push_back(s);
    if (channels == 2) v.push_back(right_sign * s);
  }
  return v;
}

TEST(VoiceAudio, CaptureMakesNumberedMulawFrames) {
  Rig rig;
  rig.host->add_device(mic("Mic"));
  rig.host->add_device(speaker("Speaker"));
  ASSERT_TRUE(rig.start().ok());
  auto signal = tone(4800, 0.5f);
  rig.host->feed("Mic", signal);
  rig.host->advance(frames(4800, 48000));

  auto ps = rig.packets();
  // 4800 samples at 960 per packet make exactly five, with no rest waiting.
  ASSERT_EQ(ps.size(), 5u);
  for (std::size_t i = 0; i < ps.size(); ++i) {
    // Three header bytes, the last two of them the number, then one mu-law byte for each of the
    // 960 samples.
    ASSERT_EQ(ps[i].size(), 963u);
    EXPECT_EQ(ps[i][0], 5);
    EXPECT_EQ(seq_of(ps[i]), i);
    for (std::size_t j = 0; j < 960; ++j)
      ASSERT_EQ(ps[i][3 + j], voice::mulaw_encode(signal[i * 960 + j])) << "packet " << i << " sample " << j;
  }
  // A sine of amplitude 0.5 has an RMS of about 0.354, a little above this bound.
  EXPECT_GT(rig.shared->mic_level(), 0.3f);
}

TEST(VoiceAudio, MutedAndGatedFramesTakeNoNumber) {
  Rig rig;
  rig.host->add_device(mic("Mic"));
  rig.host->add_device(speaker("Speaker"));
  ASSERT_TRUE(rig.start().ok());

  rig.shared->muted = true;
  rig.host->feed("Mic", tone(1920, 0.5f));
  rig.host->advance(frames(1920, 48000));
  EXPECT_TRUE(rig.packets().empty());
  EXPECT_GT(rig.shared->mic_level(), 0.3f) << "the level is measured while muted";
  // Muted frames must not use up numbers, or a receiver would take the gap for lost packets.
  EXPECT_EQ(rig.shared->sequence.load(), 0);

  rig.shared->muted = false;
  // RMS exactly at the gate is sent; just below it is not.
  const float below = std::nextafter(voice::kGate, 0.0f);
  rig.host->feed("Mic", std::vector<float>(960, below));
  rig.host->feed("Mic", std::vector<float>(960, voice::kGate));
  rig.host->feed("Mic", std::vector<float>(960, -voice::kGate));
  rig.host->advance(frames(2880, 48000));
  auto ps = rig.packets();
  ASSERT_EQ(ps.size(), 2u);
  // Three frames went in and the first was gated, yet the numbers start at 0 without a gap.
  EXPECT_EQ(seq_of(ps[0]), 0);
  EXPECT_EQ(seq_of(ps[1]), 1);

  // Puts the counter on its last value, so that the second of the next two frames has to wrap to
  // 0.
  rig.shared->sequence = 65535;
  rig.host->feed("Mic", tone(1920, 0.5f));
  rig.host->advance(frames(1920, 48000));
  ps = rig.packets();
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(seq_of(ps[0]), 65535);
  EXPECT_EQ(seq_of(ps[1]), 0);
}

TEST(VoiceAudio, StereoAndResampledMicrophones) {
  struct Case {
    std::uint16_t channels;
    std::uint32_t rate;
    float right_sign;
    std::size_t want_packets;
  } cases[] = {
      {2, 48000, 1.0f, 5},   // same signal on both channels: as mono
      {2, 48000, -1.0f, 0},  // opposite signals cancel: silence, gated
      {2, 44100, 1.0f, 4},   // 4410 frames at 44.1 kHz are 4800 samples at 48 kHz
  };
  for (auto& c : cases) {
    Rig rig;
    rig.host->add_device(mic("Mic", c.channels, c.rate));
    rig.host->add_device(speaker("Speaker"));
    ASSERT_TRUE(rig.start().ok());
    // Both counts last 100 ms at their own rate, so every case covers the same stretch of time.
    const std::size_t n = c.rate == 48000 ? 4800 : 4410;
    rig.host->feed("Mic", tone(n, 0.5f, c.channels, c.right_sign));
    rig.host->advance(frames(n, c.rate));
    auto ps = rig.packets();
    // The resampled stream keeps its last position for the next block, so the
    // fifth frame waits for more input.
    EXPECT_EQ(ps.size(), c.want_packets) << c.channels << "ch " << c.rate << " sign " << c.right_sign;
    for (auto& p : ps) EXPECT_EQ(p.size(), 963u);
    if (c.right_sign < 0) {
      // Exactly zero, not merely small: each right sample is the negated left one, so their sum
      // has no rounding error.
      EXPECT_EQ(rig.shared->mic_level(), 0.0f);
    }
  }
}

TEST(VoiceAudio, MixesUsersWithVolumesAndClamps) {
  Rig rig;
  rig.host->add_device(mic("Mic"));
  rig.host->add_device(speaker("Speaker"));
  ASSERT_TRUE(rig.start().ok());
  // Both queues are longer than the pre-roll, so both users play from the first pass. The mix is
  // 0.2 * 1.0 + 0.4 * 0.5 = 0.4.
  rig.add_user("a", 4000, 0.2f, 1.0f);
  rig.add_user("b", 4000, 0.4f, 0.5f);
  rig.host->advance(frames(512, 48000));
  auto out = rig.host->take_played("Speaker");
  // 512 frames on two channels; the mono mix goes to both.
  ASSERT_EQ(out.size(), 1024u);
  for (float v : out) ASSERT_FLOAT_EQ(v, 0.4f);
  // Each pass of 512 frames at 48 kHz takes 514 samples from every playing queue.
  EXPECT_EQ(rig.queued("a"), 4000u - 514);
  EXPECT_EQ(rig.queued("b"), 4000u - 514);

  // Adds 0.9 * 2.0 = 1.8 to the 0.4 already playing. The sum of 2.2 is over full scale and has to
  // come out as 1.0.
  rig.add_user("c", 4000, 0.9f, 2.0f);
  rig.host->advance(frames(512, 48000));
  out = rig.host->take_played("Speaker");
  ASSERT_EQ(out.size(), 1024u);
  for (float v : out) ASSERT_EQ(v, 1.0f) << "a mix above 1.0 is clamped";
}

TEST(VoiceAudio, PreRollThenPlayUntilEmpty) {
  Rig rig;
  rig.host->add_device(mic("Mic"));
  rig.host->add_device(speaker("Speaker", 1));
  ASSERT_TRUE(rig.start().ok());
  // One sample short of the pre-roll, so the user must stay silent.
  rig.add_user("a", voice::kPreRoll - 1, 0.5f);
  rig.host->advance(frames(512, 48000));
  auto out = rig.host->take_played("Speaker");
  for (float v : out) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(rig.queued("a"), voice::kPreRoll - 1) << "a queue below the pre-roll is not touched";

  // This single sample completes the pre-roll, and playing starts with the next pass.
  rig.add_user("a", 1, 0.5f);
  // 2880 samples: five passes of 514, then 310 left for the sixth.
  rig.host->advance(frames(512 * 6, 48000));
  out = rig.host->take_played("Speaker");
  ASSERT_EQ(out.size(), 512u * 6);
  for (std::size_t i = 0; i < 512 * 5; ++i) ASSERT_EQ(out[i], 0.5f) << i;
  for (std::size_t i = 512 * 5; i < 512 * 5 + 310; ++i) ASSERT_EQ(out[i], 0.5f) << i;
  // The sixth pass runs dry after 310 samples, and its other 202 frames are filled with silence.
  for (std::size_t i = 512 * 5 + 310; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
  // `playing` is read straight from the shared state, so the lock is taken here by hand.
  std::lock_guard lk(rig.shared->users_mu);
  EXPECT_FALSE(rig.shared->users["a"].playing) << "a drained queue must gather the pre-roll again";
}

TEST(VoiceAudio, DeafenSilencesWithoutDraining) {
  Rig rig;
  rig.host->add_device(mic("Mic"));
  rig.host->add_device(speaker("Speaker", 1));
  ASSERT_TRUE(rig.start().ok());
  rig.add_user("a", 6000, 0.25f);
  rig.shared->deafened = true;
  rig.host->advance(frames(512 * 3, 48000));
  for (float v : rig.host->take_played("Speaker")) ASSERT_EQ(v, 0.0f);
  // The queue is longer than the pre-roll and would have played; a deafened pass leaves it as it
  // was.
  EXPECT_EQ(rig.queued("a"), 6000u);

  rig.shared->deafened = false;
  rig.host->advance(frames(512, 48000));
  for (float v : rig.host->take_played("Speaker")) ASSERT_EQ(v, 0.25f);
  // One normal pass takes its usual 514 samples, with no catching up for the three silent ones.
  EXPECT_EQ(rig.queued("a"), 6000u - 514);
}

TEST(VoiceAudio, ResampledSpeakerPlaysEveryFrame) {
  Rig rig;
  rig.host->add_device(mic("Mic"));
  rig.host->add_device(speaker("Speaker", 2, 44100));
  ASSERT_TRUE(rig.start().ok());
  rig.add_user("a", 10000, 0.5f);
  rig.host->advance(frames(512, 44100));
  auto out = rig.host->take_played("Speaker");
  ASSERT_EQ(out.size(), 1024u);
  // The first sample interpolates from the resampler's initial silence.
  for (std::size_t i = 2; i < out.size(); ++i) ASSERT_FLOAT_EQ(out[i], 0.5f) << i;
  // 512 frames at 44.1 kHz need 557.3 samples at 48 kHz, rounded up to 558; with the 2 extra the
  // pass takes 560 and leaves 9440. At 48 kHz the same sum gives the 514 of the other tests.
  EXPECT_EQ(rig.queued("a"), 10000u - (static_cast<std::size_t>(std::ceil(512.0 * 48000 / 44100)) + 2));
}

TEST(VoiceAudio, DeviceChoice) {
  struct Case {
    std::optional<std::string> in, out;
    std::string mic_used, speaker_used;
  } cases[] = {
      {std::nullopt, std::nullopt, "Mic", "Speaker"},
      {"Headset", "Headset", "Headset", "Headset"},
      {"headset", "HEADSET", "Mic", "Speaker"},  // names match byte for byte
      {"Gone", "Gone", "Mic", "Speaker"},        // a missing device falls back to the default
      {"Speaker", "Mic", "Mic", "Speaker"},      // a name of the other direction does not match
  };
  for (auto& c : cases) {
    Rig rig;
    rig.host->add_device(mic("Mic"));
    rig.host->add_device(speaker("Speaker", 1));
    // One device that is both input and output and the default for neither, so it is used only
    // when asked for by its exact name.
    auto headset = mic("Headset", 1, 48000, false);
    headset.output = true;
    rig.host->add_device(headset);
    ASSERT_TRUE(rig.start(c.in, c.out).ok());
    rig.add_user("a", 4000, 0.5f);
    // Only the expected microphone gets sound, so a packet proves that the engine listens to that
    // one.
    rig.host->feed(c.mic_used, tone(960, 0.5f));
    // 960 frames make one full packet and also cover at least one buffer of either output.
    rig.host->advance(frames(960, 48000));
    EXPECT_EQ(rig.packets().size(), 1u) << c.mic_used;
    EXPECT_FALSE(rig.host->played(c.speaker_used).empty()) << c.speaker_used;
    // The output that was not chosen must have played nothing, not even silence.
    for (const char* other : {"Speaker", "Headset"})
      if (c.speaker_used != other) {
        EXPECT_TRUE(rig.host->played(other).empty()) << other;
      }
  }
}

TEST(VoiceAudio, StartFailuresLeaveNothingRunning) {
  using Dev = FakeHost::DeviceSetup;
  // `setup` breaks one thing in a working pair of devices; `with_input` set to false leaves the
  // microphone out altogether.
  struct Case {
    std::string name;
    std::function<void(Dev& in, Dev& out)> setup;
    bool with_input = true;
    std::string want;
  } cases[] = {
      {"no microphone", [](Dev&, Dev&) {}, false, "Ses cihazı bulunamadı"},
      {"no default output", [](Dev&, Dev& o) { o.default_output = false; }, true, "Ses cihazı bulunamadı"},
      {"input config", [](Dev& i, Dev&) { i.config_error = "busy"; }, true, "Mikrofon yapılandırması: busy"},
      {"input build", [](Dev& i, Dev&) { i.build_error = "denied"; }, true, "Mikrofon açılamadı: denied"},
      {"output config", [](Dev&, Dev& o) { o.config_error = "busy"; }, true, "Hoparlör yapılandırması: busy"},
      {"output build", [](Dev&, Dev& o) { o.build_error = "denied"; }, true, "Hoparlör açılamadı: denied"},
      {"input start", [](Dev& i, Dev&) { i.play_error = "x"; }, true, "Mikrofon başlatılamadı: x"},
      {"output start", [](Dev&, Dev& o) { o.play_error = "y"; }, true, "Hoparlör başlatılamadı: y"},
  };
  for (auto& c : cases) {
    Rig rig;
    Dev in = mic("Mic"), out = speaker("Speaker");
    c.setup(in, out);
    if (c.with_input) rig.host->add_device(in);
    rig.host->add_device(out);
    auto r = rig.start();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
    // When the output fails to start, the microphone may be open already, and it has to be closed
    // again.
    EXPECT_EQ(rig.host->open_streams(), 0u) << c.name;
    EXPECT_TRUE(rig.rx->closed()) << c.name << ": the packet channel must close";
  }
}

TEST(VoiceAudio, HangingAudioSystemTimesOut) {
  Rig rig;
  rig.host->add_device(mic("Mic"));
  rig.host->add_device(speaker("Speaker"));
  rig.host->hang(true);
  auto t0 = std::chrono::steady_clock::now();
  // A short limit in place of the default keeps the test quick.
  auto r = rig.start(std::nullopt, std::nullopt, std::chrono::milliseconds(300));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Ses cihazı yanıt vermedi");
  // The failure must come from the limit running out, not from an early error.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
  // Once the system answers, the late engine closes what it opened and ends.
  rig.host->hang(false);
  // The failed start left no stop handle to wait on, so the end of the late engine is seen by
  // polling the channel, for five seconds at most.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!rig.rx->closed() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(rig.rx->closed());
  // Read as soon as the channel is closed, so the engine has to close its streams before it lets
  // go of the sender.
  EXPECT_EQ(rig.host->open_streams(), 0u);
}

TEST(VoiceAudio, StreamErrorsGoToStandardError) {
  Rig rig;
  rig.host->add_device(mic("Mic"));
  rig.host->add_device(speaker("Speaker"));
  ASSERT_TRUE(rig.start().ok());
  // Capturing begins after the start, so the text holds only what the two failures print.
  testing::internal::CaptureStderr();
  rig.host->fail_streams("Mic", "device unplugged");
  rig.host->fail_streams("Speaker", "gone");
  std::string err = testing::internal::GetCapturedStderr();
  // An exact match: one line per failure, in the order they were raised, each written before
  // `fail_streams` returns.
  EXPECT_EQ(err, "voice input err: device unplugged\nvoice output err: gone\n");
  EXPECT_EQ(rig.host->playing_streams(), 2u) << "streams are neither stopped nor restarted";
}

TEST(VoiceAudio, StopClosesStreamsAndChannel) {
  Rig rig;
  rig.host->add_device(mic("Mic"));
  rig.host->add_device(speaker("Speaker"));
  ASSERT_TRUE(rig.start().ok());
  EXPECT_EQ(rig.host->playing_streams(), 2u);
  rig.stop->stop();
  // `stop()` may return before the engine has ended, so wait for the end before counting streams.
  ASSERT_TRUE(rig.stop->wait_ended(std::chrono::seconds(5)));
  EXPECT_EQ(rig.host->open_streams(), 0u);
  EXPECT_TRUE(rig.rx->closed());
}

}  // namespace
