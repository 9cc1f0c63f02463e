// The PulseAudio backend: sources are input devices, sinks output devices
// (monitor sources included, so a sink's output can be captured). One context
// on a threaded main loop per connection; stream callbacks run on its thread.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/audio.h"

namespace platform::audio {

namespace {

// Times here are in microseconds, the unit of pa_usec_t. The stream values are turned into bytes
// for the chosen sample format in connect.
constexpr pa_usec_t kConnectTimeout = 3 * PA_USEC_PER_SEC;
constexpr pa_usec_t kCaptureFragment = 10 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kPlaybackTarget = 40 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kPlaybackRequest = 10 * PA_USEC_PER_MSEC;

// One connection to the server. Every call into libpulse holds the main loop's
// lock (Lock below); callbacks run with it held.
class Conn {
 public:
  // Must not be held when the last reference to the Conn goes away, because stopping the loop
  // joins its thread, which itself needs this lock to finish.
  class Lock {
   public:
    explicit Lock(pa_threaded_mainloop* ml) : ml_(ml) { pa_threaded_mainloop_lock(ml_); }
    ~Lock() { pa_threaded_mainloop_unlock(ml_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* ml_;
  };

  // Connects and blocks until the context is ready, has failed or has used up the time-out. On
  // each failure return after the lock is taken, lk is destroyed before c, so ~Conn stops the loop
  // with the lock released.
  static core::Result<std::shared_ptr<Conn>> open() {
    auto c = std::shared_ptr<Conn>(new Conn());
    if (!c->ml_ || !c->ctx_) return core::fail("PulseAudio unavailable");
    // These first calls need no lock, since the loop's thread does not exist until
    // pa_threaded_mainloop_start. The raw pointer is enough for the callback because ~Conn
    // detaches it.
    pa_context_set_state_callback(c->ctx_, &Conn::on_state, c.get());
    // With NOAUTOSPAWN a missing server is reported as a failure instead of being started by the
    // client library.
    if (pa_context_connect(c->ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return core::fail("{}", pa_strerror(pa_context_errno(c->ctx_)));
    if (pa_threaded_mainloop_start(c->ml_) < 0) return core::fail("PulseAudio main loop did not start");
    c->started_ = true;
    Lock lk(c->ml_);
    bool timed_out = false;
    std::pair<Conn*, bool*> timer_arg{c.get(), &timed_out};
    // A silent server causes no state change, so nothing else would wake the wait below. The timer
    // fires on the loop's thread, sets the flag and signals.
    pa_time_event* timer = pa_context_rttime_new(
        c->ctx_, pa_rtclock_now() + kConnectTimeout,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* u) {
          auto* p = static_cast<std::pair<Conn*, bool*>*>(u);
          *p->second = true;
          pa_threaded_mainloop_signal(p->first->ml_, 0);
        },
        &timer_arg);
    // The timer points at timer_arg and timed_out on this stack frame, so every way out of the
    // loop frees it first, while the lock is still held.
    auto free_timer = [&] {
      if (timer) pa_threaded_mainloop_get_api(c->ml_)->time_free(timer);
    };
    // A wake-up does not say what happened, so the state is read again each time round. It is
    // tested before the flag: a context that became ready just as the timer fired counts as
    // connected.
    for (;;) {
      pa_context_state_t st = pa_context_get_state(c->ctx_);
      if (st == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(st)) {
        free_timer();
        return core::fail("{}", pa_strerror(pa_context_errno(c->ctx_)));
      }
      if (timed_out) {
        free_timer();
        return core::fail(core::Code::timeout, "PulseAudio server did not answer");
      }
      // Waiting releases the lock, which lets the callbacks run, and takes it again before
      // returning.
      pa_threaded_mainloop_wait(c->ml_);
    }
    free_timer();
    return c;
  }

  // The order matters: the loop's thread is stopped first, so no callback can run during the rest
  // and no lock is needed. The state callback is removed before disconnecting, since the
  // disconnect changes the state and would call on_state on a half-destroyed object. The loop is
  // freed last because the context uses its API.
  ~Conn() {
    if (started_) pa_threaded_mainloop_stop(ml_);
    if (ctx_) {
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (ml_) pa_threaded_mainloop_free(ml_);
  }

  // Takes the lock itself, unlike last_error and wait, which expect the caller to hold it.
  bool alive() {
    Lock lk(ml_);
    return pa_context_get_state(ctx_) == PA_CONTEXT_READY;
  }

  pa_threaded_mainloop* ml() const { return ml_; }
  pa_context* ctx() const { return ctx_; }
  std::string last_error() const { return pa_strerror(pa_context_errno(ctx_)); }

  // Waits (lock held) until the operation is done or cancelled.
  void wait(pa_operation* op) {
    // libpulse gives a null operation when it could not issue the request. The callback then never
    // runs, so callers see only that their result was left unfilled.
    if (!op) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(ml_);
    pa_operation_unref(op);
  }

 private:
  // Either pointer may stay null here; open checks both before using them, and the destructor
  // copes with each being null.
  Conn() {
    ml_ = pa_threaded_mainloop_new();
    if (ml_) ctx_ = pa_context_new(pa_threaded_mainloop_get_api(ml_), "quorin voice");
  }
  static void on_state(pa_context*, void* u) { pa_threaded_mainloop_signal(static_cast<Conn*>(u)->ml_, 0); }

  pa_threaded_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;
  bool started_ = false;
};

struct DeviceInfo {
  std::string id;           // the server's name of the sink or source
  std::string description;  // what the user sees
  bool source = false;
  StreamConfig config;
};

// A template because pa_source_info and pa_sink_info are unrelated types that share these field
// names. The strings are copied, as the server's record is valid only during the callback; a null
// one becomes empty.
template <class Info>
DeviceInfo info_of(const Info* i, bool source) {
  DeviceInfo d;
  d.id = i->name ? i->name : "";
  d.description = i->description ? i->description : "";
  d.source = source;
  d.config = {i->sample_spec.channels, i->sample_spec.rate};
  return d;
}

struct ListArg {
  Conn* conn;
  std::vector<DeviceInfo>* out;
};

// Called once per source and then once more with eol set and no record: positive at the end of the
// list, negative on an error. Both wake the waiter, so a failed query looks like a list that
// stopped early.
void on_source(pa_context*, const pa_source_info* i, int eol, void* u) {
  auto* a = static_cast<ListArg*>(u);
  if (eol) return pa_threaded_mainloop_signal(a->conn->ml(), 0);
  a->out->push_back(info_of(i, true));
}

void on_sink(pa_context*, const pa_sink_info* i, int eol, void* u) {
  auto* a = static_cast<ListArg*>(u);
  if (eol) return pa_threaded_mainloop_signal(a->conn->ml(), 0);
  a->out->push_back(info_of(i, false));
}

class PulseStream : public Stream {
 public:
  PulseStream(std::shared_ptr<Conn> conn, InputCallback in, OutputCallback out, ErrorCallback err)
      : conn_(std::move(conn)), in_(std::move(in)), out_(std::move(out)), err_(std::move(err)) {}

  // Callbacks carry a raw pointer to this object, so they are removed under the lock before the
  // disconnect. The lock is released at the end of the body, before conn_ is destroyed, which
  // matters when this stream holds the last reference to the connection.
  ~PulseStream() override {
    if (!s_) return;
    Conn::Lock lk(conn_->ml());
    pa_stream_set_state_callback(s_, nullptr, nullptr);
    pa_stream_set_read_callback(s_, nullptr, nullptr);
    pa_stream_set_write_callback(s_, nullptr, nullptr);
    pa_stream_disconnect(s_);
    pa_stream_unref(s_);
  }

  // Creates the stream and waits until the server has accepted it, still paused; play starts it. A
  // failure may leave s_ set, and the destructor then cleans it up, so an object whose connect
  // failed can only be thrown away.
  core::Result<void> connect(const DeviceInfo& dev, const StreamConfig& cfg) {
    Conn::Lock lk(conn_->ml());
    pa_sample_spec ss{PA_SAMPLE_FLOAT32NE, cfg.sample_rate, static_cast<std::uint8_t>(cfg.channels)};
    if (!pa_sample_spec_valid(&ss)) return core::fail("{}", pa_strerror(PA_ERR_INVALID));
    pa_channel_map map;
    // The extending variant fills channels beyond a standard layout with auxiliary positions, so
    // unusual channel counts still get a valid map.
    pa_channel_map_init_extend(&map, ss.channels, PA_CHANNEL_MAP_DEFAULT);
    s_ = pa_stream_new(conn_->ctx(), dev.source ? "voice input" : "voice output", &ss, &map);
    if (!s_) return core::fail("{}", conn_->last_error());
    pa_stream_set_state_callback(s_, &PulseStream::on_state, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: the server's choice
    // Corked means that no audio runs before play. ADJUST_LATENCY asks the server to fit the
    // device's own latency to the sizes below, instead of only sizing the stream's buffer.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    int rc;
    if (dev.source) {
      // For 48000 Hz stereo a frame is 2 * 4 = 8 bytes, so 10 ms is 480 frames or 3840 bytes per
      // fragment.
      attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kCaptureFragment, &ss));
      pa_stream_set_read_callback(s_, &PulseStream::on_read, this);
      rc = pa_stream_connect_record(s_, dev.id.c_str(), &attr, flags);
    } else {
      // With the same format the 40 ms target is 15360 bytes, refilled in requests of at least
      // 3840.
      attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kPlaybackTarget, &ss));
      attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kPlaybackRequest, &ss));
      pa_stream_set_write_callback(s_, &PulseStream::on_write, this);
      rc = pa_stream_connect_playback(s_, dev.id.c_str(), &attr, flags, nullptr, nullptr);
    }
    if (rc < 0) return core::fail("{}", conn_->last_error());
    for (;;) {
      pa_stream_state_t st = pa_stream_get_state(s_);
      if (st == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(st)) return core::fail("{}", conn_->last_error());
      pa_threaded_mainloop_wait(conn_->ml());
    }
    // From here on a failure goes to the error callback; until now it was returned by this method.
    // The lock is still held, so on_state cannot see a value in between.
    ready_ = true;
    return {};
  }

