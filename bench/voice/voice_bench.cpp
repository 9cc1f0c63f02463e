// The voice engine's real-time work, per pass, as time and as a share of the
// 20 ms frame budget (counter "budget_%", wall time per pass; target under 1 each):
//   - µ-law encode of one 960-sample frame;
//   - the capture pass of 20 ms from a 44.1 kHz stereo microphone (mono mix,
//     level, resample, framing, gate, encode, packet onto the channel);
//   - the render pass mixing 8 users into a 512-frame speaker buffer.
// And the mouth-to-ear delay of one voice from A's microphone to B's speaker
// through the fake voice server on loopback, in audio time on the scripted
// host, against its floor: the pre-roll plus one frame.
//   voice_bench [--benchmark_filter=...]   (the delay needs node: the fake service)
#include <benchmark/benchmark.h>

#include <cmath>
#include <thread>

#include "platform/audio_fake.h"
#include "voice/audio_engine.h"
#include "voice/codec.h"
#include "voice/engine.h"
#include "voice/voice_server.h"

namespace {

using namespace std::chrono_literals;
using platform::audio::FakeHost;

constexpr double kFrameBudgetS = 0.020;

// Wall time of the passes, as a share of 20 ms per pass.
class Budget {
 public:
  void start() { t0_ = std::chrono::steady_clock::now(); }
  void stop() { spent_ += std::chrono::steady_clock::now() - t0_; }
  void report(benchmark::State& state) const {
    state.counters["budget_%"] = benchmark::Counter(
        std::chrono::duration<double>(spent_).count() / kFrameBudgetS * 100.0, benchmark::Counter::kAvgIterations);
  }

