/*
 * Runs the life of a voice session: connecting opens and authenticates a link, starts the network
 * tasks and the audio engine, and stores them together in one slot. The other operations lock that
 * slot briefly, copy the shared handles they need, and do their network waits unlocked, so they
 * must check again that the session is still theirs. Closing moves the session out of the slot
 * first, which leaves one owner to tear it down. A device change is the exception that keeps the
 * slot locked throughout.
 */
#include "voice/engine.h"

#include <string.h>

#include "core/os_error.h"
#include "core/runtime.h"
#include "voice/events.h"
#include "voice/protocol.h"

namespace voice {

namespace {

using Engine = VoiceState::Engine;

// Limits the whole wait for a join, not the gap between two room states.
constexpr auto kJoinTimeout = std::chrono::seconds(5);
constexpr float kMaxVolume = 2.0f;

// Runs `f` with the session slot locked, on the blocking pool.
template <class F>
auto with_slot(const std::shared_ptr<Engine>& eng, F f) -> asio::awaitable<decltype(f(eng->session))> {
  // A void callback has no result to hold across the co_await, so it needs its own branch. The
  // callback runs under the lock and cannot await; whatever must be sent or waited for is returned
  // to the caller.
  if constexpr (std::is_void_v<decltype(f(eng->session))>) {
    co_await core::blocking([&] {
      std::lock_guard lk(eng->slot_mu);
      f(eng->session);
    });
  } else {
    auto r = co_await core::blocking([&] {
      std::lock_guard lk(eng->slot_mu);
      return f(eng->session);
    });
    co_return r;
  }
}

std::shared_ptr<platform::audio::Host> host_of(Engine& eng) { return eng.audio_host(); }

// Requests the stop without waiting, so it can run under the slot lock and from the receiver's own
// failure callback, which could not wait for its own task to end. Callers that need the tasks gone
// call end_tasks afterwards.
void stop_engine_and_tasks(Session& s) {
  for (auto& t : s.tasks) t.abort();
  if (s.audio_stop) {
    s.audio_stop->stop();
    s.audio_stop.reset();
  }
}

// Aborts the tasks and waits, on the blocking pool, until each has ended: they
// hold the app, and no event of theirs may follow the command's answer.
asio::awaitable<void> end_tasks(const std::vector<Task>& tasks) {
  // Aborting all tasks before the first wait lets them wind down side by side; the waits that
  // follow are limited to one second per task.
  for (const auto& t : tasks) t.abort();
  co_await core::blocking([&] {
    for (const auto& t : tasks) t.wait_ended(std::chrono::seconds(1));
  });
}

void wipe(std::string& secret) {
  // explicit_bzero is not optimised away as a plain memset may be, and it must come before
  // clear(), which sets the size to 0.
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

// The room id as the server names it back: cut or padded to its field, as text.
std::string wire_room_id(const std::string& room_id) {
  // Builds a room state with the type in byte 0, the id in bytes 1 to 64 and zeros in the last
  // six, then parses it, so the id goes through the same decoding as one read from a real packet.
  Bytes field = pad(room_id, 64);
  Bytes state(71, 0);
  state[0] = static_cast<std::uint8_t>(VoicePacketType::RoomState);
  std::copy(field.begin(), field.end(), state.begin() + 1);
  return read_room_state(state)->room_id;
}

// A receiver that stopped on a receive failure ends its whole session, so no
// microphone audio leaves while the interface shows "not connected".
void end_failed_session(core::App& app, const std::weak_ptr<Engine>& weak, const std::shared_ptr<Shared>& mine) {
  auto eng = weak.lock();
  if (!eng) return;
  std::unique_ptr<Session> s;
  {
    std::lock_guard lk(eng->slot_mu);
    // Each connect creates its own Shared, so this pointer identifies the session: a late failure
    // of an old receiver cannot close its successor.
    if (!eng->session || eng->session->shared != mine) return;  // already closed or replaced
    eng->session->room_writer.set(std::nullopt);
    stop_engine_and_tasks(*eng->session);
    // Moved to the outer variable so that the session is destroyed, and the event emitted, after
    // the lock is released.
    s = std::move(eng->session);
  }
  emit_not_connected(app);
}

// voice_disconnect's steps: take the session out, Leave while in a room, abort
// its tasks, stop its audio and report "not connected".
asio::awaitable<void> close_current(core::App& app, const std::shared_ptr<Engine>& eng) {
  // Of two closes running together only one gets the session; the other finds null and returns
  // without sending or emitting anything.
  auto s = co_await with_slot(eng, [](std::unique_ptr<Session>& slot) { return std::move(slot); });
  if (!s) co_return;
  if (s->room) co_await send_datagram(s->link, build_leave());
  stop_engine_and_tasks(*s);
  co_await end_tasks(s->tasks);
  emit_not_connected(app);
}

}  // namespace

VoiceState::VoiceState() : VoiceState([] { return platform::audio::default_host(); }) {}

VoiceState::VoiceState(std::function<std::shared_ptr<platform::audio::Host>()> audio_host)
    : engine(std::make_shared<Engine>()) {
  engine->audio_host = std::move(audio_host);
  // The hook holds the engine weakly, so it neither keeps it alive nor touches it once it is gone.
  // The hook and the destructor may both call shutdown(): the second finds the slot empty.
  core::runtime().on_shutdown([weak = std::weak_ptr<Engine>(engine)] {
    if (auto e = weak.lock()) e->shutdown();
  });
}

VoiceState::~VoiceState() { engine->shutdown(); }

void VoiceState::Engine::shutdown() {
  std::unique_ptr<Session> s;
  {
    std::lock_guard lk(slot_mu);
    s = std::move(session);
  }
  if (!s) return;
  // Runs in blocking form with bounded waits: up to one second per task, then two for the audio
  // thread, so a stuck task delays the exit but does not prevent it.
  for (auto& t : s->tasks) t.abort();
  for (auto& t : s->tasks) t.wait_ended(std::chrono::seconds(1));
  if (s->audio_stop) {
    s->audio_stop->stop();
    s->audio_stop->wait_ended(std::chrono::seconds(2));
  }
  if (s->room) {
    // Every task has ended: nothing else uses the socket now.
    asio::error_code ec;
    // A plain blocking send, with its error ignored because the session is over either way.
    s->link->socket.send(asio::buffer(build_leave()), 0, ec);
  }
}

asio::awaitable<core::Result<std::string>> voice_connect(core::App& app, VoiceState& st, ConnectArgs a) {
  auto eng = st.engine;
  // The old session is closed before the new link is tried, so a failed connect leaves no session
  // behind.
  co_await close_current(app, eng);

  auto opened = co_await open_link(a.host, a.port);
  if (!opened) {
    wipe(a.api_key), wipe(a.api_secret);
    co_return std::move(opened).take_error();
  }
  auto link = std::move(*opened);
  Bytes auth = build_auth(a.api_key, a.api_secret, a.user_id, a.display_name);
  // Once the Auth packet is built the strings are no longer needed, so they are wiped before the
  // wait for the server's reply; the failure path above wipes them too.
  wipe(a.api_key), wipe(a.api_secret);
  auto token = co_await authenticate(link, std::move(auth));
  if (!token) co_return std::move(token).take_error();

  auto shared = std::make_shared<Shared>();
  auto room = RoomWatch::make();
  RoomWatch::Writer room_writer = std::move(room.first);
  RoomWatch::Reader room_reader = room.second;
  auto packets = PacketChannel::make(link->strand);
  PacketChannel::Sender packets_tx = std::move(packets.first);
  PacketChannel::Receiver packets_rx = std::move(packets.second);
  auto table = std::make_shared<const MulawTable>(mulaw_decode_table());

  std::vector<Task> tasks;
  // The forwarder, the reader of the packet channel, is spawned before start_audio gets the
  // sending end.
  tasks.push_back(Task::spawn(link->strand, packet_forwarder(std::move(packets_rx), room_reader, link)));
  // A strong pointer would form a cycle: the engine owns the session, the session its tasks, and
  // the receiver's callback the engine.
  std::weak_ptr<Engine> weak = eng;
  tasks.push_back(
      Task::spawn(link->strand, receiver_task(ReceiverContext{&app, shared, table, room_writer}, link,
                                              [&app, weak, shared] { end_failed_session(app, weak, shared); })));
  tasks.push_back(Task::spawn(link->strand, ticker_task(&app, link, shared)));

  std::optional<std::string> input, output;
  {
    // Copied out so that devices_mu is not held while the streams open.
    std::lock_guard lk(eng->devices_mu);
    input = eng->input_device;
    output = eng->output_device;
  }
  auto host = host_of(*eng);
  auto started =
      co_await core::blocking([&] { return start_audio(shared, std::move(packets_tx), input, output, host); });
  if (!started) {
    // The session is not in the slot yet, so no other code can end these tasks; they are stopped
    // here before the error is reported.
    co_await end_tasks(tasks);
    emit_error(app, started.error());
    co_return std::move(started).take_error();
  }

  auto s = std::make_unique<Session>();
  s->audio_stop.emplace(std::move(*started));
  // Copied, not moved, because the token is also the return value.
  s->token = *token;
  s->tasks = std::move(tasks);
  s->link = link;
  s->shared = shared;
  s->room_writer = std::move(room_writer);
  s->room_reader = room_reader;
  emit_state(app, room_reader.get());

  // Another connect that ran alongside may have stored its session meanwhile:
  // it is closed quietly and replaced.
  auto stale = co_await with_slot(eng, [&](std::unique_ptr<Session>& slot) {
    // The old session is handed out of the lock because its Leave has to be awaited.
    auto old = std::move(slot);
    slot = std::move(s);
    return old;
  });
  if (stale) {
    if (stale->room) co_await send_datagram(stale->link, build_leave());
    stop_engine_and_tasks(*stale);
  }
  co_return std::move(*token);
}

asio::awaitable<core::Result<void>> voice_join(core::App& app, VoiceState& st, std::string room_id,
                                               std::optional<std::string> password,
                                               std::optional<std::uint16_t> max_users) {
  auto eng = st.engine;
  struct Found {
    // Copies of the handles keep the link and the watch usable if the session is closed during the
    // wait; the Shared pointer serves as its identity.
    std::shared_ptr<Link> link;
    RoomWatch::Reader room;
    std::shared_ptr<Shared> id;
  };
  auto found = co_await with_slot(eng, [](std::unique_ptr<Session>& s) -> std::optional<Found> {
    if (!s) return std::nullopt;
    return Found{s->link, s->room_reader, s->shared};
  });
  if (!found) co_return core::fail("Bağlı değil");

  // Only a room state that arrives after the Join answers it. While in a room,
  // a state that still names that room answers nothing (unless it is the room
  // asked for): switching rooms must not succeed on the old room's state.
  const auto before = found->room.get_and_mark_seen();
  std::optional<std::string> old_room;
  // From room "a", a join to "b" skips states naming "a". A repeated join to "a" leaves old_room
  // empty, so the next state with any room answers it.
  if (before && before->room_id != wire_room_id(room_id)) old_room = before->room_id;

  std::optional<std::string_view> pw;
  if (password) pw = *password;
  if (auto ec = co_await send_datagram(found->link, build_join(room_id, pw, max_users)))
    co_return core::fail(core::code_of(ec), ec.message());

  // Fixed once, so that repeated states of the old room cannot prolong the wait.
  const auto deadline = std::chrono::steady_clock::now() + kJoinTimeout;
  bool joined = false;
  for (;;) {
    // (g++ 12 mis-compiles a co_await inside a short-circuit loop condition.)
    const bool changed = co_await found->room.changed(deadline);
    if (!changed) break;
    auto now = found->room.get();
    // An empty value means no room and answers nothing; the loop goes on waiting.
    if (now && (!old_room || now->room_id != *old_room)) {
      joined = true;
      break;
    }
  }
  if (!joined) co_return core::fail("Odaya katılınamadı (şifre yanlış olabilir)");

  co_await with_slot(eng, [&](std::unique_ptr<Session>& s) {
    // The slot was unlocked during the wait. The room is recorded only in the session that sent
    // the Join, where it later decides whether closing sends a Leave.
    if (!s || s->shared != found->id) return;
    s->room = room_id;
    emit_state(app, s->room_reader.get());
  });
  co_return core::Result<void>{};
}

asio::awaitable<core::Result<void>> voice_leave(core::App& app, VoiceState& st) {
  auto eng = st.engine;
  // The local side leaves first: room, room watch and users are cleared under the lock, and only
  // then is the Leave sent. Its send error is ignored, so leaving succeeds whenever a session
  // exists.
  auto link = co_await with_slot(eng, [](std::unique_ptr<Session>& s) -> std::shared_ptr<Link> {
    if (!s) return nullptr;
    s->room.reset();
    s->room_writer.set(std::nullopt);
    {
      // users_mu is taken inside slot_mu, as in voice_set_volume; the reverse order elsewhere
      // could deadlock.
      std::lock_guard users(s->shared->users_mu);
      s->shared->users.clear();
    }
    return s->link;
  });
  if (!link) co_return core::fail("Bağlı değil");
  co_await send_datagram(link, build_leave());
  co_await with_slot(eng, [&](std::unique_ptr<Session>& s) {
    if (s) emit_state(app, s->room_reader.get());
  });
  co_return core::Result<void>{};
}

asio::awaitable<void> voice_disconnect(core::App& app, VoiceState& st) { co_await close_current(app, st.engine); }

asio::awaitable<core::Result<void>> voice_mute_player(VoiceState& st, std::string user_id, bool mute) {
  auto link = co_await with_slot(
      st.engine, [](std::unique_ptr<Session>& s) -> std::shared_ptr<Link> { return s ? s->link : nullptr; });
  if (!link) co_return core::fail("Bağlı değil");
  if (auto ec = co_await send_datagram(link, build_mute_player(user_id, mute)))
    co_return core::fail(core::code_of(ec), ec.message());
  co_return core::Result<void>{};
}

Devices voice_devices(VoiceState& st) {
  auto host = host_of(*st.engine);
  Devices d;
  auto all = host->devices();
  // If the listing fails, both lists stay empty and the defaults are still looked up.
  if (all)
    for (auto& dev : *all) {
      auto name = dev->name();
      // Devices are chosen by name, so one without a readable name is left out. A device that
      // supports both directions appears in both lists.
      if (!name) continue;
      if (dev->supports_input()) d.inputs.push_back(*name);
      if (dev->supports_output()) d.outputs.push_back(*name);
    }
  auto name_of = [](const std::shared_ptr<platform::audio::Device>& dev) -> std::optional<std::string> {
    if (!dev) return std::nullopt;
    auto n = dev->name();
    return n ? std::optional<std::string>(*n) : std::nullopt;
  };
  d.default_input = name_of(host->default_input_device());
  d.default_output = name_of(host->default_output_device());
  return d;
}

asio::awaitable<core::Result<void>> voice_set_devices(VoiceState& st, std::optional<std::string> input,
                                                      std::optional<std::string> output) {
  auto eng = st.engine;
  {
    // Stored even without a session, so that the next connect uses the choice.
    std::lock_guard lk(eng->devices_mu);
    eng->input_device = input;
    eng->output_device = output;
  }
  auto host = host_of(*eng);
  // The restart stays under the slot lock, so no other command can take or replace the session
  // halfway; calls that need the slot wait until start_audio returns.
  auto r = co_await with_slot(eng, [&](std::unique_ptr<Session>& s) -> core::Result<void> {
    if (!s) return {};
    if (s->audio_stop) {
      s->audio_stop->stop();
      s->audio_stop.reset();
    }
    // The previous sender was moved into the old engine, so a restart needs a new channel and a
    // forwarder to read it.
    auto [tx, rx] = PacketChannel::make(s->link->strand);
    s->tasks.push_back(Task::spawn(s->link->strand, packet_forwarder(std::move(rx), s->room_reader, s->link)));
    auto started = start_audio(s->shared, std::move(tx), input, output, host);
    // On failure the session stays connected with audio_stop empty, and a later device change can
    // start audio again.
    if (!started) return std::move(started).take_error();
    s->audio_stop.emplace(std::move(*started));
    return {};
  });
  co_return r;
}

void voice_set_volume(VoiceState& st, const std::string& user_id, float volume) {
  auto& eng = *st.engine;
  std::lock_guard lk(eng.slot_mu);
  if (!eng.session) return;
  // Limits the gain to between silence and double: 3.5 becomes 2.0 and -1 becomes 0.
  const float v = std::clamp(volume, 0.0f, kMaxVolume);
  auto& shared = *eng.session->shared;
  {
    std::lock_guard vl(shared.volumes_mu);
    // Stored by user id even if the user has no entry in users; an existing entry is updated
    // below. volumes_mu is released before users_mu is taken, so the two are never nested here.
    shared.volumes[user_id] = v;
  }
  std::lock_guard ul(shared.users_mu);
  if (auto it = shared.users.find(user_id); it != shared.users.end()) it->second.volume = v;
}

void voice_set_muted(VoiceState& st, bool muted) {
  std::lock_guard lk(st.engine->slot_mu);
  // The slot lock keeps the session from being moved out during the write; without a session the
  // call does nothing.
  if (st.engine->session) st.engine->session->shared->muted = muted;
}

void voice_set_deafened(VoiceState& st, bool deafened) {
  std::lock_guard lk(st.engine->slot_mu);
  if (st.engine->session) st.engine->session->shared->deafened = deafened;
}

}  // namespace voice