  core::Result<void> play() override {
    Conn::Lock lk(conn_->ml());
    // Lives on this stack frame, which is sound because wait returns only once the operation has
    // finished or been cancelled. A cancelled one leaves ok at 0 and is reported as a failure.
    struct Arg {
      Conn* conn;
      int ok = 0;
    } arg{conn_.get()};
    pa_operation* op = pa_stream_cork(
        s_, 0,
        [](pa_stream*, int success, void* u) {
          auto* a = static_cast<Arg*>(u);
          a->ok = success;
          pa_threaded_mainloop_signal(a->conn->ml(), 0);
        },
        &arg);
    if (!op) return core::fail("{}", conn_->last_error());
    conn_->wait(op);
    if (!arg.ok) return core::fail("{}", conn_->last_error());
    return {};
  }

 private:
  // Serves two readers: the signal wakes the loop in connect, and a later failure is passed to the
  // user's error callback. That callback runs on the loop's thread with the lock held, so it
  // delays all streams of this connection while it runs.
  static void on_state(pa_stream* s, void* u) {
    auto* self = static_cast<PulseStream*>(u);
    pa_threaded_mainloop_signal(self->conn_->ml(), 0);
    if (self->ready_ && pa_stream_get_state(s) == PA_STREAM_FAILED && self->err_) self->err_(self->conn_->last_error());
  }

