// The voice session against the fake voice server on 127.0.0.1: connect and
// authentication, rooms, pings, speaking and level events, audio between two
// clients, devices, and the end of a session whose receiver failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/audio_fake.h"
#include "voice/engine.h"
#include "voice/protocol.h"
#include "voice/voice_server.h"

namespace {

using namespace std::chrono_literals;
using platform::audio::FakeHost;
using voice_test::Bytes;
using voice_test::Clock;
using voice_test::run;
using voice_test::TimedApp;
using voice_test::VoiceServer;

// Type numbers that select datagrams in server.log() and tell script() and mode() which incoming
// datagram to answer.
constexpr int kAuth = 1, kJoin = 3, kLeave = 4, kAudio = 5, kMute = 8, kPing = 11;

// Both devices are marked as default, so a session that names no device can open them. With
// with_devices false the host is empty, which is how a machine without audio is played.
std::shared_ptr<FakeHost> make_host(bool with_devices = true) {
  auto h = std::make_shared<FakeHost>();
  if (!with_devices) return h;
  FakeHost::DeviceSetup mic;
  mic.name = "Mic";
  mic.input = true;
  mic.default_input = true;
  FakeHost::DeviceSetup spk;
  spk.name = "Speaker";
  spk.output = true;
  spk.default_output = true;
  h->add_device(mic);
  h->add_device(spk);
  return h;
}

// A 300 Hz sine at 48000 samples a second. One period is 160 samples, so a 960-sample frame holds
// six whole periods: frames fed one after another join without a jump, and the peak at sample 40
// is the full amp.
std::vector<float> tone(std::size_t n, float amp) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = amp * std::sin(2 * static_cast<float>(M_PI) * 300.0f * i / 48000.0f);
  return v;
}

