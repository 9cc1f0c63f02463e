// Every datagram of the voice protocol, byte by byte.
#include <gtest/gtest.h>

#include <cstring>

#include "voice/protocol.h"

namespace {

using voice::Bytes;

// Checks the voice datagram builders and readers against byte strings assembled by hand, so a
// shifted field or swapped byte order shows up as a plain mismatch. The small helpers below make
// the pieces and cat() joins them in wire order. Builders are compared as whole packets, while
// readers get tables or variants of one packet: exact length, extra tail, one byte short. The
// tests share no state and can run in any order.
Bytes bytes(std::initializer_list<int> v) {
  Bytes b;
  for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
  return b;
}
// Copies the characters without a terminator, so expected packets spell out their padding or
// closing NUL with zeros().
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes zeros(std::size_t n) { return Bytes(n, 0); }

// The width counts bytes, not characters: the two-byte "\xC3\xA7" at width 1 leaves a lone 0xC3. A
// value that fills the width, like "abcd" at 4, gets no NUL after it.
TEST(VoiceProtocol, PadCutsAndExtends) {
  struct Case {
    std::string in;
    std::size_t width;
    Bytes want;
  } cases[] = {
      {"", 3, zeros(3)},           {"ab", 4, bytes({'a', 'b', 0, 0})}, {"abcd", 4, text("abcd")},
      {"abcdef", 4, text("abcd")}, {"\xC3\xA7", 1, bytes({0xC3})},  // a character cut in the middle
  };
  for (auto& c : cases) EXPECT_EQ(voice::pad(c.in, c.width), c.want) << c.in << "/" << c.width;
}

TEST(VoiceProtocol, AuthLayout) {
  std::string key40(40, 'k'), key10(10, 'k');
  struct Case {
    std::string key, secret, user, name;
    Bytes want;
  } cases[] = {
      {key10, "s", "u1", "Ali",
       cat({bytes({1}), text(key10), zeros(22), text("s"), zeros(63), text("u1"), zeros(1), text("Ali"), zeros(1)})},
      {key40, std::string(70, 's'), "", "", cat({bytes({1}), Bytes(32, 'k'), Bytes(64, 's'), zeros(2)})},
  };
  for (auto& c : cases) {
    auto got = voice::build_auth(c.key, c.secret, c.user, c.name);
    EXPECT_EQ(got, c.want) << c.key.size();
    // 99 is the type byte, 32 for the key, 64 for the secret and one NUL after each of the two
    // names. The first case gives 99 + 2 + 3 = 104.
    EXPECT_EQ(got.size(), 99 + c.user.size() + c.name.size());
  }
}

TEST(VoiceProtocol, JoinLayout) {
  // With no limit given, the big-endian pair 0x00 0x10 asks for 16 users, and a missing password
  // still takes its 32 zero bytes.
  Bytes defaults = cat({bytes({3}), text("lobby"), zeros(59), bytes({0x00, 0x00, 0x10, 0x02, 0xFF}), zeros(32)});
  EXPECT_EQ(voice::build_join("lobby", std::nullopt, std::nullopt), defaults);

  // 300 is 0x012C, sent high byte first. The 80-character room and 40-character password are cut
  // to 64 and 32, keeping the size at 1 + 64 + 5 + 32 = 102.
  Bytes given = cat({bytes({3}), Bytes(64, 'r'), bytes({0x00, 0x01, 0x2C, 0x02, 0xFF}), Bytes(32, 'p')});
  EXPECT_EQ(voice::build_join(std::string(80, 'r'), std::string(40, 'p'), 300), given);
  EXPECT_EQ(given.size(), 102u);
}

TEST(VoiceProtocol, LeaveMuteAndPing) {
  EXPECT_EQ(voice::build_leave(), bytes({4}));
  EXPECT_EQ(voice::build_mute_player("bob", true), cat({bytes({8, 3}), text("bob"), bytes({1})}));
  EXPECT_EQ(voice::build_mute_player("", false), bytes({8, 0, 0}));
  // The id length travels in one byte, so 300 characters are cut to 255 and the packet is 2 + 255
  // + 1 = 258 bytes.
  std::string long_id(300, 'x');
  auto m = voice::build_mute_player(long_id, true);
  ASSERT_EQ(m.size(), 258u);
  EXPECT_EQ(m[1], 255);
  EXPECT_EQ(Bytes(m.begin() + 2, m.end() - 1), Bytes(255, 'x'));
  EXPECT_EQ(m.back(), 1);

  // 1700000000000 ms as an IEEE 754 double, big-endian.
  double t = 1700000000000.0;
  std::uint64_t bits;
  std::memcpy(&bits, &t, 8);
  Bytes want{11};
  // Shifting from the top byte down gives big-endian output whatever the byte order of the host.
  for (int i = 7; i >= 0; --i) want.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  EXPECT_EQ(voice::build_ping(t), want);
  EXPECT_EQ(voice::build_ping(0.0), cat({bytes({11}), zeros(8)}));
}

TEST(VoiceProtocol, AuthReplies) {
  // The token field is 32 bytes, here "abc" and 29 zeros; reading stops at the first NUL.
  Bytes token = cat({bytes({2, 0}), text("abc"), zeros(29)});
  // Two bytes are enough to count as a reply, so a 31-byte token field is a reply with an error,
  // whereas a lone type byte is no reply. Statuses without a text of their own, such as 200, share
  // the general message. A byte that is not UTF-8 comes back as U+FFFD.
  struct Case {
    Bytes d;
    bool is_reply;
    std::optional<std::string> token;
    std::string error;
  } cases[] = {
      {token, true, "abc", ""},
      {cat({token, text("tail")}), true, "abc", ""},
      {cat({bytes({2, 0}), Bytes(32, 'T')}), true, std::string(32, 'T'), ""},
      {cat({bytes({2, 0}), Bytes(31, 'T')}), true, std::nullopt, "Kimlik doğrulama hatası"},
      {bytes({2, 1}), true, std::nullopt, "Geçersiz API anahtarı"},
      {bytes({2, 2}), true, std::nullopt, "Geçersiz API secret"},
      {bytes({2, 3}), true, std::nullopt, "Kimlik doğrulama hatası"},
      {bytes({2, 4}), true, std::nullopt, "Voice hizmeti pasif"},
      {bytes({2, 5}), true, std::nullopt, "Maksimum bağlantı sayısına ulaşıldı"},
      {bytes({2, 200}), true, std::nullopt, "Kimlik doğrulama hatası"},
      {bytes({2}), false, std::nullopt, ""},
      {bytes({12, 0}), false, std::nullopt, ""},
      {cat({bytes({2, 0}), bytes({0xFF}), zeros(31)}), true, "\xEF\xBF\xBD", ""},
  };
  int i = 0;
  for (auto& c : cases) {
    auto r = voice::read_auth_reply(c.d);
    ASSERT_EQ(r.has_value(), c.is_reply) << "case " << i;
    if (r) {
      EXPECT_EQ(r->token, c.token) << "case " << i;
      EXPECT_EQ(r->error, c.error) << "case " << i;
    }
    ++i;
  }
}

TEST(VoiceProtocol, RoomStates) {
  // The id fills bytes 1 to 64, the user count 66 and 67, the limit 68 and 69. The nonzero 0xEE
  // and 0x77 around the numbers would spoil them if an offset slipped by one.
  Bytes s71 = cat({bytes({10}), text("oda"), zeros(61), bytes({0xEE, 0x00, 0x03, 0x00, 0x10, 0x77})});
  auto r = voice::read_room_state(s71);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->room_id, "oda");
  EXPECT_EQ(r->user_count, 3);
  EXPECT_EQ(r->max_users, 16);