  static void on_read(pa_stream* s, std::size_t, void* u) {
    auto* self = static_cast<PulseStream*>(u);
    // One notification can cover several fragments, so the buffer is drained until peek reports
    // zero bytes. Nothing may be dropped in that empty case, hence the return before
    // pa_stream_drop.
    for (;;) {
      const void* data = nullptr;
      std::size_t n = 0;
      if (pa_stream_peek(s, &data, &n) < 0) {
        if (self->err_) self->err_(self->conn_->last_error());
        return;
      }
      if (n == 0) return;
      // The count is in samples over all channels, not frames: 3840 bytes of stereo give 960
      // floats.
      if (data) self->in_(static_cast<const float*>(data), n / sizeof(float));
      pa_stream_drop(s);  // a hole (data null) is dropped unheard
    }
  }

  static void on_write(pa_stream* s, std::size_t nbytes, void* u) {
    auto* self = static_cast<PulseStream*>(u);
    const std::size_t frame = pa_frame_size(pa_stream_get_sample_spec(s));
    // The server may lend a smaller buffer than asked for, so the request is filled in several
    // pieces. A remainder below one frame is left, since only whole frames can be written.
    while (nbytes >= frame) {
      void* data = nullptr;
      std::size_t n = nbytes;
      if (pa_stream_begin_write(s, &data, &n) < 0 || !data) {
        if (self->err_) self->err_(self->conn_->last_error());
        return;
      }
      // Rounds down to whole frames: with 8-byte frames, 1003 bytes become 1000.
      n -= n % frame;
      if (n == 0) {
        // The borrowed buffer has to be given back when nothing is written into it.
        pa_stream_cancel_write(s);
        return;
      }
      self->out_(static_cast<float*>(data), n / sizeof(float));
      if (pa_stream_write(s, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        if (self->err_) self->err_(self->conn_->last_error());
        return;
      }
      nbytes -= n;
    }
  }

  std::shared_ptr<Conn> conn_;
  InputCallback in_;
  OutputCallback out_;
  ErrorCallback err_;
  pa_stream* s_ = nullptr;
  bool ready_ = false;
};

// A snapshot of one sink or source as the server described it when listed; later changes on the
// server do not show here. It shares the connection, which therefore outlives the host's interest
// in it.
class PulseDevice : public Device {
 public:
  PulseDevice(std::shared_ptr<Conn> conn, DeviceInfo info) : conn_(std::move(conn)), info_(std::move(info)) {}

