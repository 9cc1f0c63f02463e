// The tasks of a voice session, all on the link's strand: the receiver (every
// datagram from the server), the 100 ms ticker (pings, speaking timeouts,
// microphone level) and the packet forwarder (captured audio to the server
// while in a room). A Task can be aborted; it then ends at its next wait.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/app.h"
#include "voice/codec.h"
#include "voice/link.h"
#include "voice/packet_channel.h"
#include "voice/shared.h"

namespace voice {

constexpr auto kTickPeriod = std::chrono::milliseconds(100);
constexpr std::uint32_t kPingTicks = 50;  // about 5 s
constexpr auto kSpeakingTimeout = std::chrono::milliseconds(300);

class Task {
 public:
  static Task spawn(const asio::strand<asio::any_io_executor>& strand, asio::awaitable<void> body);
  void abort() const;
  // Waits until the task has ended (after an abort, at its next wait).
  bool wait_ended(std::chrono::milliseconds timeout) const;

 private:
  struct State;
  std::shared_ptr<State> st_;
};

struct ReceiverContext {
  core::App* app;
  std::shared_ptr<Shared> shared;
  std::shared_ptr<const MulawTable> table;
  RoomWatch::Writer room;
};

// One datagram from the server (length > 0).
void handle_datagram(ReceiverContext& ctx, std::span<const std::uint8_t> d, std::chrono::steady_clock::time_point now,
                     double wall_ms);

// Clears the speaking flag of users silent for more than 300 ms; their ids, in
// the map's order. Silent users with nothing left to play are let go.
std::vector<std::string> end_speaking(Shared& shared, std::chrono::steady_clock::time_point now);

// Ends by itself only when receiving fails, after `on_failure` (run on the
// blocking pool).
asio::awaitable<void> receiver_task(ReceiverContext ctx, std::shared_ptr<Link> link, std::function<void()> on_failure);
asio::awaitable<void> ticker_task(core::App* app, std::shared_ptr<Link> link, std::shared_ptr<Shared> shared);
asio::awaitable<void> packet_forwarder(PacketChannel::Receiver packets, RoomWatch::Reader room,
                                       std::shared_ptr<Link> link);

}  // namespace voice