// Polls f every 5 ms until it is true or the timeout has passed. f runs at least once and often
// many times, so a condition that also does work, such as advancing the host, repeats that work on
// every round.
template <class F>
bool eventually(F f, std::chrono::milliseconds timeout = 5s) {
  auto deadline = Clock::now() + timeout;
  while (!f()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool is_state(const nlohmann::ordered_json& p, bool connected, bool in_room) {
  return p["connected"] == connected && p["in_room"] == in_room;
}

// One application with its own fake audio host and voice state. Members are destroyed in reverse
// order, so state goes first, while the app and the hosts it uses still exist; keep it declared
// last.
struct Client {
  TimedApp app;
  std::shared_ptr<FakeHost> host = make_host();
  std::shared_ptr<FakeHost> current = host;  // what the engine's audio host is now
  // The callback reads current on every call, so a test that assigns current changes the host for
  // the engine's next request. host still points at the first one, whose streams can then be
  // checked for being closed.
  voice::VoiceState state{[this] { return current; }};

  // Blocks until the connect coroutine has finished. The result is the token the server gave, or
  // the error text shown to the user.
  core::Result<std::string> connect(VoiceServer& s, const std::string& user = "alice",
                                    const std::string& key = "test-key", const std::string& secret = "test-secret") {
    return run(voice::voice_connect(
        app, state,
        voice::ConnectArgs{"127.0.0.1", static_cast<std::uint16_t>(s.udp_port()), key, secret, user, "Disp " + user}));
  }
  core::Result<void> join(const std::string& room, std::optional<std::string> pw = std::nullopt,
                          std::optional<std::uint16_t> max = std::nullopt) {
    return run(voice::voice_join(app, state, room, pw, max));
  }
  core::Result<void> leave() { return run(voice::voice_leave(app, state)); }
  void disconnect() { run(voice::voice_disconnect(app, state)); }

  // Takes slot_mu because the session can be removed while the test runs, as a failed receiver
  // does. The returned pointer keeps the shared data alive after the lock is gone; it is null when
  // there is no session.
  std::shared_ptr<voice::Shared> shared() {
    std::lock_guard lk(state.engine->slot_mu);
    return state.engine->session ? state.engine->session->shared : nullptr;
  }
  // Counts queued samples, one byte each on the wire, so one 20 ms frame adds 960. Zero stands for
  // no session, an unknown user and an empty queue alike. shared() has released slot_mu before
  // users_mu is taken, so the two locks are not nested here.
  std::size_t queued(const std::string& user) {
    auto sh = shared();
    if (!sh) return 0;
    std::lock_guard lk(sh->users_mu);
    auto it = sh->users.find(user);
    return it == sh->users.end() ? 0 : it->second.queue.size();
  }
  // Feeds `n` frames of 20 ms of tone to the microphone and lets them be captured.
  void talk(int n, float amp = 0.5f) {
    // Each frame is fed before the clock moves, since the advance is what captures it. 960 samples
    // are exactly the 20 ms advanced at 48000 Hz, so n rounds make n audio packets when the
    // session is in a room and not muted.
    for (int i = 0; i < n; ++i) {
      host->feed("Mic", tone(960, amp));
      host->advance(20ms);
    }
  }
};

TEST(VoiceSession, AuthStatusesAndTheirTexts) {
  VoiceServer server;
  // A full accept is 34 bytes: type 2, status 0 and a 32-byte token field. Here the token is three
  // letters followed by zeros, and the client must return "tok" without the padding.
  Bytes token_tail_zeros{2, 0, 't', 'o', 'k'};
  token_tail_zeros.resize(34, 0);
  struct Case {
    std::string name;
    nlohmann::json reply;  // hex datagrams answering the Auth; null: the server's own answer
    std::string key = "test-key", secret = "test-secret";
    std::optional<std::string> token;
    std::string error;
  } cases[] = {
      {"bad key", nullptr, "wrong", "test-secret", std::nullopt, "Geçersiz API anahtarı"},
      {"bad secret", nullptr, "test-key", "wrong", std::nullopt, "Geçersiz API secret"},
      {"status 3", {"0203"}, "test-key", "test-secret", std::nullopt, "Kimlik doğrulama hatası"},
      {"switched off", {"0204"}, "test-key", "test-secret", std::nullopt, "Voice hizmeti pasif"},
      {"limit", {"0205"}, "test-key", "test-secret", std::nullopt, "Maksimum bağlantı sayısına ulaşıldı"},
      {"short accept",
       {voice_test::to_hex(Bytes(33, 0)).replace(0, 2, "02")},
       "test-key",
       "test-secret",
       std::nullopt,
       "Kimlik doğrulama hatası"},
      {"token", {voice_test::to_hex(token_tail_zeros)}, "test-key", "test-secret", "tok", ""},
  };
  // A case succeeds exactly when it has a token. Every round uses a fresh client, so no session is
  // carried over, while the server is shared and its script is used up by the one Auth it answers.
  for (auto& c : cases) {
    Client cl;
    if (!c.reply.is_null()) server.script(kAuth, {{{"reply", c.reply}}});
    auto r = cl.connect(server, "alice", c.key, c.secret);
    ASSERT_EQ(r.ok(), c.token.has_value()) << c.name << ": " << (r.ok() ? *r : r.error());
    if (r) {
      EXPECT_EQ(*r, *c.token) << c.name;
    } else {
      EXPECT_EQ(r.error(), c.error) << c.name;
      // A refused connect leaves no session behind, so joining must fail at once as not connected.
      EXPECT_EQ(cl.join("x").error(), "Bağlı değil") << c.name;
    }
  }
  // Without a script the server's own token comes back.
  Client cl;
  auto r = cl.connect(server, "bob");
  ASSERT_TRUE(r.ok()) << r.error();
  auto clients = server.clients();
  bool found = false;
  // The token returned to the caller must be the one the server holds for this client.
  for (auto& c : clients) found |= c["userId"] == "bob" && c["token"] == *r && c["displayName"] == "Disp bob";
  EXPECT_TRUE(found) << clients.dump();
  auto auths = server.log(kAuth);
  // The log still holds the Auths of the earlier cases, so the last entry is bob's.
  EXPECT_EQ(auths.back().bytes, voice::build_auth("test-key", "test-secret", "bob", "Disp bob"));
}

TEST(VoiceSession, SilentServerGetsThreeTriesThenUnreachable) {
  VoiceServer server;
  // mode() applies to every datagram of the type until it is changed, unlike script(), whose
  // actions are used up one by one. All the tries are therefore ignored here.
  server.mode(kAuth, {{"ignore", true}});
  Client cl;
  auto t0 = Clock::now();
  auto r = cl.connect(server);
  auto took = Clock::now() - t0;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Ses sunucusuna ulaşılamadı (UDP portu kapalı olabilir)");
  // Three tries of 3 s, with the last one waited out as well, make 9 s. The upper bound leaves
  // room for a slow machine but not for a fourth try.
  EXPECT_GE(took, 9s);
  EXPECT_LT(took, 12s);
  auto auths = server.log(kAuth);
  ASSERT_EQ(auths.size(), 3u);
  // Stamped on arrival at the server, so a loaded machine can delay one
  // datagram and shorten the gap after it; 3 s apart, never back to back.
  EXPECT_GE(auths[1].at - auths[0].at, 2500);
  EXPECT_GE(auths[2].at - auths[1].at, 2500);
}

TEST(VoiceSession, StrayDatagramCostsATry) {
  VoiceServer server;
  server.script(kAuth, {{{"reply", {"0c0000000000000000"}}}});  // a Pong instead of an AuthReply
  Client cl;
  auto r = cl.connect(server);
  ASSERT_TRUE(r.ok()) << r.error();
  // The first Auth is spent on the Pong. The script is then empty, so the server answers the
  // second Auth itself and the connect succeeds.
  EXPECT_EQ(server.log(kAuth).size(), 2u);
}

TEST(VoiceSession, ConnectJoinLeaveDisconnect) {
  VoiceServer server;
  Client cl;
  ASSERT_TRUE(cl.connect(server).ok());
  auto st = cl.app.wait("voice:state", 1s);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->payload.dump(), R"({"connected":true,"in_room":false,"room_id":null,"user_count":0,"max_users":0})");

  ASSERT_TRUE(cl.join("lobby").ok());
  auto joins = server.log(kJoin);
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].bytes, voice::build_join("lobby", std::nullopt, std::nullopt));
  auto in = cl.app.wait("voice:state", 1s, [](auto& p) { return p["in_room"] == true; });
  ASSERT_TRUE(in);
  // The room, the one user and the limit of 16 come from the server's room state; the join passed
  // no limit.
  EXPECT_EQ(in->payload.dump(), R"({"connected":true,"in_room":true,"room_id":"lobby","user_count":1,"max_users":16})");
  EXPECT_EQ(server.clients()[0]["room"], "lobby");

  // Audio already queued is dropped by leave; the volumes stay.
  server.send("alice", voice_test::audio_from("bob", Bytes(960, 0x90)));
  // The datagram has to be in the queue before the leave, or the check for an empty queue below
  // would pass without anything having been dropped.
  ASSERT_TRUE(eventually([&] { return cl.queued("bob") == 960; }));
  voice::voice_set_volume(cl.state, "bob", 0.5f);

  // The connect already emitted a state with in_room false. Skipping the events counted here makes
  // the wait below match only a state emitted from the leave on.
  const auto before = cl.app.count("voice:state");
  ASSERT_TRUE(cl.leave().ok());
  // The datagram may reach the server after leave() has returned, so the log is given up to 2 s to
  // show it.
  EXPECT_EQ(server.log(kLeave, 1, 2s).size(), 1u);
  EXPECT_EQ(cl.queued("bob"), 0u);
  {
    auto sh = cl.shared();
    std::lock_guard lk(sh->volumes_mu);
    EXPECT_EQ(sh->volumes.at("bob"), 0.5f);
  }
  auto out = cl.app.wait(
      "voice:state", 1s, [](auto& p) { return p["in_room"] == false; }, before);
  ASSERT_TRUE(out);
  EXPECT_TRUE(is_state(out->payload, true, false));
  EXPECT_EQ(server.clients()[0]["room"], nullptr);

  ASSERT_TRUE(cl.join("lobby", "", 4).ok());
  cl.disconnect();
  // The log was not cleared, so the first leave is still in it and the one sent by disconnect
  // makes two.
  EXPECT_EQ(server.log(kLeave, 2, 2s).size(), 2u) << "disconnect leaves the room first";
  auto last = cl.app.events("voice:state").back();
  EXPECT_EQ(last.payload.dump(), R"({"connected":false,"in_room":false,"room_id":null,"user_count":0,"max_users":0})");
  // Polled, since the streams may close a little after the disconnect returns.
  EXPECT_TRUE(eventually([&] { return cl.host->open_streams() == 0; }));
  EXPECT_EQ(cl.join("lobby").error(), "Bağlı değil");
  EXPECT_EQ(cl.leave().error(), "Bağlı değil");
  EXPECT_EQ(run(voice::voice_mute_player(cl.state, "bob", true)).error(), "Bağlı değil");

  // A second disconnect finds no session and must stay silent; comparing the count of events of
  // every name shows that.
  const auto events = cl.app.count();
  cl.disconnect();  // nothing to close: no event
  EXPECT_EQ(cl.app.count(), events);
}