  core::Result<std::string> name() const override {
    if (!info_.description.empty()) return info_.description;
    if (!info_.id.empty()) return info_.id;
    return core::fail("the device has no name");
  }
  bool supports_input() const override { return info_.source; }
  bool supports_output() const override { return !info_.source; }
  core::Result<StreamConfig> default_input_config() const override { return config(info_.source); }
  core::Result<StreamConfig> default_output_config() const override { return config(!info_.source); }

  core::Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig& c, InputCallback data,
                                                           ErrorCallback error) override {
    if (!info_.source) return core::fail("{}", pa_strerror(PA_ERR_NOTSUPPORTED));
    return build(c, std::move(data), nullptr, std::move(error));
  }
  core::Result<std::unique_ptr<Stream>> build_output_stream(const StreamConfig& c, OutputCallback data,
                                                            ErrorCallback error) override {
    if (info_.source) return core::fail("{}", pa_strerror(PA_ERR_NOTSUPPORTED));
    return build(c, nullptr, std::move(data), std::move(error));
  }

 private:
  // The caller passes whether the wanted direction fits this device, since a PulseAudio device has
  // just one.
  core::Result<StreamConfig> config(bool supported) const {
    if (!supported) return core::fail("{}", pa_strerror(PA_ERR_NOTSUPPORTED));
    if (info_.config.channels == 0 || info_.config.sample_rate == 0)
      return core::fail("{}", pa_strerror(PA_ERR_INVALID));
    return info_.config;
  }
  // One of the two data callbacks is null. That one is never called, because connect installs only
  // the read or only the write callback, chosen by the same source flag the callers checked.
  core::Result<std::unique_ptr<Stream>> build(const StreamConfig& c, InputCallback in, OutputCallback out,
                                              ErrorCallback err) {
    auto s = std::make_unique<PulseStream>(conn_, std::move(in), std::move(out), std::move(err));
    QTRY(s->connect(info_, c));
    return std::unique_ptr<Stream>(std::move(s));
  }

  std::shared_ptr<Conn> conn_;
  DeviceInfo info_;
};

class PulseHost : public Host {
 public:
  core::Result<std::vector<std::shared_ptr<Device>>> devices() override {
    auto conn = connection();
    if (!conn) return std::move(conn).take_error();
    std::vector<DeviceInfo> infos;
    {
      Conn::Lock lk((*conn)->ml());
      // Both queries append to the same vector, so sources come before sinks. They run one after
      // the other, each waited for while arg is alive.
      ListArg arg{conn->get(), &infos};
      (*conn)->wait(pa_context_get_source_info_list((*conn)->ctx(), on_source, &arg));
      (*conn)->wait(pa_context_get_sink_info_list((*conn)->ctx(), on_sink, &arg));
    }
    std::vector<std::shared_ptr<Device>> out;
    out.reserve(infos.size());
    for (auto& i : infos) out.push_back(std::make_shared<PulseDevice>(*conn, std::move(i)));
    return out;
  }

