/*
 * Runs the background work of a voice session and the handle that stops it. The receiver feeds
 * each datagram to handle_datagram, which updates the room watch and the users' queues and emits
 * events; the ticker calls end_speaking to undo the speaking flags set there; the forwarder sends
 * captured packets while the room watch holds a room. Shared is guarded by its own locks, since
 * the audio callbacks use it from outside the strand. Each task holds the Link, so the socket
 * lives until the last one ends.
 */
#include "voice/tasks.h"

#include <condition_variable>
#include <mutex>

#include "core/runtime.h"
#include "voice/audio_engine.h"
#include "voice/events.h"
#include "voice/protocol.h"

namespace voice {

struct Task::State {
  explicit State(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;  // used on the strand only
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;
};

Task Task::spawn(const asio::strand<asio::any_io_executor>& strand, asio::awaitable<void> body) {
  Task t;
  t.st_ = std::make_shared<State>(strand);
  auto st = t.st_;
  // Started from the strand so the signal's slot is bound there.
  asio::dispatch(strand, [st, body = std::move(body)]() mutable {
    // The completion handler holds the state, so a Task may be dropped while its body runs. It
    // ignores the exception: a body ended by a throw, as after an abort, counts as ended like one
    // that returned.
    asio::co_spawn(st->strand, std::move(body),
                   asio::bind_cancellation_slot(st->signal.slot(), [st](std::exception_ptr) {
                     {
                       std::lock_guard lk(st->mu);
                       st->ended = true;
                     }
                     st->cv.notify_all();
                   }));
  });
  return t;
}

void Task::abort() const {
  if (!st_) return;
  // Posted because the signal may be touched only on the strand. Coroutines started by co_spawn
  // react by default to terminal cancellation alone, so a weaker type would not stop them.
  asio::post(st_->strand, [st = st_] { st->signal.emit(asio::cancellation_type::terminal); });
}

// Blocks the calling thread and returns false on timeout. Don't call it on the strand: the task
// could not reach its end there. A Task that was never spawned counts as ended.
bool Task::wait_ended(std::chrono::milliseconds timeout) const {
  if (!st_) return true;
  std::unique_lock lk(st_->mu);
  return st_->cv.wait_for(lk, timeout, [&] { return st_->ended; });
}

void handle_datagram(ReceiverContext& ctx, std::span<const std::uint8_t> d, std::chrono::steady_clock::time_point now,
                     double wall_ms) {
  switch (static_cast<VoicePacketType>(d[0])) {
    case VoicePacketType::RoomState: {
      auto rs = read_room_state(d);
      if (!rs) return;
      RoomInfo room{rs->room_id, rs->user_count, rs->max_users};
      ctx.room.set(room);
      emit_state(*ctx.app, room);
      return;
    }
    case VoicePacketType::Audio: {
      auto a = read_audio(d);
      if (!a) return;
      bool started = false;
      {
        std::lock_guard users_lock(ctx.shared->users_mu);
        auto it = ctx.shared->users.find(a->user_id);
        if (it == ctx.shared->users.end()) {
          // Only packets of new ids are dropped at the limit; the 64 users already held go on
          // playing.
          if (ctx.shared->users.size() >= kMaxRemoteUsers) return;  // room for none more until one falls silent
          float volume = 1.0f;
          {
            std::lock_guard volumes_lock(ctx.shared->volumes_mu);
            if (auto v = ctx.shared->volumes.find(a->user_id); v != ctx.shared->volumes.end()) volume = v->second;
          }
          it = ctx.shared->users.emplace(a->user_id, Sender{}).first;
          it->second.volume = volume;
        }
        Sender& user = it->second;
        if (!a->samples.empty()) user.queue.reserve(kQueueReserve);
        for (std::uint8_t b : a->samples) user.queue.push_back((*ctx.table)[b]);
        // With 15800 samples queued, a packet of 960 makes 16760 and the oldest 760 go, which
        // bounds the delay when packets arrive faster than they are played. The reserve of 48000
        // leaves room for the overshoot, so the loop above does not allocate.
        user.queue.keep_newest(kQueueCap);
        user.last_packet = now;
        // True only for the first packet after silence, so a spell of speech gives one event and
        // not one per packet.
        if (!user.speaking) user.speaking = started = true;
      }
      // Emitted after unlocking: the render callback waits on that lock.
      if (started) emit_speaking(*ctx.app, a->user_id, true);
      return;
    }
    case VoicePacketType::Pong:
      if (auto echoed = read_pong(d)) emit_rtt(*ctx.app, round_trip_ms(wall_ms, *echoed));
      return;
    case VoicePacketType::Error:
      if (auto m = read_error(d)) emit_error(*ctx.app, *m);
      return;
    default: return;
  }
}

std::vector<std::string> end_speaking(Shared& shared, std::chrono::steady_clock::time_point now) {
  std::vector<std::string> ended;
  std::lock_guard lk(shared.users_mu);
  for (auto it = shared.users.begin(); it != shared.users.end();) {
    Sender& user = it->second;
    // Strictly more: a user last heard exactly 300 ms ago still speaks. The ticker looks about
    // every 100 ms, so the end is noticed some 300 to 400 ms after the last packet.
    if (user.speaking && now - user.last_packet > kSpeakingTimeout) {
      user.speaking = false;
      ended.push_back(it->first);
    }
    // A silent user goes once nothing of it is left to play (too little to
    // start counts as nothing); its volume stays in the map of volumes, and
    // its next packet brings it back.
    const bool left_to_play = user.playing ? !user.queue.empty() : user.queue.size() >= kPreRoll;
    if (!user.speaking && !left_to_play)
      it = shared.users.erase(it);
    else
      ++it;
  }
  return ended;
}

asio::awaitable<void> receiver_task(ReceiverContext ctx, std::shared_ptr<Link> link, std::function<void()> on_failure) {
  std::vector<std::uint8_t> buf(kReceiveBuffer);
  for (;;) {
    asio::error_code ec;
    std::size_t n =
        co_await link->socket.async_receive(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    // An abort: whoever asked for it is ending the session, so on_failure is not run.
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) break;
    // An empty UDP datagram is legal, but handle_datagram reads the first byte unchecked.
    if (n == 0) continue;
    handle_datagram(ctx, std::span<const std::uint8_t>(buf.data(), n), std::chrono::steady_clock::now(),
                    wall_clock_ms());
  }
  // Our writing side of the room watch goes before the session is closed.
  ctx.room = RoomWatch::Writer();
  co_await core::blocking(std::move(on_failure));
}

asio::awaitable<void> ticker_task(core::App* app, std::shared_ptr<Link> link, std::shared_ptr<Shared> shared) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::uint32_t tick = 0;
  for (;;) {
    timer.expires_after(kTickPeriod);
    co_await timer.async_wait(asio::use_awaitable);
    ++tick;
    // The first ping goes out at tick 50, not at the start.
    if (tick % kPingTicks == 0) {
      Bytes ping = build_ping(wall_clock_ms());
      asio::error_code ec;
      // The error is dropped and the ticker goes on; ending the session on a broken socket is left
      // to the receiver.
      co_await link->socket.async_send(asio::buffer(ping), asio::redirect_error(asio::use_awaitable, ec));
    }
    // end_speaking has released the users' lock by the time it returns, so the events are emitted
    // without holding up the audio callbacks.
    for (auto& id : end_speaking(*shared, std::chrono::steady_clock::now())) emit_speaking(*app, id, false);
    emit_level(*app, shared->mic_level());
  }
}

asio::awaitable<void> packet_forwarder(PacketChannel::Receiver packets, RoomWatch::Reader room,
                                       std::shared_ptr<Link> link) {
  for (;;) {
    auto p = co_await packets.recv();
    // None means that the sender is gone and the queue is empty, so packets captured before the
    // close are still handled first.
    if (!p) co_return;
    if (!room.get()) continue;  // in no room: dropped, not kept for later
    asio::error_code ec;
    co_await link->socket.async_send(asio::buffer(*p), asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace voice