TEST(VoiceSession, JoinWithoutAnswerFailsAfterFiveSeconds) {
  VoiceServer server;
  server.mode(kJoin, {{"ignore", true}});
  Client cl;
  ASSERT_TRUE(cl.connect(server).ok());
  auto t0 = Clock::now();
  auto r = cl.join("lobby");
  auto took = Clock::now() - t0;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Odaya katılınamadı (şifre yanlış olabilir)");
  // The join waits its full 5 s for a room state, as silence is the only sign of failure here.
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 7s);
  EXPECT_TRUE(cl.leave().ok()) << "the session stays connected";
}

TEST(VoiceSession, FirstJoinTakesAnyRoomState) {
  VoiceServer server;
  // The answer names "Lobby-1" although "lobby" was asked for. With no earlier room to confuse it
  // with, the client accepts it and reports the server's name and counts instead of its own.
  server.script(kJoin, {{{"reply", {voice_test::to_hex(voice_test::room_state("Lobby-1", 3, 10))}}}});
  Client cl;
  ASSERT_TRUE(cl.connect(server).ok());
  ASSERT_TRUE(cl.join("lobby").ok());
  auto st = cl.app.events("voice:state").back();
  EXPECT_EQ(st.payload["room_id"], "Lobby-1");
  EXPECT_EQ(st.payload["user_count"], 3);
}