  std::shared_ptr<Device> default_input_device() override { return default_device(true); }
  std::shared_ptr<Device> default_output_device() override { return default_device(false); }

 private:
  // Gives the shared connection, opening a new one when the old has died. The mutex stays held
  // during the open, so callers arriving together wait for one attempt instead of each starting
  // their own.
  core::Result<std::shared_ptr<Conn>> connection() {
    std::lock_guard lk(mu_);
    if (conn_ && conn_->alive()) return conn_;
    // Only the host's reference is dropped; devices and streams made from the old connection keep
    // it until they go.
    conn_.reset();
    const auto now = std::chrono::steady_clock::now();
    if (unanswered_ && now - unanswered_->first < kUnansweredPause) return unanswered_->second;
    auto c = Conn::open();
    if (!c) {
      // Only a time-out is remembered, as other failures come back without that long wait. The
      // pause counts from before the attempt: after a 3 second time-out about 7 of the 10 seconds
      // remain, during which the stored error is returned at once.
      if (c.code() == core::Code::timeout) unanswered_.emplace(now, core::Error{c.error(), c.code()});
      return std::move(c).take_error();
    }
    unanswered_.reset();
    conn_ = *c;
    return conn_;
  }

  // Asks in two steps, first for the default's name and then for that device's details. Any
  // failure on the way, or no default being set, gives null without a reason.
  std::shared_ptr<Device> default_device(bool source) {
    auto conn = connection();
    if (!conn) return nullptr;
    Conn* c = conn->get();
    struct Arg {
      Conn* conn;
      bool source;
      std::string name;
    } names{c, source, {}};
    std::vector<DeviceInfo> found;
    {
      Conn::Lock lk(c->ml());
      c->wait(pa_context_get_server_info(
          c->ctx(),
          [](pa_context*, const pa_server_info* i, void* u) {
            auto* a = static_cast<Arg*>(u);
            const char* n = i ? (a->source ? i->default_source_name : i->default_sink_name) : nullptr;
            // Copied because the server info is gone once the callback returns.
            if (n) a->name = n;
            pa_threaded_mainloop_signal(a->conn->ml(), 0);
          },
          &names));
      if (names.name.empty()) return nullptr;
      ListArg arg{c, &found};
      if (source)
        c->wait(pa_context_get_source_info_by_name(c->ctx(), names.name.c_str(), on_source, &arg));
      else
        c->wait(pa_context_get_sink_info_by_name(c->ctx(), names.name.c_str(), on_sink, &arg));
    }
    if (found.empty()) return nullptr;
    return std::make_shared<PulseDevice>(*conn, std::move(found.front()));
  }

  // A server that did not answer is not asked again for a while: the voice
  // page's device calls would each wait the whole time-out again.
  static constexpr auto kUnansweredPause = std::chrono::seconds(10);

  std::mutex mu_;
  std::shared_ptr<Conn> conn_;
  std::optional<std::pair<std::chrono::steady_clock::time_point, core::Error>> unanswered_;
};

// Guards only the pointer. Callers get their own reference, so replacing the host does not disturb
// those still using the previous one.
std::mutex g_host_mu;
std::shared_ptr<Host> g_host;

}  // namespace

std::shared_ptr<Host> pulse_host() { return std::make_shared<PulseHost>(); }

// Created on first use, and again after set_default_host was given null.
std::shared_ptr<Host> default_host() {
  std::lock_guard lk(g_host_mu);
  if (!g_host) g_host = pulse_host();
  return g_host;
}

void set_default_host(std::shared_ptr<Host> host) {
  std::lock_guard lk(g_host_mu);
  g_host = std::move(host);
}

}  // namespace platform::audio
