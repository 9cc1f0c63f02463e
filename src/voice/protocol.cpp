/*
 * Turns requests into datagrams and datagrams into values, with no state of its own. The builders
 * put fields at fixed offsets through pad and put_u16; the readers check length and type byte
 * before touching a field, so a caller can pass in whatever arrived. build_ping and read_pong use
 * the same byte layout, which lets round_trip_ms compare an echoed time with the clock.
 */
#include "voice/protocol.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/host.h"

namespace voice {

namespace {

void put_u16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

// The caller must have checked that at + 2 bytes are there. Bytes 01 02 give 258.
std::uint16_t get_u16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>((d[at] << 8) | d[at + 1]);
}

void append(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
void append(Bytes& b, const Bytes& s) { b.insert(b.end(), s.begin(), s.end()); }

// Server text, invalid UTF-8 replaced, trailing NUL characters removed.
std::string server_text(std::span<const std::uint8_t> d, bool trim_nul) {
  std::string s = platform::utf8_lossy(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
  if (trim_nul)
    while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

std::uint8_t type_byte(VoicePacketType t) { return static_cast<std::uint8_t>(t); }

// False for an empty datagram, which is what lets read_error skip the type byte without a length
// check.
bool is(std::span<const std::uint8_t> d, VoicePacketType t) { return !d.empty() && d[0] == type_byte(t); }

}  // namespace

// With width 4, "ab" becomes 61 62 00 00 and "abcdef" becomes 61 62 63 64.
Bytes pad(std::string_view text, std::size_t width) {
  Bytes b(width, 0);
  std::copy_n(text.begin(), std::min(width, text.size()), b.begin());  // an empty view may hold no pointer
  return b;
}

Bytes build_auth(std::string_view api_key, std::string_view api_secret, std::string_view user_id,
                 std::string_view display_name) {
  Bytes b;
  // 99 = type 1 + key 32 + secret 64 + the two zero bytes that end the id and the name, so the
  // buffer is not reallocated while it is filled.
  b.reserve(99 + user_id.size() + display_name.size());
  b.push_back(type_byte(VoicePacketType::Auth));
  append(b, pad(api_key, 32));
  append(b, pad(api_secret, 64));
  append(b, user_id);
  b.push_back(0);
  append(b, display_name);
  b.push_back(0);
  return b;
}

// Offsets: type 0, room id 1 to 64, user limit 66 and 67, password 70 to 101, 102 bytes in all. No
// password gives the same 32 zero bytes as an empty one.
Bytes build_join(std::string_view room_id, std::optional<std::string_view> password,
                 std::optional<std::uint16_t> max_users) {
  Bytes b;
  b.reserve(102);
  b.push_back(type_byte(VoicePacketType::Join));
  append(b, pad(room_id, 64));
  b.push_back(0x00);
  put_u16(b, max_users.value_or(kDefaultMaxUsers));
  b.push_back(0x02);
  b.push_back(0xFF);
  append(b, pad(password.value_or(std::string_view()), 32));
  return b;
}

Bytes build_leave() { return Bytes{type_byte(VoicePacketType::Leave)}; }

Bytes build_mute_player(std::string_view user_id, bool mute) {
  // The length has a single byte, so a 300-byte id is cut to 255 and the packet is 258 bytes long.
  const std::size_t len = std::min<std::size_t>(user_id.size(), 255);
  Bytes b;
  b.reserve(3 + len);
  b.push_back(type_byte(VoicePacketType::MutePlayer));
  b.push_back(static_cast<std::uint8_t>(len));
  append(b, user_id.substr(0, len));
  b.push_back(mute ? 1 : 0);
  return b;
}

Bytes build_ping(double wall_ms) {
  Bytes b(9);
  b[0] = type_byte(VoicePacketType::Ping);
  std::uint64_t bits;
  std::memcpy(&bits, &wall_ms, 8);
  // Most significant byte first: i = 0 shifts by 56, i = 7 by 0. So 1.0 is sent as 3F F0 and six
  // zero bytes.
  for (int i = 0; i < 8; ++i) b[1 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  return b;
}

std::optional<AuthOutcome> read_auth_reply(std::span<const std::uint8_t> d) {
  if (d.size() < 2 || !is(d, VoicePacketType::AuthReply)) return std::nullopt;
  switch (d[1]) {
    case 0:
      // An acceptance needs 2 + 32 bytes. A shorter one counts as a failure, not as a foreign
      // datagram, so authenticate stops instead of trying again.
      if (d.size() < 34) return AuthOutcome{std::nullopt, "Kimlik doğrulama hatası"};
      return AuthOutcome{server_text(d.subspan(2, 32), true), {}};
    case 1: return AuthOutcome{std::nullopt, "Geçersiz API anahtarı"};
    case 2: return AuthOutcome{std::nullopt, "Geçersiz API secret"};
    case 4: return AuthOutcome{std::nullopt, "Voice hizmeti pasif"};
    case 5: return AuthOutcome{std::nullopt, "Maksimum bağlantı sayısına ulaşıldı"};
    default: return AuthOutcome{std::nullopt, "Kimlik doğrulama hatası"};
  }
}

std::optional<RoomStatePacket> read_room_state(std::span<const std::uint8_t> d) {
  // The highest byte read is 69, but 71 bytes are required; bytes 65 and 70 are not looked at.
  if (d.size() < 71 || !is(d, VoicePacketType::RoomState)) return std::nullopt;
  return RoomStatePacket{server_text(d.subspan(1, 64), true), get_u16(d, 66), get_u16(d, 68)};
}

std::optional<AudioPacket> read_audio(std::span<const std::uint8_t> d) {
  if (d.size() < 4 || !is(d, VoicePacketType::Audio)) return std::nullopt;
  const std::size_t len = d[3];
  // With a 5-byte id, 9 bytes are enough: the id is at 4 to 8 and the samples are empty. The
  // samples point into d, so they must be used before its buffer is filled again.
  if (d.size() < 4 + len) return std::nullopt;
  return AudioPacket{server_text(d.subspan(4, len), false), d.subspan(4 + len)};
}

std::optional<double> read_pong(std::span<const std::uint8_t> d) {
  if (d.size() < 9 || !is(d, VoicePacketType::Pong)) return std::nullopt;
  std::uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | d[1 + i];
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

std::optional<std::string> read_error(std::span<const std::uint8_t> d) {
  if (!is(d, VoicePacketType::Error)) return std::nullopt;
  return server_text(d.subspan(1), false);
}

double round_trip_ms(double now_wall_ms, double echoed) {
  double ms = now_wall_ms - echoed;
  // The wall clock can be set back between ping and pong: now 990 against an echoed 1000 gives 0,
  // not -10. An echoed NaN fails the comparison and gives 0 too.
  return ms > 0 ? ms : 0.0;
}

double wall_clock_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms > 0 ? static_cast<double>(ms) : 0.0;
}

}  // namespace voice