// Switching rooms succeeds only on a room state of the new room that arrives
// after the Join: a refused switch must not be reported as done while the old
// room's state is still in the watch (or arrives again meanwhile).
TEST(VoiceSession, SwitchingRoomsWaitsForTheNewRoom) {
  VoiceServer server;
  server.add_room("B", "secret");
  Client cl;
  ASSERT_TRUE(cl.connect(server).ok());
  ASSERT_TRUE(cl.join("A").ok());

  auto t0 = Clock::now();
  // The state of room A lands half a second into the 5 s wait. A join that accepted any new room
  // state would succeed on it, and one that looked only at the name in the watch could not be
  // caught by it.
  std::thread other([&] {
    std::this_thread::sleep_for(500ms);  // a state of room A while the switch waits
    server.send("alice", voice_test::room_state("A", 2, 16));
  });
  auto r = cl.join("B", "wrong");
  // The thread is joined before the first ASSERT, because a failing ASSERT returns from the test
  // and destroying a joinable std::thread ends the process.
  other.join();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Odaya katılınamadı (şifre yanlış olabilir)");
  EXPECT_GE(Clock::now() - t0, 5s);
  // The server's own reason arrives as an event, while the join itself fails with the general text
  // once its time is up.
  EXPECT_EQ(cl.app.events("voice:error").back().payload["message"], "Oda şifresi yanlış");
  EXPECT_EQ(cl.app.events("voice:state").back().payload["room_id"], "A");
  {
    // session->room is read under slot_mu, the lock that guards the session slot.
    std::lock_guard lk(cl.state.engine->slot_mu);
    EXPECT_EQ(cl.state.engine->session->room, "A") << "the room field is unchanged";
  }

  ASSERT_TRUE(cl.join("B", "secret").ok());
  EXPECT_EQ(cl.app.events("voice:state").back().payload["room_id"], "B");
  {
    std::lock_guard lk(cl.state.engine->slot_mu);
    EXPECT_EQ(cl.state.engine->session->room, "B");
  }
  // Joining the room we are in is answered by that room's next state.
  ASSERT_TRUE(cl.join("B", "secret").ok());
}

TEST(VoiceSession, ConnectWhileConnectedClosesTheOldSessionFirst) {
  VoiceServer server;
  Client cl;
  ASSERT_TRUE(cl.connect(server).ok());
  ASSERT_TRUE(cl.join("lobby").ok());
  // The receiver reports the room state that answered the join as well, and
  // may do so after the join returned: both reports come before the log starts.
  ASSERT_TRUE(eventually([&] {
    auto states = cl.app.events("voice:state");
    return std::count_if(states.begin(), states.end(), [](auto& e) { return e.payload["in_room"] == true; }) >= 2;
  }));
  // Both logs start empty here, so index 0 below is the first thing the second connect causes, on
  // the interface and on the wire.
  cl.app.clear();
  server.clear_log();
  ASSERT_TRUE(cl.connect(server).ok());
  auto states = cl.app.events("voice:state");
  ASSERT_GE(states.size(), 2u);
  // The interface must see the old session end before the new one begins; in the other order it
  // would finish on "not connected" with a live session.
  EXPECT_TRUE(is_state(states[0].payload, false, false));
  EXPECT_TRUE(is_state(states[1].payload, true, false));
  auto log = server.log();
  ASSERT_GE(log.size(), 2u);
  // On the wire the order is the same: the old session leaves its room before the new one
  // authenticates.
  EXPECT_EQ(log[0].type, kLeave);
  EXPECT_EQ(log[1].type, kAuth);

  // A failing new connect leaves the engine not connected.
  server.mode(kAuth, {{"reply", {"0204"}}});
  cl.app.clear();
  EXPECT_EQ(cl.connect(server).error(), "Voice hizmeti pasif");
  EXPECT_TRUE(is_state(cl.app.events("voice:state").at(0).payload, false, false));
  // The old session was closed before the new Auth was refused, so neither is left in the slot.
  EXPECT_EQ(cl.shared(), nullptr);
}

