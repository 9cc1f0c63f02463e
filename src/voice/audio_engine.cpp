/*
 * Runs a voice session's microphone and speaker on a thread of its own. Captured sound is mixed to
 * mono, brought to kRate, cut into fixed frames and sent as mu-law packets. In the other
 * direction, the users' queued samples are summed into one mix, resampled and copied to every
 * output channel. The stream callbacks share flags, levels and queues with the rest of the program
 * through Shared. start_audio waits for the thread's first answer, and the AudioStop it returns
 * ends the engine.
 */
#include "voice/audio_engine.h"

#include <fmt/format.h>
#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

namespace voice {

namespace {

// Sums in double to limit rounding error; an empty block gives 0, because the divisor is then 1.
float rms(const float* s, std::size_t n) {
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(s[i]) * s[i];
  return static_cast<float>(std::sqrt(sum / static_cast<double>(n ? n : 1)));
}

// Converting an out-of-range double to an integer is undefined, so the limits are handled first.
// The negated test also sends NaN to 0.
std::size_t saturate(double v) {
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::size_t>::max())) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(v);
}

}  // namespace

// A channel count of 0 is raised to 1, since process() both steps and divides by it.
CapturePath::CapturePath(std::shared_ptr<Shared> shared, PacketChannel::Sender packets, std::uint16_t channels,
                         std::uint32_t rate)
    : shared_(std::move(shared)),
      packets_(std::move(packets)),
      channels_(std::max<std::uint16_t>(1, channels)),
      rate_(rate) {
  // Reserved up front so that the audio callback seldom has to allocate.
  mono_.reserve(4096);
  pending_.reserve(48000);
  // Source samples per output sample: a device at twice kRate gives 2. RenderPath uses the inverse
  // ratio.
  resampler_.step = static_cast<double>(rate) / kRate;
}

