/*
 * Simulates audio devices against a virtual clock instead of real hardware. A FakeDevice builds a
 * StreamCore, which the host tracks weakly and the returned FakeStream owns; play() marks it as
 * running. advance() then moves the clock and calls the callbacks of the buffers that came due:
 * input is filled from fed samples or a source, output goes to the recording and the sink. Locks
 * are taken in the order advance_mu_, a stream's run_mu, then mu_, and mu_ is never held while
 * run_mu is taken. from_config() builds the same host from JSON and lets a thread drive the clock.
 */
#include "platform/audio_fake.h"

#include <cmath>
#include <fstream>

#include "core/json.h"

namespace platform::audio {

// One device's state, shared by every FakeDevice handle and stream made for it. The setup is not
// changed once add_device() has published it, which is why it is read without the mutex.
struct FakeHost::DeviceState {
  DeviceSetup setup;
  // Under the host's mutex:
  std::deque<float> mic;
  std::function<float(std::uint64_t, std::uint16_t)> source;
  std::function<void(const float*, std::size_t)> sink;
  std::vector<float> played;
};

// The part of a stream that advance() works on. advance() may hold it briefly after its FakeStream
// is gone, so closed, not the object's existence, tells whether the stream still counts.
struct FakeHost::StreamCore {
  std::shared_ptr<DeviceState> dev;
  bool input = false;
  StreamConfig config;
  InputCallback on_input;
  OutputCallback on_output;
  ErrorCallback on_error;
  std::mutex run_mu;  // held while a callback runs and while the stream closes
  // Atomic because the stream counters read both flags under the host's mutex, without run_mu.
  std::atomic<bool> playing{false};
  std::atomic<bool> closed{false};
  // Clock reading at play(); together with the frames delivered since then it determines which
  // buffers are due.
  std::int64_t start_ns = 0;
  std::uint64_t frames_done = 0;
  std::vector<float> buf;
};

class FakeStream : public Stream {
 public:
  FakeStream(std::shared_ptr<FakeHost> host, std::shared_ptr<FakeHost::StreamCore> core)
      : host_(std::move(host)), core_(std::move(core)) {}
  ~FakeStream() override {
    // Waits for a running callback to return. A callback must therefore not destroy its own stream
    // or call play() on it, since this mutex is not recursive. The lock is released before core_
    // is dropped.
    std::lock_guard lk(core_->run_mu);
    core_->closed = true;
    core_->playing = false;
    // Closing a stream releases its callbacks and what they own.
    core_->on_input = nullptr;
    core_->on_output = nullptr;
    core_->on_error = nullptr;
  }
  // Starts counting at the current clock, so time that passed before play() produces no buffers.
  // Calling it again restarts the frame count at zero. A scripted play_error leaves the stream's
  // state as it was.
  core::Result<void> play() override {
    std::lock_guard lk(core_->run_mu);
    if (!core_->dev->setup.play_error.empty()) return core::fail(core_->dev->setup.play_error);
    {
      std::lock_guard hk(host_->mu_);
      core_->start_ns = host_->now_ns_;
    }
    core_->frames_done = 0;
    core_->playing = true;
    return {};
  }

 private:
  std::shared_ptr<FakeHost> host_;
  std::shared_ptr<FakeHost::StreamCore> core_;
};

// A light handle on a shared DeviceState. It holds the host strongly, as streams do, so the host
// and its pacing thread last until the last handle is gone.
class FakeDevice : public Device {
 public:
  FakeDevice(std::shared_ptr<FakeHost> host, std::shared_ptr<FakeHost::DeviceState> st)
      : host_(std::move(host)), st_(std::move(st)) {}

  core::Result<std::string> name() const override {
    if (!st_->setup.name) return core::fail("the device has no name");
    return *st_->setup.name;
  }
  bool supports_input() const override { return st_->setup.input; }
  bool supports_output() const override { return st_->setup.output; }
  core::Result<StreamConfig> default_input_config() const override { return config(st_->setup.input); }
  core::Result<StreamConfig> default_output_config() const override { return config(st_->setup.output); }