TEST(VoiceSession, PingsAndRoundTripTime) {
  VoiceServer server;
  // The server holds each Pong back for 150 ms, which gives the measured round trip a known lower
  // bound.
  server.mode(kPing, {{"delayMs", 150}});
  Client cl;
  ASSERT_TRUE(cl.connect(server).ok());
  auto t0 = Clock::now();
  auto pings = server.log(kPing, 1, 8s);
  ASSERT_EQ(pings.size(), 1u);
  // The first ping is not sent right after the connect but about 5 s later; 4.5 s allows for timer
  // and clock differences.
  EXPECT_GE(Clock::now() - t0, 4500ms);
  ASSERT_EQ(pings[0].bytes.size(), 9u);
  double sent = 0;
  {
    std::uint64_t bits = 0;
    // Byte 0 is the type, bytes 1 to 8 are a double with the highest byte first. The bits are
    // gathered in an integer and copied with memcpy, since reading the integer through a double
    // pointer would be undefined behaviour.
    for (int i = 1; i <= 8; ++i) bits = bits << 8 | pings[0].bytes[i];
    std::memcpy(&sent, &bits, 8);
  }
  // Sender and server run on one machine and share its clock, so the value sent and the arrival
  // time differ only by the transit time.
  EXPECT_NEAR(sent, pings[0].at, 1000.0) << "the ping carries the wall clock in ms";
  EXPECT_EQ(sent, std::floor(sent)) << "whole milliseconds";
  auto rtt = cl.app.wait("voice:rtt", 2s);
  ASSERT_TRUE(rtt);
  EXPECT_GE(rtt->payload["ms"].get<double>(), 150.0);
  EXPECT_LT(rtt->payload["ms"].get<double>(), 2000.0);
}

TEST(VoiceSession, SpeakingStartsAndEndsWithItsTiming) {
  VoiceServer server;
  Client cl;
  ASSERT_TRUE(cl.connect(server).ok());
  ASSERT_TRUE(cl.join("lobby").ok());
  Clock::time_point before_last, after_last;
  // The two stamps enclose the last send. The minimum is measured from before it and the maximum
  // from after it, so time spent inside the send call cannot fail either check.
  for (int i = 0; i < 10; ++i) {
    before_last = Clock::now();
    server.send("alice", voice_test::audio_from("bob", Bytes(960, 0x90)));
    after_last = Clock::now();
  }
  auto off = cl.app.wait("voice:speaking", 3s, [](auto& p) { return p["speaking"] == false; });
  ASSERT_TRUE(off);
  auto all = cl.app.events("voice:speaking");
  // Ten packets give one start and one end: events mark a change of state, not a packet.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].payload.dump(), R"({"user_id":"bob","speaking":true})");
  EXPECT_EQ(all[1].payload.dump(), R"({"user_id":"bob","speaking":false})");
  EXPECT_GE(off->at - before_last, 300ms);
  EXPECT_LE(off->at - after_last, 700ms);
}

TEST(VoiceSession, LevelEveryTickFromTheStart) {
  VoiceServer server;
  Client cl;
  // A constant source of 0.25 makes the expected level independent of which samples are measured.
  cl.host->set_source("Mic", [](std::uint64_t, std::uint16_t) { return 0.25f; });
  auto t0 = Clock::now();
  ASSERT_TRUE(cl.connect(server).ok());
  cl.host->advance(10ms);
  // Index 14 asks for the fifteenth level, so at least 14 gaps are there to be checked. No room is
  // joined: levels come from the connect on.
  ASSERT_TRUE(cl.app.wait("voice:level", 2s, nullptr, 14));
  auto levels = cl.app.events("voice:level");
  EXPECT_GE(levels[0].at - t0, 100ms);
  EXPECT_LT(levels[0].at - t0, 1s);
  // Ticks are 100 ms apart; 5 ms are allowed for scheduling. A late tick must not be followed by a
  // hurried one to catch up.
  for (std::size_t i = 1; i < levels.size(); ++i) EXPECT_GE(levels[i].at - levels[i - 1].at, 95ms) << i;
  const auto span = levels.back().at - levels.front().at;
  // The average over all gaps is bounded rather than each single gap, as one long pause on a busy
  // machine is no failure.
  EXPECT_LT(span / static_cast<double>(levels.size() - 1), 250ms) << "about ten a second";
  EXPECT_FLOAT_EQ(levels.back().payload["mic"].get<float>(), 0.25f);
}

