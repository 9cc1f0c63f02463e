/*
 * Passes packets from one producer to one consumer over a linked list that starts with an already
 * emptied node. send links a node behind tail and then rings the eventfd; recv pops first and
 * sleeps on the eventfd only when it finds nothing. Both ends share one Core, and each sets a flag
 * there when it goes.
 */
#include "voice/packet_channel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace voice {

struct PacketChannel::Core {
  struct Node {
    Bytes data;
    std::atomic<Node*> next{nullptr};
  };

  explicit Core(const asio::any_io_executor& ex) : doorbell(ex) {
    int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    doorbell.assign(fd);
    head = tail = new Node();
  }
  ~Core() {
    while (head) {
      Node* n = head->next.load(std::memory_order_relaxed);
      delete head;
      head = n;
    }
  }

  void ring() {
    std::uint64_t one = 1;
    // A write refused because the counter is full loses no wake-up: the descriptor is already
    // readable then.
    [[maybe_unused]] auto r = ::write(doorbell.native_handle(), &one, sizeof one);
  }
  std::optional<Bytes> pop() {
    Node* next = head->next.load(std::memory_order_acquire);
    if (!next) return std::nullopt;
    Bytes b = std::move(next->data);
    // The node just emptied becomes the new head, so head is never null here and the consumer need
    // not touch tail.
    delete head;
    head = next;
    return b;
  }

  asio::posix::stream_descriptor doorbell;
  Node* head;  // consumer's: the node before the oldest packet
  Node* tail;  // producer's: the newest node
  std::atomic<bool> sender_gone{false};
  std::atomic<bool> receiver_gone{false};
};

PacketChannel::Sender& PacketChannel::Sender::operator=(Sender&& o) noexcept {
  if (this != &o) {
    // The old channel must be closed, not just let go: this local's destructor sets sender_gone
    // and rings, without which its receiver would sleep on.
    Sender old(std::move(*this));
    c_ = std::move(o.c_);
  }
  return *this;
}

PacketChannel::Sender::~Sender() {
  if (!c_) return;
  c_->sender_gone.store(true, std::memory_order_release);
  c_->ring();
}

bool PacketChannel::Sender::send(Bytes packet) const {
  if (!c_ || c_->receiver_gone.load(std::memory_order_acquire)) return false;
  auto* n = new Core::Node();
  n->data = std::move(packet);
  // Publishes the node to pop's acquire load, so its data must be in place before this store.
  c_->tail->next.store(n, std::memory_order_release);
  c_->tail = n;
  c_->ring();
  return true;
}

PacketChannel::Receiver::~Receiver() {
  if (c_) c_->receiver_gone.store(true, std::memory_order_release);
}

std::optional<Bytes> PacketChannel::Receiver::try_recv() { return c_->pop(); }

bool PacketChannel::Receiver::closed() const { return c_->sender_gone.load(std::memory_order_acquire); }

asio::awaitable<std::optional<Bytes>> PacketChannel::Receiver::recv() {
  for (;;) {
    if (auto b = c_->pop()) co_return b;
    // A last packet may have come between the pop above and this check, so look once more; further
    // ones are left to the next calls.
    if (c_->sender_gone.load(std::memory_order_acquire)) co_return c_->pop();
    std::uint64_t count = 0;
    asio::error_code ec;
    // Reading resets the counter, so several rings may give one wake-up and a stale ring may find
    // no packet; the loop pops again in both cases.
    co_await c_->doorbell.async_read_some(asio::buffer(&count, sizeof count),
                                          asio::redirect_error(asio::use_awaitable, ec));
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) throw std::system_error(ec);
  }
}

std::pair<PacketChannel::Sender, PacketChannel::Receiver> PacketChannel::make(const asio::any_io_executor& ex) {
  auto c = std::make_shared<Core>(ex);
  return {Sender(c), Receiver(c)};
}

}  // namespace voice
