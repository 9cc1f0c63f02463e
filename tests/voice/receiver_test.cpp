// What the receiver does with each datagram and what the ticker ends, with
// the times given by the test.
#include <gtest/gtest.h>

#include "voice/events.h"
#include "voice/protocol.h"
#include "voice/tasks.h"
#include "voice/voice_server.h"

namespace {

using namespace std::chrono_literals;
using voice_test::audio_from;
using voice_test::Bytes;
using voice_test::room_state;

// Feeds datagrams to handle_datagram at invented times, so the silence rules are tested without
// sleeping. Times are offsets from t0: at() delivers a packet and silent_at() runs the ticker's
// check on the same Shared state. Results are then read from the events recorded by app, from the
// users map under users_mu, or from the reader end of the room watch. Each test builds its own
// Receiver, so nothing carries over between them.
struct Receiver {
  voice_test::TimedApp app;
  std::shared_ptr<voice::Shared> shared = std::make_shared<voice::Shared>();
  std::pair<voice::RoomWatch::Writer, voice::RoomWatch::Reader> watch = voice::RoomWatch::make();
  // Members are initialised in declaration order, so app, shared and watch must stay above ctx. It
  // also keeps a pointer to app, which would still point at the old object if a Receiver were
  // copied.
  voice::ReceiverContext ctx{&app, shared, std::make_shared<const voice::MulawTable>(voice::mulaw_decode_table()),
                             watch.first};
  std::chrono::steady_clock::time_point t0 = std::chrono::steady_clock::now();