// A receiver that fails (the server's port is gone: ICMP port unreachable)
// ends the whole session: microphone, ticker and forwarder stop, so nothing is
// sent while the interface shows "not connected".
TEST(VoiceSession, ReceiverFailureEndsTheSession) {
  VoiceServer server;
  Client cl;
  ASSERT_TRUE(cl.connect(server).ok());
  ASSERT_TRUE(cl.join("lobby").ok());
  // Two frames prove that audio really flows before the server goes away; otherwise the silence
  // checked later would mean nothing.
  cl.talk(2);
  ASSERT_EQ(server.log(kAudio, 2, 2s).size(), 2u);

  server.close();
  const auto states = cl.app.count("voice:state");
  std::optional<TimedApp::Event> down;
  // An ICMP error comes only in response to a datagram, so every round sends one more audio
  // packet. 250 rounds with a 20 ms wait give the receiver about 5 s to notice.
  for (int i = 0; i < 250 && !down; ++i) {
    cl.talk(1);
    down = cl.app.wait(
        "voice:state", 20ms, [](auto& p) { return p["connected"] == false; }, states);
  }
  ASSERT_TRUE(down) << "the receiver never saw the failure";
  EXPECT_EQ(down->payload.dump(), R"({"connected":false,"in_room":false,"room_id":null,"user_count":0,"max_users":0})");
  EXPECT_EQ(cl.shared(), nullptr) << "the slot is empty";
  EXPECT_EQ(cl.join("lobby").error(), "Bağlı değil");
  EXPECT_TRUE(eventually([&] { return cl.host->open_streams() == 0; })) << "the audio engine is stopped";

  // The port is opened again so that a packet from a forwarder still running would be received and
  // logged; with the port closed an empty log would prove nothing.
  server.open();
  server.clear_log();
  cl.talk(25);
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(server.log().empty()) << "nothing may reach the server once it is reported not connected";
  // At ten ticks a second a running ticker would add about three levels in the 300 ms between the
  // two counts.
  const auto levels_after = cl.app.count("voice:level");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(cl.app.count("voice:level"), levels_after) << "the ticker is stopped";

  ASSERT_TRUE(cl.connect(server).ok()) << "a new connect works again";
}

TEST(VoiceSession, TwoClientsHearEachOther) {
  VoiceServer server;
  Client alice, bob;
  ASSERT_TRUE(alice.connect(server, "alice").ok());
  ASSERT_TRUE(bob.connect(server, "bob").ok());
  // Volumes are kept apart from the users heard, so a value set for an unknown name applies as
  // soon as that user's audio arrives.
  voice::voice_set_volume(bob.state, "alice", 0.5f);  // before alice has spoken
  ASSERT_TRUE(alice.join("lobby").ok());
  ASSERT_TRUE(bob.join("lobby").ok());

  // Outside a room nothing is sent; inside, packets are numbered from 0.
  alice.talk(5);
  ASSERT_TRUE(eventually([&] { return bob.queued("alice") == 5 * 960; }));
  auto sent = server.log(kAudio);
  ASSERT_EQ(sent.size(), 5u);
  // A packet is one type byte, two sequence bytes with the high one first, and 960 samples: 963
  // bytes.
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].bytes.size(), 963u);
    EXPECT_EQ(sent[i].bytes[1] << 8 | sent[i].bytes[2], static_cast<int>(i));
  }
  EXPECT_TRUE(bob.app.wait("voice:speaking", 1s, [](auto& p) { return p["user_id"] == "alice"; }));

  // Bob plays alice at half volume: the tone's 0.5 peak comes out near 0.25.
  bob.host->advance(100ms);
  auto played = bob.host->take_played("Speaker");
  float peak = 0;
  for (float v : played) peak = std::max(peak, std::fabs(v));
  EXPECT_NEAR(peak, 0.25f, 0.02f);

  // Deafened: silence, queue kept; undeafened: plays again.
  ASSERT_EQ(bob.queued("alice"), 0u);
  alice.talk(5);
  ASSERT_TRUE(eventually([&] { return bob.queued("alice") == 5 * 960; }));
  voice::voice_set_deafened(bob.state, true);
  // Playing 100 ms would empty these five frames if deafening only silenced the output; the count
  // must stay as it was.
  const auto held = bob.queued("alice");
  bob.host->advance(100ms);
  for (float v : bob.host->take_played("Speaker")) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(bob.queued("alice"), held);
  voice::voice_set_deafened(bob.state, false);
  // One frame from the kept queue is enough to show sound again.
  bob.host->advance(20ms);
  peak = 0;
  for (float v : bob.host->take_played("Speaker")) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.1f);

  // Alice muted: no packets leave; the sequence stands still.
  server.clear_log();
  voice::voice_set_muted(alice.state, true);
  alice.talk(5);
  // Two rounds of five packets used the numbers 0 to 9, so the counter stands at 10. Frames spoken
  // while muted take no number, and the next packet sent is number 10, without a gap.
  EXPECT_EQ(alice.shared()->sequence.load(), 10);
  voice::voice_set_muted(alice.state, false);
  alice.talk(1);
  auto next = server.log(kAudio, 1, 2s);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].bytes[1] << 8 | next[0].bytes[2], 10);

  // Bob asks the server to stop forwarding alice.
  ASSERT_TRUE(run(voice::voice_mute_player(bob.state, "alice", true)).ok());
  auto mutes = server.log(kMute, 1, 2s);
  ASSERT_EQ(mutes.size(), 1u);
  EXPECT_EQ(mutes[0].bytes, voice::build_mute_player("alice", true));
  // Alice's last frame before the mute is in Bob's queue (on a busy machine
  // it can come after the mute's answer), then drained.
  ASSERT_TRUE(eventually([&] { return bob.queued("alice") >= 960; }));
  // 500 ms is far more than the queue holds, so whatever is found in it afterwards must have
  // arrived after the mute.
  bob.host->advance(500ms);
  alice.talk(5);
  // One packet from before the mute and five after it: alice keeps sending, and it is the server
  // that stops passing her audio on to bob.
  ASSERT_EQ(server.log(kAudio, 6, 2s).size(), 6u);
  // Gives packets forwarded by mistake time to arrive before the queue is checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(bob.queued("alice"), 0u);
}

