// Audio capture and playback of 32-bit float samples, with device listing.
// One interface, backends behind it in their own files: PulseAudio (also
// PipeWire's pulse server) for real machines, a scripted fake for tests.
//
// Threading: a host and its devices may be used from any thread. Stream
// callbacks run on the backend's own audio thread, one at a time per stream;
// destroying a stream stops it and waits for a running callback to return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace platform::audio {

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
};

// Interleaved samples: `count` floats, `count / channels` frames (the last
// group may be short).
using InputCallback = std::function<void(const float* data, std::size_t count)>;
using OutputCallback = std::function<void(float* data, std::size_t count)>;
// A running stream's failure (device gone, server lost); the stream is not
// restarted.
using ErrorCallback = std::function<void(const std::string& message)>;

class Stream {
 public:
  virtual ~Stream() = default;  // stops and closes
  virtual core::Result<void> play() = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  // Fails when the system gives the device no readable name.
  virtual core::Result<std::string> name() const = 0;
  virtual bool supports_input() const = 0;
  virtual bool supports_output() const = 0;
  virtual core::Result<StreamConfig> default_input_config() const = 0;
  virtual core::Result<StreamConfig> default_output_config() const = 0;
  // Streams use the device's default buffer size. Built streams are paused
  // until play().
  virtual core::Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig& config, InputCallback data,
                                                                   ErrorCallback error) = 0;
  virtual core::Result<std::unique_ptr<Stream>> build_output_stream(const StreamConfig& config, OutputCallback data,
                                                                    ErrorCallback error) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // Every device, in the system's order.
  virtual core::Result<std::vector<std::shared_ptr<Device>>> devices() = 0;
  // Null when the system has none.
  virtual std::shared_ptr<Device> default_input_device() = 0;
  virtual std::shared_ptr<Device> default_output_device() = 0;
};

// The process's host: the PulseAudio backend unless replaced.
std::shared_ptr<Host> default_host();
// Replaces the process's host (the headless runner's fake audio, tests);
// null restores the PulseAudio backend.
void set_default_host(std::shared_ptr<Host> host);

// The PulseAudio backend. Connects to the server that libpulse finds
// (PULSE_SERVER, else the user's runtime dir) and never spawns one: without a
// server every listing is empty.
std::shared_ptr<Host> pulse_host();

}  // namespace platform::audio
