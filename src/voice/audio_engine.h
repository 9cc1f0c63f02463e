// The audio engine of a voice session: a thread named "voice-audio" holds a
// microphone and a speaker stream open until told to stop. The capture path
// turns microphone audio into 20 ms µ-law packets at 48 kHz for the packet
// forwarder; the render path mixes the users' playback queues to the speaker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/audio.h"
#include "voice/codec.h"
#include "voice/packet_channel.h"
#include "voice/shared.h"

namespace voice {

constexpr std::uint32_t kRate = 48000;
constexpr float kGate = 0.008f;         // a frame below this RMS is not sent
constexpr std::size_t kPreRoll = 2880;  // 60 ms a queue must hold before playing
constexpr auto kStartTimeout = std::chrono::seconds(5);

// Microphone buffers to packets. Runs on the input callback thread; takes no lock.
class CapturePath {
 public:
  CapturePath(std::shared_ptr<Shared> shared, PacketChannel::Sender packets, std::uint16_t channels,
              std::uint32_t rate);
  void process(const float* data, std::size_t count);

 private:
  void send_frame(const float* frame);

  std::shared_ptr<Shared> shared_;
  PacketChannel::Sender packets_;
  std::uint16_t channels_;
  std::uint32_t rate_;
  std::vector<float> mono_;
  std::vector<float> pending_;
  Resampler resampler_;
};

// The users' queues to speaker buffers. Runs on the output callback thread;
// takes the map of users once per pass.
class RenderPath {
 public:
  RenderPath(std::shared_ptr<Shared> shared, std::uint16_t channels, std::uint32_t rate);
  void process(float* data, std::size_t count);

 private:
  std::shared_ptr<Shared> shared_;
  std::uint16_t channels_;
  std::uint32_t rate_;
  std::vector<float> mix_;
  std::vector<float> out_;
  Resampler resampler_;
};

// The sending side of the engine's stop channel: a stop message, or dropping
// it, makes the engine thread close its streams and end.
class AudioStop {
 public:
  struct Core {
    std::mutex mu;
    std::condition_variable cv;
    bool stop = false;
    bool ended = false;
  };
  explicit AudioStop(std::shared_ptr<Core> c) : c_(std::move(c)) {}
  AudioStop(AudioStop&&) noexcept = default;
  AudioStop& operator=(AudioStop&& o) noexcept {
    if (this != &o) {
      stop();
      c_ = std::move(o.c_);
    }
    return *this;
  }
  ~AudioStop() { stop(); }

  void stop();
  // Waits until the engine thread has closed its streams.
  bool wait_ended(std::chrono::milliseconds timeout);

 private:
  std::shared_ptr<Core> c_;
};

// Starts the engine on the named devices (none: the system default; a name
// that matches no device falls back to the default). Blocks for at most
// `timeout`. On failure nothing is left running once `packets` is dropped.
core::Result<AudioStop> start_audio(std::shared_ptr<Shared> shared, PacketChannel::Sender packets,
                                    std::optional<std::string> input, std::optional<std::string> output,
                                    std::shared_ptr<platform::audio::Host> host,
                                    std::chrono::milliseconds timeout = kStartTimeout);

}  // namespace voice