TEST(VoiceSession, DevicesVolumesAndFlags) {
  VoiceServer server;
  Client cl;
  // The listing: a headset in both lists, a nameless device in neither.
  auto host = std::make_shared<FakeHost>();
  FakeHost::DeviceSetup headset, nameless, mic;
  headset.name = "Headset";
  headset.input = headset.output = true;
  nameless.input = true;
  nameless.default_input = true;
  mic.name = "Mic";
  mic.input = true;
  host->add_device(mic);
  host->add_device(headset);
  host->add_device(nameless);
  cl.current = host;
  auto d = voice::voice_devices(cl.state);
  // The nameless device is the default input, yet default_input is null: a device without a name
  // cannot be chosen. ordered_json keeps the order of the fields, so the text can be compared
  // whole.
  EXPECT_EQ(nlohmann::ordered_json(d).dump(),
            R"({"inputs":["Mic","Headset"],"outputs":["Headset"],"default_input":null,"default_output":null})");
  cl.current = std::make_shared<FakeHost>();
  EXPECT_EQ(nlohmann::ordered_json(voice::voice_devices(cl.state)).dump(),
            R"({"inputs":[],"outputs":[],"default_input":null,"default_output":null})");
  cl.current = cl.host;

  // Without a session nothing is kept but the device names.
  voice::voice_set_volume(cl.state, "bob", 0.5f);
  voice::voice_set_muted(cl.state, true);
  voice::voice_set_deafened(cl.state, true);
  // Device names belong to the engine, not to the session, so they are stored without a connection
  // and an unknown name is accepted. nullopt goes back to the default.
  EXPECT_TRUE(run(voice::voice_set_devices(cl.state, "Gone", std::nullopt)).ok());
  EXPECT_EQ(cl.state.engine->input_device, "Gone");
  EXPECT_TRUE(run(voice::voice_set_devices(cl.state, std::nullopt, std::nullopt)).ok());
  EXPECT_EQ(cl.state.engine->input_device, std::nullopt);

  ASSERT_TRUE(cl.connect(server).ok());
  auto sh = cl.shared();
  // Mute, deafen and volume live in the session's shared data. The calls made before the connect
  // had nowhere to store them, so the new session starts with neither flag set and no volumes.
  EXPECT_FALSE(sh->muted);
  EXPECT_FALSE(sh->deafened);
  EXPECT_TRUE(sh->volumes.empty());

  struct Vol {
    float in, stored;
  } vols[] = {{3.0f, 2.0f}, {-1.0f, 0.0f}, {0.5f, 0.5f}, {2.0f, 2.0f}};
  // Volumes are clamped to 0 to 2: 3 is stored as 2 and -1 as 0, while 2 itself passes unchanged.
  for (auto& v : vols) {
    voice::voice_set_volume(cl.state, "bob", v.in);
    std::lock_guard lk(sh->volumes_mu);
    EXPECT_EQ(sh->volumes.at("bob"), v.stored) << v.in;
  }

  // A device change restarts the engine; a missing name uses the default.
  ASSERT_TRUE(cl.join("lobby").ok());
  ASSERT_TRUE(run(voice::voice_set_devices(cl.state, "Gone", "Gone")).ok());
  // One stream for the input and one for the output; more would mean the old engine's streams are
  // still open.
  EXPECT_TRUE(eventually([&] { return cl.host->open_streams() == 2; }));
  server.clear_log();
  cl.talk(2);
  EXPECT_EQ(server.log(kAudio, 2, 2s).size(), 2u) << "the new forwarder sends";

  // Nothing usable: the session stays in its room without audio.
  cl.current = std::make_shared<FakeHost>();
  EXPECT_EQ(run(voice::voice_set_devices(cl.state, std::nullopt, std::nullopt)).error(), "Ses cihazı bulunamadı");
  // The streams of the first host are checked, as current is now the empty one: the old audio is
  // stopped even though no new audio could be started.
  EXPECT_TRUE(eventually([&] { return cl.host->open_streams() == 0; }));
  EXPECT_NE(cl.shared(), nullptr);
  cl.current = cl.host;
  // The names are the same as in the failed call; asking again is enough to start audio once the
  // host has devices.
  ASSERT_TRUE(run(voice::voice_set_devices(cl.state, std::nullopt, std::nullopt)).ok());
  server.clear_log();
  cl.talk(1);
  EXPECT_EQ(server.log(kAudio, 1, 2s).size(), 1u) << "audio is back";
}

