// The unbounded packet channel between the capture callback and its packet
// forwarder. Sending never blocks and takes no lock (one node per packet on a
// single-producer list, an eventfd as the doorbell), so it is safe on the
// audio system's real-time thread. The channel closes when its sender is gone.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

#include "voice/protocol.h"

namespace voice {

class PacketChannel {
  struct Core;

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<Core> c) : c_(std::move(c)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& o) noexcept;
    ~Sender();
    // False when the receiver is gone (the packet is dropped).
    bool send(Bytes packet) const;
    explicit operator bool() const { return c_ != nullptr; }

   private:
    std::shared_ptr<Core> c_;
  };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<Core> c) : c_(std::move(c)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver();
    // The next packet; none once the sender is gone and every packet was taken.
    asio::awaitable<std::optional<Bytes>> recv();
    // The next packet if one is there (tests, benchmarks).
    std::optional<Bytes> try_recv();
    bool closed() const;

   private:
    std::shared_ptr<Core> c_;
  };

  // The receiver waits on `ex`.
  static std::pair<Sender, Receiver> make(const asio::any_io_executor& ex);
};

}  // namespace voice