// Averages the interleaved channels, so the stereo input 0.2, 0.4, 0.6, 0.8 becomes 0.3, 0.7.
void CapturePath::process(const float* data, std::size_t count) {
  mono_.clear();
  for (std::size_t i = 0; i < count; i += channels_) {
    const std::size_t group = std::min<std::size_t>(channels_, count - i);
    float sum = 0.0f;
    for (std::size_t c = 0; c < group; ++c) sum += data[i + c];
    mono_.push_back(sum / static_cast<float>(channels_));
  }
  // Set before the mute check in send_frame(), so the level keeps following the microphone while
  // muted.
  shared_->set_mic_level(rms(mono_.data(), mono_.size()));

  if (rate_ == kRate)
    pending_.insert(pending_.end(), mono_.begin(), mono_.end());
  else
    resampler_.process(mono_, pending_);

  // Sends the whole frames and keeps the remainder for the next callback: two and a half frames
  // pending means two sent and half a frame kept. Erasing once after the loop avoids shifting the
  // buffer for each frame.
  std::size_t at = 0;
  for (; pending_.size() - at >= kFrameSamples; at += kFrameSamples) send_frame(pending_.data() + at);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

void CapturePath::send_frame(const float* frame) {
  std::vector<float> samples(frame, frame + kFrameSamples);  // one vector per frame, sent or not
  if (shared_->muted.load(std::memory_order_relaxed)) return;
  if (rms(samples.data(), kFrameSamples) < kGate) return;
  // A number is taken only for frames that are really sent, so muted or quiet stretches leave no
  // gap in the sequence. It wraps from 65535 to 0.
  const std::uint16_t seq = shared_->sequence.fetch_add(1, std::memory_order_relaxed);
  Bytes packet(kAudioPacketSize);
  packet[0] = static_cast<std::uint8_t>(VoicePacketType::Audio);
  // High byte first: 0x1234 is written as 0x12, 0x34. The samples follow from byte 3, one byte
  // each, so kAudioPacketSize must be at least kFrameSamples + 3.
  packet[1] = static_cast<std::uint8_t>(seq >> 8);
  packet[2] = static_cast<std::uint8_t>(seq & 0xFF);
  for (std::size_t i = 0; i < kFrameSamples; ++i) packet[3 + i] = mulaw_encode(samples[i]);
  packets_.send(std::move(packet));
}

RenderPath::RenderPath(std::shared_ptr<Shared> shared, std::uint16_t channels, std::uint32_t rate)
    : shared_(std::move(shared)), channels_(std::max<std::uint16_t>(1, channels)), rate_(rate) {
  mix_.reserve(8192);
  out_.reserve(8192);
  resampler_.step = static_cast<double>(kRate) / rate;
}

void RenderPath::process(float* data, std::size_t count) {
  const std::size_t n = count / channels_;
  // The number of kRate samples to mix for n device frames, rounded up, plus two. With a device at
  // twice kRate, 480 frames give 242.
  const std::size_t k = saturate(std::ceil(static_cast<double>(n) * kRate / rate_)) + 2;
  mix_.assign(k, 0.0f);

  // While deafened, the queues are left untouched here and the mix stays silent.
  if (!shared_->deafened.load(std::memory_order_relaxed)) {
    // Held for the whole mix inside the audio callback, so other holders of users_mu should be
    // brief or the output stalls.
    std::lock_guard lk(shared_->users_mu);
    for (auto& [id, user] : shared_->users) {
      // A user becomes audible only once kPreRoll samples are queued, which absorbs uneven
      // arrival. Running dry below sends them back to waiting for a full pre-roll.
      if (!user.playing) {
        if (user.queue.size() < kPreRoll) continue;
        user.playing = true;
      }
      for (std::size_t i = 0; i < k; ++i) {
        if (user.queue.empty()) {
          user.playing = false;
          break;
        }
        mix_[i] += user.queue.pop_front() * user.volume;
      }
    }
  }

  out_.clear();
  if (rate_ == kRate)
    out_.insert(out_.end(), mix_.begin(), mix_.begin() + static_cast<std::ptrdiff_t>(std::min(k, n)));
  else
    resampler_.process(mix_, out_);

  for (std::size_t f = 0, i = 0; i < count; ++f, i += channels_) {
    // The mix is a plain sum, so it is limited here: 0.8 and 0.7 add up to 1.5 and play as 1.0.
    // Frames the resampler did not fill become silence.
    const float v = f < out_.size() ? std::clamp(out_[f], -1.0f, 1.0f) : 0.0f;
    const std::size_t group = std::min<std::size_t>(channels_, count - i);
    for (std::size_t c = 0; c < group; ++c) data[i + c] = v;
  }
}

void AudioStop::stop() {
  if (!c_) return;
  {
    std::lock_guard lk(c_->mu);
    // Set under the mutex so that the engine cannot miss the wake-up between testing the flag and
    // going to sleep.
    c_->stop = true;
  }
  c_->cv.notify_all();
}

// Returns false if the time runs out first. A handle without a core counts as ended.
bool AudioStop::wait_ended(std::chrono::milliseconds timeout) {
  if (!c_) return true;
  std::unique_lock lk(c_->mu);
  return c_->cv.wait_for(lk, timeout, [&] { return c_->ended; });
}

namespace {

// One value from the engine thread to its starter: empty text for success.
struct StartResult {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> value;
  // Lets the starter stop waiting before its timeout when the thread ends without leaving a value.
  bool thread_ended = false;

  void set(std::string v) {
    {
      std::lock_guard lk(mu);
      value = std::move(v);
    }
    cv.notify_all();
  }
};

using platform::audio::Device;

// A named device that is gone, or that does not support the wanted direction, gives the fallback
// instead of an error. If several share the name, the first one listed wins.
std::shared_ptr<Device> choose(const std::vector<std::shared_ptr<Device>>& all, bool input,
                               const std::optional<std::string>& name, std::shared_ptr<Device> fallback) {
  if (name)
    for (auto& d : all) {
      if (!(input ? d->supports_input() : d->supports_output())) continue;
      auto n = d->name();
      if (n && *n == *name) return d;
    }
  return fallback;
}

void log_stream_error(const char* which, const std::string& message) {
  std::fputs(fmt::format("voice {} err: {}\n", which, message).c_str(), stderr);
}

struct EngineArgs {
  std::shared_ptr<Shared> shared;
  PacketChannel::Sender packets;
  std::optional<std::string> input, output;
  std::shared_ptr<platform::audio::Host> host;
  std::shared_ptr<AudioStop::Core> stop;
  std::shared_ptr<StartResult> result;
};

// Runs the engine until told to stop; on failure returns its text once every
// stream and the packet sender are gone.
std::string run_engine(EngineArgs a) {
  auto& host = *a.host;
  auto listed = host.devices();
  // A failed listing counts as an empty one, so the default devices are still tried.
  std::vector<std::shared_ptr<Device>> all = listed ? std::move(*listed) : std::vector<std::shared_ptr<Device>>{};
  auto in_dev = choose(all, true, a.input, host.default_input_device());
  auto out_dev = choose(all, false, a.output, host.default_output_device());
  if (!in_dev || !out_dev) return "Ses cihazı bulunamadı";

  auto in_cfg = in_dev->default_input_config();
  if (!in_cfg) return fmt::format("Mikrofon yapılandırması: {}", in_cfg.error());
  auto capture = std::make_shared<CapturePath>(a.shared, std::move(a.packets), in_cfg->channels, in_cfg->sample_rate);
  auto input = in_dev->build_input_stream(
      *in_cfg, [capture](const float* d, std::size_t n) { capture->process(d, n); },
      [](const std::string& e) { log_stream_error("input", e); });
  capture.reset();  // the stream owns it now: closing the stream closes the packet channel
  if (!input) return fmt::format("Mikrofon açılamadı: {}", input.error());

  auto out_cfg = out_dev->default_output_config();
  if (!out_cfg) return fmt::format("Hoparlör yapılandırması: {}", out_cfg.error());
  auto render = std::make_shared<RenderPath>(a.shared, out_cfg->channels, out_cfg->sample_rate);
  auto output = out_dev->build_output_stream(
      *out_cfg, [render](float* d, std::size_t n) { render->process(d, n); },
      [](const std::string& e) { log_stream_error("output", e); });
  if (!output) return fmt::format("Hoparlör açılamadı: {}", output.error());

  if (auto r = (*input)->play(); !r) return fmt::format("Mikrofon başlatılamadı: {}", r.error());
  if (auto r = (*output)->play(); !r) return fmt::format("Hoparlör başlatılamadı: {}", r.error());
  // Releases the starter, and only once both streams are playing; every earlier return carries an
  // error text instead.
  a.result->set("");

  {
    std::unique_lock lk(a.stop->mu);
    a.stop->cv.wait(lk, [&] { return a.stop->stop; });
  }
  // The input stream goes last: it holds the packet sender, so a closed
  // packet channel means every stream is closed.
  output->reset();
  input->reset();
  return "";
}

}  // namespace

core::Result<AudioStop> start_audio(std::shared_ptr<Shared> shared, PacketChannel::Sender packets,
                                    std::optional<std::string> input, std::optional<std::string> output,
                                    std::shared_ptr<platform::audio::Host> host, std::chrono::milliseconds timeout) {
  auto stop = std::make_shared<AudioStop::Core>();
  auto result = std::make_shared<StartResult>();
  AudioStop sender(stop);  // dropped on every failure below, so a late thread ends at once
  try {
    std::thread t(
        [](EngineArgs a) {
          pthread_setname_np(pthread_self(), "voice-audio");
          // Both are copied out before `a` is moved into run_engine, as they are needed after it
          // returns.
          auto stop = a.stop;
          auto result = a.result;
          try {
            std::string failure = run_engine(std::move(a));
            if (!failure.empty()) result->set(std::move(failure));
          } catch (...) {
            // Ends without a result: the starter reports that the device did not answer.
          }
          {
            std::lock_guard lk(result->mu);
            result->thread_ended = true;
          }
          result->cv.notify_all();
          {
            std::lock_guard lk(stop->mu);
            // Set last, after run_engine has returned and its streams are gone; wait_ended()
            // relies on this order.
            stop->ended = true;
          }
          stop->cv.notify_all();
        },
        EngineArgs{std::move(shared), std::move(packets), std::move(input), std::move(output), std::move(host), stop,
                   result});
    // Detached so that a device call that hangs cannot hold the starter beyond its timeout. The
    // thread's shared pointers keep what it uses alive.
    t.detach();
  } catch (const std::system_error& e) {
    return core::fail("{}", e.code().message());
  }

  std::unique_lock lk(result->mu);
  result->cv.wait_for(lk, timeout, [&] { return result->value.has_value() || result->thread_ended; });
  // No value means either that the time ran out or that the thread ended by an exception; both get
  // this answer.
  if (!result->value) return core::fail("Ses cihazı yanıt vermedi");
  if (!result->value->empty()) return core::fail(*result->value);
  return sender;
}

}  // namespace voice