TEST(VoiceSession, NoAudioDeviceFailsTheConnect) {
  VoiceServer server;
  Client cl;
  cl.current = make_host(false);
  auto r = cl.connect(server);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Ses cihazı bulunamadı");
  auto err = cl.app.wait("voice:error", 1s);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->payload.dump(), R"({"message":"Ses cihazı bulunamadı"})");
  EXPECT_EQ(cl.shared(), nullptr);
  // The connect failed before any state was reported, so the interface never showed "connected".
  EXPECT_EQ(cl.app.count("voice:state"), 0u);
}

// Resident memory: the peak since the last reset, and a reset of that peak.
std::size_t peak_rss_kib() {
  // The line reads like "VmHWM:   5120 kB". substr(6) cuts the label, and stoul skips the blanks
  // and stops at the unit. Returns 0 when there is no such line.
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}
// Writing 5 to clear_refs makes Linux reset the peak to the present resident size. The temporary
// stream is flushed and closed at the end of the statement, so the reset has happened on return.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }
std::size_t current_rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

// A server relaying audio for ids nobody announced: the users held stay
// bounded, silent ones go, and a real speaker still gets in afterwards.
TEST(VoiceSession, ForgedSpeakersStayBounded) {
  // Many ids without samples strain the number of users held; fewer ids with 160 samples each
  // strain the queues as well.
  struct Case {
    int ids;
    int samples;
  } cases[] = {{100000, 0}, {3000, 160}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.ids) + " ids of " + std::to_string(c.samples) + " samples");
    VoiceServer server;
    Client cl;
    ASSERT_TRUE(cl.connect(server).ok());
    ASSERT_TRUE(cl.join("lobby").ok());
    // Needs a live session, since the shared data is used without a null check.
    auto users = [&] {
      auto sh = cl.shared();
      std::lock_guard lk(sh->users_mu);
      return sh->users.size();
    };
    const std::size_t before = current_rss_kib();
    reset_peak_rss();
    std::size_t most = 0;
    // The flag is atomic because both threads use it. most is a plain variable: only the watcher
    // writes it, and the test reads it after join(), which makes the last value visible.
    std::atomic<bool> flooding{true};
    std::thread watch([&] {
      while (flooding) {
        most = std::max(most, users());
        std::this_thread::sleep_for(1ms);
      }
    });
    server.flood("alice", c.ids, c.samples);
    std::this_thread::sleep_for(200ms);  // what is still on its way arrives
    flooding = false;
    watch.join();
    // The sizes are unsigned, so the peak is raised to at least before; a peak of 50000 against
    // 51200 would otherwise wrap to a huge number instead of giving 0.
    const std::size_t grown_mib = (std::max(peak_rss_kib(), before) - before) / 1024;
    ::testing::Test::RecordProperty("grown_mib_" + std::to_string(c.ids), static_cast<int>(grown_mib));
    EXPECT_LE(most, voice::kMaxRemoteUsers);
    EXPECT_LT(grown_mib, 64u) << "the engine grew by " << grown_mib << " MiB";
    // The forged ids fall silent; what they brought is played and they go.
    ASSERT_TRUE(eventually([&] {
      // Each poll also plays 20 ms, because queued audio has to be played before its user can go.
      cl.host->advance(20ms);
      return users() == 0;
    }));
    // The table was full of forged ids a moment ago; a speaker arriving now must find a place
    // again.
    server.send("alice", voice_test::audio_from("bob", Bytes(960, 0x90)));
    EXPECT_TRUE(eventually([&] { return cl.queued("bob") > 0; }));
  }
}

}  // namespace
