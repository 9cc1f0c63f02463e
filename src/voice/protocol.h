// The voice server's datagrams, byte by byte: one packet per datagram, the
// first byte its type, numbers big-endian, fixed-width texts padded with zero
// bytes or cut. Builders return the exact bytes to send; readers return
// nothing for a datagram too short for its type.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace voice {

using Bytes = std::vector<std::uint8_t>;

enum class VoicePacketType : std::uint8_t {
  Auth = 1,
  AuthReply = 2,
  Join = 3,
  Leave = 4,
  Audio = 5,
  MutePlayer = 8,
  RoomState = 10,
  Ping = 11,
  Pong = 12,
  Error = 255,
};

constexpr std::size_t kFrameSamples = 960;                   // 20 ms at 48 kHz
constexpr std::size_t kAudioPacketSize = 3 + kFrameSamples;  // type, sequence, samples
constexpr std::uint16_t kDefaultMaxUsers = 16;
constexpr std::size_t kAuthBuffer = 2048;
constexpr std::size_t kReceiveBuffer = 4096;

// The UTF-8 bytes of `text` resized to exactly `width`: zero bytes appended, or
// the bytes past the width dropped (a character may be cut).
Bytes pad(std::string_view text, std::size_t width);

Bytes build_auth(std::string_view api_key, std::string_view api_secret, std::string_view user_id,
                 std::string_view display_name);
Bytes build_join(std::string_view room_id, std::optional<std::string_view> password,
                 std::optional<std::uint16_t> max_users);
Bytes build_leave();
Bytes build_mute_player(std::string_view user_id, bool mute);
// `wall_ms`: whole milliseconds since the Unix epoch, 0 before it.
Bytes build_ping(double wall_ms);

// Status of an AuthReply and what authentication makes of it.
struct AuthOutcome {
  std::optional<std::string> token;  // accepted
  std::string error;                 // otherwise, the connect's failure text
};
// Nothing when the datagram is no AuthReply (shorter than 2 bytes or another type).
std::optional<AuthOutcome> read_auth_reply(std::span<const std::uint8_t> d);

struct RoomStatePacket {
  std::string room_id;
  std::uint16_t user_count = 0;
  std::uint16_t max_users = 0;
};
std::optional<RoomStatePacket> read_room_state(std::span<const std::uint8_t> d);

struct AudioPacket {
  std::string user_id;
  std::span<const std::uint8_t> samples;  // µ-law bytes, into the datagram
};
std::optional<AudioPacket> read_audio(std::span<const std::uint8_t> d);

// The echoed time of a Pong.
std::optional<double> read_pong(std::span<const std::uint8_t> d);
// The message of an Error packet (may be empty).
std::optional<std::string> read_error(std::span<const std::uint8_t> d);

// Milliseconds between now and an echoed ping time, never negative.
double round_trip_ms(double now_wall_ms, double echoed);

// The wall clock in whole milliseconds since the Unix epoch (0.0 before it).
double wall_clock_ms();

}  // namespace voice