 private:
  std::chrono::steady_clock::time_point t0_;
  std::chrono::steady_clock::duration spent_{};
};

float tone(std::uint64_t i, double rate, double hz = 300.0, float amp = 0.5f) {
  return amp * static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
}

void BM_MulawEncodeFrame(benchmark::State& state) {
  std::vector<float> frame(voice::kFrameSamples);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = tone(i, 48000);
  std::vector<std::uint8_t> out(voice::kFrameSamples);
  Budget budget;
  for (auto _ : state) {
    budget.start();
    for (std::size_t i = 0; i < frame.size(); ++i) out[i] = voice::mulaw_encode(frame[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    budget.stop();
  }
  budget.report(state);
}
BENCHMARK(BM_MulawEncodeFrame);

// 20 ms of a 44.1 kHz stereo microphone per pass: 882 frames, about one packet.
void BM_CapturePass44k1Stereo(benchmark::State& state) {
  constexpr std::uint32_t rate = 44100;
  constexpr std::size_t frames = rate / 50;
  asio::io_context io;
  auto [tx, rx] = voice::PacketChannel::make(io.get_executor());
  auto shared = std::make_shared<voice::Shared>();
  voice::CapturePath capture(shared, std::move(tx), 2, rate);
  // One second of input, cycled, so that the passes see a running signal.
  std::vector<float> input(2 * rate);
  for (std::size_t f = 0; f < rate; ++f) input[2 * f] = input[2 * f + 1] = tone(f, rate);
  std::size_t at = 0, packets = 0;
  Budget budget;
  for (auto _ : state) {
    budget.start();
    capture.process(input.data() + 2 * at, 2 * frames);
    at = (at + frames) % rate;
    while (auto p = rx.try_recv()) {  // what the forwarder would take
      benchmark::DoNotOptimize(p->data());
      ++packets;
    }
    budget.stop();
  }
  budget.report(state);
  state.counters["packets/pass"] = static_cast<double>(packets) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CapturePass44k1Stereo);

// 8 users mixed into one stereo speaker buffer of 512 frames; arg: the speaker's rate.
void BM_RenderPass8Users512(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  constexpr int users = 8;
  constexpr std::size_t frames = 512;
  constexpr int refill_every = 24;  // passes between two top-ups of the queues (outside the timing)
  auto shared = std::make_shared<voice::Shared>();
  std::vector<float> voice_block(48000);
  for (std::size_t i = 0; i < voice_block.size(); ++i) voice_block[i] = tone(i, 48000, 200.0, 0.2f);
  auto top_up = [&] {
    std::lock_guard lk(shared->users_mu);
    for (int u = 0; u < users; ++u) {
      auto& s = shared->users["user-" + std::to_string(u)];
      s.volume = 0.5f + 0.1f * static_cast<float>(u);
      std::size_t i = 0;
      while (s.queue.size() < 20000) s.queue.push_back(voice_block[i++ % voice_block.size()]);
    }
  };
  top_up();
  voice::RenderPath render(shared, 2, rate);
  std::vector<float> out(2 * frames);
  int n = 0;
  Budget budget;
  for (auto _ : state) {
    budget.start();
    render.process(out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
    budget.stop();
    if (++n == refill_every) {
      n = 0;
      state.PauseTiming();
      top_up();
      state.ResumeTiming();
    }
  }
  budget.report(state);
}
BENCHMARK(BM_RenderPass8Users512)->Arg(48000)->Arg(44100);

// ---------------------------------------------------------------- mouth to ear

std::shared_ptr<FakeHost> make_host(std::size_t buffer_frames) {
  auto h = std::make_shared<FakeHost>();
  FakeHost::DeviceSetup mic;
  mic.name = "Mic";
  mic.input = true;
  mic.default_input = true;
  mic.buffer_frames = buffer_frames;
  FakeHost::DeviceSetup spk;
  spk.name = "Speaker";
  spk.output = true;
  spk.default_output = true;
  spk.buffer_frames = buffer_frames;
  h->add_device(mic);
  h->add_device(spk);
  return h;
}

struct Peer {
  explicit Peer(std::size_t buffer_frames) : host(make_host(buffer_frames)) {}
  voice_test::TimedApp app;
  std::shared_ptr<FakeHost> host;
  voice::VoiceState state{[this] { return host; }};

  std::shared_ptr<voice::Shared> shared() {
    std::lock_guard lk(state.engine->slot_mu);
    return state.engine->session ? state.engine->session->shared : nullptr;
  }
  std::size_t queued(const std::string& user) {
    auto sh = shared();
    std::lock_guard lk(sh->users_mu);
    auto it = sh->users.find(user);
    return it == sh->users.end() ? 0 : it->second.queue.size();
  }
};

// A's microphone is silent, then carries a tone from an onset at a given
// offset into a 20 ms frame. Both hosts run at 48 kHz and step in lockstep, one
// device buffer at a time; after each step of A's clock the bench waits until
// every packet A sent is in B's queue, so the loopback hop costs no audio time
// and the figure is the engine's own buffering. A speaker buffer is counted as
// heard from the moment its callback ran (the end of its period on the
// scripted host). Args: device buffer in frames, onset offset in samples.
void BM_MouthToEar(benchmark::State& state) {
  const auto buffer = static_cast<std::size_t>(state.range(0));
  const std::uint64_t onset = 25 * voice::kFrameSamples + static_cast<std::uint64_t>(state.range(1));
  // Rounded up, so that each step makes exactly one buffer due.
  const std::chrono::nanoseconds step((static_cast<std::int64_t>(buffer) * 1'000'000'000 + 47999) / 48000);
  double delay = 0, hop_us = 0;
  int hops = 0;
  for (auto _ : state) {
    voice_test::VoiceServer server;
    Peer a(buffer), b(buffer);
    const auto port = static_cast<std::uint16_t>(server.udp_port());
    for (auto [peer, name] : {std::pair{&a, "alice"}, std::pair{&b, "bob"}}) {
      auto r = voice_test::run(
          voice::voice_connect(peer->app, peer->state, {"127.0.0.1", port, "test-key", "test-secret", name, name}));
      auto j = r ? voice_test::run(voice::voice_join(peer->app, peer->state, "lobby", std::nullopt, std::nullopt))
                 : core::Result<void>(core::fail("{}", r.error()));
      if (!j) {
        state.SkipWithError(j.error().c_str());
        return;
      }
    }
    // A cosine, so that the very first sample of the voice is loud.
    a.host->set_source("Mic", [&](std::uint64_t f, std::uint16_t) {
      return f < onset ? 0.0f : 0.5f * static_cast<float>(std::cos(2.0 * M_PI * 300.0 * double(f - onset) / 48000.0));
    });
    auto sa = a.shared();
    std::uint64_t heard = 0;  // speaker samples whose callback has run
    std::optional<std::uint64_t> ear;
    for (int i = 0; i < 2000 && !ear; ++i) {
      const std::uint16_t sent_before = sa->sequence.load();
      const std::size_t q_before = b.queued("alice");
      a.host->advance(step);
      const auto sent = static_cast<std::uint16_t>(sa->sequence.load() - sent_before);
      if (sent) {
        auto t0 = std::chrono::steady_clock::now();
        const std::size_t want = std::min<std::size_t>(q_before + sent * voice::kFrameSamples, voice::kQueueCap);
        while (b.queued("alice") < want) {
          if (std::chrono::steady_clock::now() - t0 > 5s) {
            state.SkipWithError("B never received A's packets");
            return;
          }
          std::this_thread::yield();
        }
        hop_us += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        ++hops;
      }
      b.host->advance(step);
      auto played = b.host->take_played("Speaker");  // one mono buffer
      heard += played.size();
      for (std::size_t k = 0; k < played.size() && !ear; ++k)
        if (std::fabs(played[k]) > 0.01f) ear = heard + k;
    }
    if (!ear) {
      state.SkipWithError("B never played A's voice");
      return;
    }
    delay = static_cast<double>(*ear - onset);
    voice_test::run(voice::voice_disconnect(a.app, a.state));
    voice_test::run(voice::voice_disconnect(b.app, b.state));
  }
  const double frame = voice::kFrameSamples;
  state.counters["delay_ms"] = delay / 48.0;
  state.counters["delay_frames"] = delay / frame;
  state.counters["preroll_frames"] = voice::kPreRoll / frame;
  state.counters["floor_frames"] = (voice::kPreRoll + voice::kFrameSamples) / frame;
  state.counters["hop_us"] = hops ? hop_us / hops : 0.0;
}
BENCHMARK(BM_MouthToEar)->ArgsProduct({{480, 512}, {0, 123, 480, 959}})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