  // Both numbers are still complete in these 70 bytes, yet the reader insists on 71.
  Bytes s70(s71.begin(), s71.end() - 1);
  EXPECT_FALSE(voice::read_room_state(s70));

  // An id that uses all 64 bytes has no NUL, so the field width has to end it.
  Bytes full = cat({bytes({10}), Bytes(64, 'z'), zeros(6)});
  ASSERT_TRUE(voice::read_room_state(full));
  EXPECT_EQ(voice::read_room_state(full)->room_id, std::string(64, 'z'));

  Bytes longer = cat({s71, text("more")});
  EXPECT_EQ(voice::read_room_state(longer)->room_id, "oda");
}

TEST(VoiceProtocol, AudioFromServer) {
  struct Case {
    Bytes d;
    bool ok;
    std::string user;
    std::size_t samples;
  } cases[] = {
      {cat({bytes({5, 0, 1, 3}), text("bob"), Bytes(960, 0x80)}), true, "bob", 960},
      {cat({bytes({5, 0, 1, 3}), text("bob")}), true, "bob", 0},  // no samples: still audio
      {cat({bytes({5, 9, 9, 0}), bytes({1, 2})}), true, "", 2},   // the user with the empty id
      {cat({bytes({5, 0, 1, 4}), text("bob")}), false, "", 0},    // shorter than 4 + L
      {bytes({5, 0, 1}), false, "", 0},
  };
  int i = 0;
  for (auto& c : cases) {
    auto a = voice::read_audio(c.d);
    ASSERT_EQ(a.has_value(), c.ok) << "case " << i;
    if (a) {
      EXPECT_EQ(a->user_id, c.user) << "case " << i;
      EXPECT_EQ(a->samples.size(), c.samples) << "case " << i;
    }
    ++i;
  }
}

TEST(VoiceProtocol, PongErrorAndRoundTrip) {
  // A pong has the layout of a ping with type 12, so changing the first byte makes a valid one.
  auto ping = voice::build_ping(1234.0);
  ping[0] = 12;
  EXPECT_EQ(voice::read_pong(ping), 1234.0);
  Bytes longer = cat({ping, text("xx")});
  EXPECT_EQ(voice::read_pong(longer), 1234.0);
  EXPECT_FALSE(voice::read_pong(Bytes(ping.begin(), ping.end() - 1)));

  EXPECT_EQ(voice::read_error(bytes({255})), "");
  EXPECT_EQ(voice::read_error(cat({bytes({255}), text("Oda dolu")})), "Oda dolu");

  EXPECT_EQ(voice::round_trip_ms(1500.0, 1000.0), 500.0);
  // The first argument is the current time, the second the echoed one; a negative difference is
  // clamped to 0.
  EXPECT_EQ(voice::round_trip_ms(1000.0, 5000.0), 0.0);  // an echo from the future
}

}  // namespace