  core::Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig& c, InputCallback data,
                                                           ErrorCallback error) override {
    if (!st_->setup.input) return core::fail("the device does not capture");
    auto core = make_core(c, std::move(error));
    core->input = true;
    core->on_input = std::move(data);
    return open(std::move(core));
  }
  core::Result<std::unique_ptr<Stream>> build_output_stream(const StreamConfig& c, OutputCallback data,
                                                            ErrorCallback error) override {
    if (!st_->setup.output) return core::fail("the device does not play");
    auto core = make_core(c, std::move(error));
    core->on_output = std::move(data);
    return open(std::move(core));
  }

 private:
  // A scripted config_error takes precedence over the check of the direction.
  core::Result<StreamConfig> config(bool supported) const {
    if (!st_->setup.config_error.empty()) return core::fail(st_->setup.config_error);
    if (!supported) return core::fail("the device does not support that direction");
    return st_->setup.config;
  }
  std::shared_ptr<FakeHost::StreamCore> make_core(const StreamConfig& c, ErrorCallback error) {
    auto core = std::make_shared<FakeHost::StreamCore>();
    core->dev = st_;
    core->config = c;
    core->on_error = std::move(error);
    return core;
  }
  // Expects the callbacks to be set already, because the core is visible to advance() once it is
  // in the list. A scripted build_error returns before that, so a failed build leaves no entry
  // behind.
  core::Result<std::unique_ptr<Stream>> open(std::shared_ptr<FakeHost::StreamCore> core) {
    if (!st_->setup.build_error.empty()) return core::fail(st_->setup.build_error);
    {
      std::lock_guard lk(host_->mu_);
      host_->streams_.push_back(core);
    }
    return std::unique_ptr<Stream>(std::make_unique<FakeStream>(host_, std::move(core)));
  }

  std::shared_ptr<FakeHost> host_;
  std::shared_ptr<FakeHost::DeviceState> st_;
};

// The pacing thread uses this object, so it must be joined before the members go. It sees the flag
// after its current sleep and advance, so the wait is usually about one period.
FakeHost::~FakeHost() {
  stop_pacer_ = true;
  if (pacer_.joinable()) pacer_.join();
}

void FakeHost::add_device(DeviceSetup setup) {
  auto st = std::make_shared<DeviceState>();
  st->setup = std::move(setup);
  std::lock_guard lk(mu_);
  devices_.push_back(std::move(st));
}

void FakeHost::fail_listing(bool fail) {
  std::lock_guard lk(mu_);
  fail_listing_ = fail;
}

void FakeHost::hang(bool hang) {
  {
    std::lock_guard lk(mu_);
    hang_ = hang;
  }
  // Wakes listings blocked in devices(); they check the flag again, so setting it to true wakes
  // them without letting them through.
  hang_cv_.notify_all();
}

namespace {
// The caller must hold mu_. Nameless devices never match, and of equal names the first added wins.
// The pointer stays good because devices are never removed.
FakeHost::DeviceState* find(std::vector<std::shared_ptr<FakeHost::DeviceState>>& devs, const std::string& name) {
  for (auto& d : devs)
    if (d->setup.name && *d->setup.name == name) return d.get();
  return nullptr;
}
}  // namespace

// Samples queue behind those not yet consumed; an unknown device name is ignored.
void FakeHost::feed(const std::string& device, const std::vector<float>& interleaved) {
  std::lock_guard lk(mu_);
  if (auto* d = find(devices_, device)) d->mic.insert(d->mic.end(), interleaved.begin(), interleaved.end());
}

void FakeHost::set_source(const std::string& device, std::function<float(std::uint64_t, std::uint16_t)> source) {
  std::lock_guard lk(mu_);
  if (auto* d = find(devices_, device)) d->source = std::move(source);
}

void FakeHost::set_sink(const std::string& device, std::function<void(const float*, std::size_t)> sink) {
  std::lock_guard lk(mu_);
  if (auto* d = find(devices_, device)) d->sink = std::move(sink);
}

// Chooses per sample, so one buffer can begin with fed samples and end with the source. The source
// gets the position in the stream: with 2 channels and first_frame 480, index 3 is frame 481,
// channel 1. It runs under mu_, so it must not call host methods that lock it. Streams on one
// device draw from the same queue.
void FakeHost::fill_input(DeviceState& dev, float* out, std::size_t count, std::uint64_t first_frame) {
  std::lock_guard lk(mu_);
  const std::uint16_t ch = std::max<std::uint16_t>(1, dev.setup.config.channels);
  for (std::size_t i = 0; i < count; ++i) {
    if (!dev.mic.empty()) {
      out[i] = dev.mic.front();
      dev.mic.pop_front();
    } else if (dev.source) {
      out[i] = dev.source(first_frame + i / ch, static_cast<std::uint16_t>(i % ch));
    } else {
      out[i] = 0.0f;
    }
  }
}

