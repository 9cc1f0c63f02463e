// A scripted audio host for tests: devices declared by the test, microphone
// samples fed by it, played samples recorded, and time driven by the test's
// clock (advance) or, for the headless runner, by a real-time pacing thread.
// Callbacks run on the thread that advances the clock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/audio.h"

namespace platform::audio {

class FakeHost : public Host, public std::enable_shared_from_this<FakeHost> {
 public:
  struct DeviceSetup {
    std::optional<std::string> name;  // none: the system gives no readable name
    bool input = false;
    bool output = false;
    StreamConfig config{1, 48000};    // default configuration of both directions
    std::size_t buffer_frames = 480;  // frames per callback
    // Non-empty: that step fails with this text.
    std::string config_error, build_error, play_error;
    bool record = true;          // keep played samples for played()
    bool default_input = false;  // the system's default of that direction
    bool default_output = false;
  };

  FakeHost() = default;
  ~FakeHost() override;

  // Reads a host description (JSON) for the headless runner:
  // {"devices":[{"name","input","output","channels","rate","buffer",
  //   "tone":{"hz","amplitude"},"record":"file of f32 samples"}],
  //  "default_input","default_output","period_ms"} and paces it in real time.
  static core::Result<std::shared_ptr<FakeHost>> from_config(const std::filesystem::path& file);

  void add_device(DeviceSetup setup);
  void fail_listing(bool fail);
  // While set, listing blocks (a hanging audio system).
  void hang(bool hang);

  // Microphone samples (interleaved, at the device's configuration), played
  // in order; silence once they run out, unless a source is set.
  void feed(const std::string& device, const std::vector<float>& interleaved);
  void set_source(const std::string& device, std::function<float(std::uint64_t frame, std::uint16_t channel)> source);
  // Receives every played buffer of that device (besides the recording).
  void set_sink(const std::string& device, std::function<void(const float*, std::size_t)> sink);

  // Advances the clock and runs every playing stream's callbacks for the
  // buffers that became due.
  void advance(std::chrono::nanoseconds d);
  // Paces advance() in real time on a thread of its own until destruction.
  void run_in_real_time(std::chrono::milliseconds period);

  std::vector<float> played(const std::string& device);
  std::vector<float> take_played(const std::string& device);
  // Reports a failure to every stream of that device.
  void fail_streams(const std::string& device, const std::string& message);
  std::size_t open_streams();     // built and not yet destroyed
  std::size_t playing_streams();  // of those, started

  core::Result<std::vector<std::shared_ptr<Device>>> devices() override;
  std::shared_ptr<Device> default_input_device() override;
  std::shared_ptr<Device> default_output_device() override;

  struct DeviceState;
  struct StreamCore;

 private:
  friend class FakeDevice;
  friend class FakeStream;
  void fill_input(DeviceState& dev, float* out, std::size_t count, std::uint64_t first_frame);
  std::shared_ptr<Device> first_device(bool DeviceSetup::*flag);

  std::mutex mu_;
  std::condition_variable hang_cv_;
  bool hang_ = false;
  bool fail_listing_ = false;
  std::vector<std::shared_ptr<DeviceState>> devices_;
  std::vector<std::weak_ptr<StreamCore>> streams_;
  std::int64_t now_ns_ = 0;

  std::mutex advance_mu_;  // one advance at a time
  std::atomic<bool> stop_pacer_{false};
  std::thread pacer_;
};

}  // namespace platform::audio