  // wall is the clock in milliseconds that a pong's echo is compared with; t drives the speaking
  // times.
  void at(std::chrono::milliseconds t, const Bytes& d, double wall = 0) {
    voice::handle_datagram(ctx, d, t0 + t, wall);
  }
  // This changes state: a user reported here is no longer speaking, so asking again gives nothing
  // until a new packet comes.
  std::vector<std::string> silent_at(std::chrono::milliseconds t) { return voice::end_speaking(*shared, t0 + t); }
  std::vector<bool> speaking(const std::string& user) {
    std::vector<bool> out;
    for (auto& e : app.events("voice:speaking"))
      if (e.payload["user_id"] == user) out.push_back(e.payload["speaking"].get<bool>());
    return out;
  }
};

TEST(VoiceReceiver, QueueKeepsNewestSixteenThousand) {
  Receiver r;
  // 20 packets of 1000 samples; packet i carries byte i (decoded values differ).
  for (int i = 0; i < 20; ++i)
    r.at(std::chrono::milliseconds(i), audio_from("bob", Bytes(1000, static_cast<std::uint8_t>(0x80 + i))));
  // Held to the end of the test because q refers into the shared map.
  std::lock_guard lk(r.shared->users_mu);
  auto& q = r.shared->users.at("bob").queue;
  ASSERT_EQ(q.size(), voice::kQueueCap);
  auto table = voice::mulaw_decode_table();
  // 20 packets hold 20000 samples, 4000 over the cap, so packets 0 to 3 are gone and the front
  // comes from packet 4.
  EXPECT_EQ(q.pop_front(), table[0x80 + 4]) << "the oldest 4000 samples are dropped first";
}

TEST(VoiceReceiver, SpeakingStartsOnceAndEndsAfterSilence) {
  Receiver r;
  for (int i = 0; i < 10; ++i) r.at(std::chrono::milliseconds(20 * i), audio_from("bob", Bytes(960, 0x90)));
  EXPECT_EQ(r.speaking("bob"), std::vector<bool>{true}) << "packets every 20 ms give one speaking event";
  // The tenth packet arrives at 20 * 9 = 180 ms, so silence is reported at 481 ms but not at 480.
  const auto last = 180ms;
  EXPECT_TRUE(r.silent_at(last + 300ms).empty()) << "exactly 300 ms is not enough";
  EXPECT_EQ(r.silent_at(last + 301ms), std::vector<std::string>{"bob"});
  EXPECT_TRUE(r.silent_at(last + 400ms).empty()) << "ended once";
  r.at(last + 500ms, audio_from("bob", Bytes()));  // no samples: still audio from bob
  // No false stands between the two, since end_speaking only returns the names and leaves the
  // event to its caller.
  EXPECT_EQ(r.speaking("bob"), (std::vector<bool>{true, true}));
  std::lock_guard lk(r.shared->users_mu);
  EXPECT_EQ(r.shared->users.at("bob").last_packet, r.t0 + last + 500ms);
}

TEST(VoiceReceiver, EndsSpeakingInMapOrder) {
  Receiver r;
  for (const char* u : {"zed", "amy", "kim"}) r.at(0ms, audio_from(u, Bytes(10, 0x90)));
  // This renews kim alone: at 301 ms she has been quiet for 101 ms, the others for 301. The result
  // is sorted by id, not by arrival, so amy comes before zed.
  r.at(200ms, audio_from("kim", Bytes(10, 0x90)));
  EXPECT_EQ(r.silent_at(301ms), (std::vector<std::string>{"amy", "zed"}));
  EXPECT_EQ(r.silent_at(501ms), std::vector<std::string>{"kim"});
}

TEST(VoiceReceiver, NewUsersTakeTheStoredVolume) {
  Receiver r;
  {
    std::lock_guard lk(r.shared->volumes_mu);
    r.shared->volumes["amy"] = 0.5f;
  }
  r.at(0ms, audio_from("amy", Bytes(10, 0x90)));
  r.at(0ms, audio_from("bob", Bytes(10, 0x90)));
  {
    std::lock_guard lk(r.shared->volumes_mu);
    // The stored volume is read when a user's first packet creates the entry. Bob had none then
    // and got 1.0, so this later value does not reach him.
    r.shared->volumes["bob"] = 2.0f;  // an existing user keeps its own volume
  }
  r.at(20ms, audio_from("bob", Bytes(10, 0x90)));
  std::lock_guard lk(r.shared->users_mu);
  EXPECT_EQ(r.shared->users.at("amy").volume, 0.5f);
  EXPECT_EQ(r.shared->users.at("bob").volume, 1.0f);
}

TEST(VoiceReceiver, RoomStatePongErrorAndJunk) {
  Receiver r;
  // The last argument is the datagram length, here one byte under the 71 needed; neither an event
  // nor a watch value may result.
  r.at(0ms, room_state("oda", 2, 8, 70));  // too short: ignored
  EXPECT_EQ(r.app.count(), 0u);
  EXPECT_FALSE(r.watch.second.get());

  r.at(0ms, room_state("oda", 2, 8, 71));
  ASSERT_TRUE(r.watch.second.get());
  // One room state feeds both the watch and the voice:state event, so both are checked.
  EXPECT_EQ(*r.watch.second.get(), (voice::RoomInfo{"oda", 2, 8}));
  auto st = r.app.events("voice:state");
  ASSERT_EQ(st.size(), 1u);
  EXPECT_EQ(st[0].payload.dump(), R"({"connected":true,"in_room":true,"room_id":"oda","user_count":2,"max_users":8})");

  auto pong = voice::build_ping(1000.0);
  pong[0] = 12;
  r.at(0ms, pong, 1250.0);
  // 900 - 1000 would be -100 ms; it is reported as 0.0.
  r.at(0ms, pong, 900.0);  // the echo lies in the future
  auto rtt = r.app.events("voice:rtt");
  ASSERT_EQ(rtt.size(), 2u);
  EXPECT_EQ(rtt[0].payload.dump(), R"({"ms":250.0})");
  EXPECT_EQ(rtt[1].payload.dump(), R"({"ms":0.0})");

  r.at(0ms, Bytes{255});
  r.at(0ms, Bytes{255, 'b', 'o', 'o', 'm'});
  auto err = r.app.events("voice:error");
  ASSERT_EQ(err.size(), 2u);
  EXPECT_EQ(err[0].payload.dump(), R"({"message":""})");
  EXPECT_EQ(err[1].payload.dump(), R"({"message":"boom"})");

  const std::size_t before = r.app.count();
  // In order: a pong without its 8 time bytes, audio announcing a 9-byte id but holding one, an
  // unknown type, an auth reply, which is not handled here, and a client's own auth type. The cut
  // audio must not create a user either.
  for (const Bytes& junk : {Bytes{12, 1, 2}, Bytes{5, 0, 0, 9, 'x'}, Bytes{99, 1, 2, 3}, Bytes{2, 0}, Bytes{1}})
    r.at(0ms, junk);
  EXPECT_EQ(r.app.count(), before);
  std::lock_guard lk(r.shared->users_mu);
  EXPECT_TRUE(r.shared->users.empty());
}

TEST(VoiceReceiver, LevelEventCarriesTheFloat) {
  voice_test::TimedApp app;
  // Widened to double, 0.1f would print as 0.10000000149011612, so the exact text below proves the
  // payload keeps it as a float.
  voice::emit_level(app, 0.1f);
  voice::emit_not_connected(app);
  EXPECT_EQ(app.events("voice:level")[0].payload.dump(), R"({"mic":0.1})");
  EXPECT_EQ(app.events("voice:state")[0].payload.dump(),
            R"({"connected":false,"in_room":false,"room_id":null,"user_count":0,"max_users":0})");
}

}  // namespace