void FakeHost::advance(std::chrono::nanoseconds d) {
  std::lock_guard adv(advance_mu_);
  std::vector<std::shared_ptr<StreamCore>> live;
  std::int64_t now = 0;
  {
    // Takes strong references to the live streams and drops expired ones, then releases mu_, since
    // the callbacks need run_mu first.
    std::lock_guard lk(mu_);
    now_ns_ += d.count();
    now = now_ns_;
    std::vector<std::weak_ptr<StreamCore>> keep;
    for (auto& w : streams_)
      if (auto s = w.lock()) {
        live.push_back(s);
        keep.push_back(w);
      }
    streams_.swap(keep);
  }
  for (auto& s : live) {
    std::lock_guard run(s->run_mu);
    // The stream may have closed after the list was taken, and its callbacks are then null.
    if (s->closed || !s->playing) continue;
    const auto rate = static_cast<std::int64_t>(s->config.sample_rate);
    const std::size_t frames = s->dev->setup.buffer_frames;
    const std::size_t count = frames * std::max<std::uint16_t>(1, s->config.channels);
    // Counted from play() and not per step, so rounding does not add up. At 48000 Hz, 25 ms after
    // play() makes 1200 frames due; with 480-frame buffers two callbacks run, and the remaining
    // 240 frames wait for a later advance. The clock changes only under advance_mu_, so with
    // non-negative steps the difference cannot be negative.
    const auto due = static_cast<std::uint64_t>((now - s->start_ns) * rate / 1'000'000'000);
    while (s->frames_done + frames <= due) {
      s->buf.assign(count, 0.0f);
      if (s->input) {
        fill_input(*s->dev, s->buf.data(), count, s->frames_done);
        s->on_input(s->buf.data(), count);
      } else {
        s->on_output(s->buf.data(), count);
        std::function<void(const float*, std::size_t)> sink;
        {
          std::lock_guard lk(mu_);
          if (s->dev->setup.record) s->dev->played.insert(s->dev->played.end(), s->buf.begin(), s->buf.end());
          // Copied so that the sink runs without mu_ and may itself call methods such as played().
          sink = s->dev->sink;
        }
        if (sink) sink(s->buf.data(), count);
      }
      s->frames_done += frames;
    }
  }
}

// Does nothing if a pacing thread already exists.
void FakeHost::run_in_real_time(std::chrono::milliseconds period) {
  if (pacer_.joinable()) return;
  pacer_ = std::thread([this, period] {
    auto next = std::chrono::steady_clock::now();
    while (!stop_pacer_) {
      // Deadlines build on the previous deadline, not on the wake-up time, so after a late wake-up
      // the next sleeps are shorter and the clock catches up.
      next += period;
      std::this_thread::sleep_until(next);
      advance(period);
    }
  });
}

std::vector<float> FakeHost::played(const std::string& device) {
  std::lock_guard lk(mu_);
  auto* d = find(devices_, device);
  return d ? d->played : std::vector<float>{};
}

// Swapping empties the recording, so the next call returns only samples played since this one.
std::vector<float> FakeHost::take_played(const std::string& device) {
  std::lock_guard lk(mu_);
  auto* d = find(devices_, device);
  if (!d) return {};
  std::vector<float> out;
  out.swap(d->played);
  return out;
}

// Collects the streams under mu_ but reports under each run_mu alone, which keeps the lock order
// and stops the error callback from overlapping a data callback. Streams not yet started are told
// too.
void FakeHost::fail_streams(const std::string& device, const std::string& message) {
  std::vector<std::shared_ptr<StreamCore>> hit;
  {
    std::lock_guard lk(mu_);
    for (auto& w : streams_)
      if (auto s = w.lock(); s && s->dev->setup.name == device) hit.push_back(s);
  }
  for (auto& s : hit) {
    std::lock_guard run(s->run_mu);
    if (!s->closed && s->on_error) s->on_error(message);
  }
}

std::size_t FakeHost::open_streams() {
  std::lock_guard lk(mu_);
  std::size_t n = 0;
  for (auto& w : streams_)
    if (auto s = w.lock(); s && !s->closed) ++n;
  return n;
}

std::size_t FakeHost::playing_streams() {
  std::lock_guard lk(mu_);
  std::size_t n = 0;
  for (auto& w : streams_)
    if (auto s = w.lock(); s && !s->closed && s->playing) ++n;
  return n;
}

core::Result<std::vector<std::shared_ptr<Device>>> FakeHost::devices() {
  std::unique_lock lk(mu_);
  // The wait releases mu_, so the host's other methods keep working while a listing hangs.
  hang_cv_.wait(lk, [&] { return !hang_; });
  if (fail_listing_) return core::fail("device listing failed");
  std::vector<std::shared_ptr<Device>> out;
  for (auto& d : devices_) out.push_back(std::make_shared<FakeDevice>(shared_from_this(), d));
  return out;
}

// Returns a handle to the first device with the given flag, or null. Neither hang() nor
// fail_listing() affects it.
std::shared_ptr<Device> FakeHost::first_device(bool DeviceSetup::*flag) {
  std::lock_guard lk(mu_);
  for (auto& d : devices_)
    if (d->setup.*flag) return std::make_shared<FakeDevice>(shared_from_this(), d);
  return nullptr;
}

std::shared_ptr<Device> FakeHost::default_input_device() { return first_device(&DeviceSetup::default_input); }
std::shared_ptr<Device> FakeHost::default_output_device() { return first_device(&DeviceSetup::default_output); }

core::Result<std::shared_ptr<FakeHost>> FakeHost::from_config(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return core::fail("cannot read {}", file.string());
  auto j = core::Json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return core::fail("{} is not a JSON object", file.string());
  auto host = std::make_shared<FakeHost>();
  // JSON accessors throw when a value has the wrong type; the catch below turns that into a failed
  // result that names the file.
  try {
    for (auto& d : j.value("devices", core::Json::array())) {
      DeviceSetup setup;
      if (d.contains("name") && d["name"].is_string()) setup.name = d["name"].get<std::string>();
      setup.input = d.value("input", false);
      setup.output = d.value("output", false);
      setup.config.channels = d.value<std::uint16_t>("channels", 1);
      setup.config.sample_rate = d.value<std::uint32_t>("rate", 48000);
      setup.buffer_frames = d.value<std::size_t>("buffer", 480);
      // The recording in memory would otherwise grow for as long as the host is paced.
      setup.record = false;
      setup.default_input = setup.name && j.value("default_input", std::string()) == *setup.name;
      setup.default_output = setup.name && j.value("default_output", std::string()) == *setup.name;
      host->add_device(setup);
      // Tone and record are attached by name, so a device without one cannot have them.
      if (!setup.name) continue;
      if (auto t = d.find("tone"); t != d.end()) {
        double hz = t->value("hz", 440.0), amp = t->value("amplitude", 0.3);
        double rate = setup.config.sample_rate;
        // Computed from the frame number, so the wave continues across buffers, with the same
        // value on every channel. At 12000 Hz and a rate of 48000, frames 0 to 3 give about 0,
        // amp, 0 and -amp.
        host->set_source(*setup.name, [hz, amp, rate](std::uint64_t frame, std::uint16_t) {
          return static_cast<float>(amp * std::sin(2 * M_PI * hz * static_cast<double>(frame) / rate));
        });
      }
      if (auto r = d.find("record"); r != d.end() && r->is_string()) {
        // Held by shared_ptr because std::function needs a copyable callable and a file stream is
        // not one. Opened for appending, so earlier content stays.
        auto out = std::make_shared<std::ofstream>(r->get<std::string>(), std::ios::binary | std::ios::app);
        host->set_sink(*setup.name, [out](const float* p, std::size_t n) {
          out->write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n * sizeof(float)));
          out->flush();
        });
      }
    }
    // Started last, so the clock does not move until all devices, tones and sinks are in place.
    host->run_in_real_time(std::chrono::milliseconds(j.value("period_ms", 10)));
  } catch (const std::exception& e) {
    return core::fail("{}: {}", file.string(), e.what());
  }
  return host;
}

}  // namespace platform::audio
