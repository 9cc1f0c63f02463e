// The readers of the voice server's UDP datagrams: each is given every input,
// as a datagram of any type may arrive at any time.
#include <cstddef>
#include <cstdint>
#include <span>

#include "voice/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> d(data, size);
  voice::read_auth_reply(d);
  voice::read_room_state(d);
  if (auto a = voice::read_audio(d)) {
    volatile std::uint8_t sink = 0;
    for (std::uint8_t b : a->samples) sink = sink ^ b;  // the span must lie inside the datagram
  }
  voice::read_pong(d);
  voice::read_error(d);
  return 0;
}
