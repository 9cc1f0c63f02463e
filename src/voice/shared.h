// What a voice session's tasks, its commands and the audio callbacks share.
// Lock order: the session slot, then the map of users, then the map of
// volumes. The audio callbacks take only the map of users and atomics.
#pragma once

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "voice/watch.h"

namespace voice {

constexpr std::size_t kQueueReserve = 48000;  // room reserved once a user's first samples arrive
constexpr std::size_t kQueueCap = 16000;      // newest samples a queue keeps (333 ms)
// Remote users held at once. Ids come from the server's datagrams alone, so
// without a bound a few bytes each would reserve a queue apiece.
constexpr std::size_t kMaxRemoteUsers = 64;

// A FIFO of samples in a ring that grows only when full, so appends do not
// allocate once it has its room.
class SampleQueue {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void push_back(float v) {
    if (size_ == ring_.size()) grow();
    ring_[(head_ + size_) % ring_.size()] = v;
    ++size_;
  }
  float pop_front() {
    float v = ring_[head_];
    head_ = (head_ + 1) % ring_.size();
    --size_;
    return v;
  }
  // Drops the oldest samples until at most `n` remain.
  void keep_newest(std::size_t n) {
    if (size_ <= n) return;
    head_ = (head_ + (size_ - n)) % ring_.size();
    size_ = n;
  }
  void clear() { head_ = size_ = 0; }
  // Room for `n` samples, so appends up to that do not allocate.
  void reserve(std::size_t n) {
    if (n <= ring_.size()) return;
    std::vector<float> next(n);
    for (std::size_t i = 0; i < size_; ++i) next[i] = ring_[(head_ + i) % ring_.size()];
    ring_.swap(next);
    head_ = 0;
  }

 private:
  void grow() { reserve(std::max<std::size_t>(16, ring_.size() * 2)); }
  std::vector<float> ring_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

// Playback state of one remote user.
struct Sender {
  SampleQueue queue;  // mono, 48 kHz; its room is reserved with the first samples
  std::chrono::steady_clock::time_point last_packet;
  float volume = 1.0f;
  bool playing = false;   // pre-roll passed, being mixed
  bool speaking = false;  // audio within the last 300 ms
};

struct Shared {
  std::mutex users_mu;
  std::map<std::string, Sender> users;
  std::mutex volumes_mu;
  std::map<std::string, float> volumes;  // kept across leave and join
  std::atomic<std::uint32_t> mic_level_bits{0};
  std::atomic<std::uint16_t> sequence{0};  // of the next outgoing audio packet
  std::atomic<bool> muted{false};
  std::atomic<bool> deafened{false};

  float mic_level() const { return std::bit_cast<float>(mic_level_bits.load(std::memory_order_relaxed)); }
  void set_mic_level(float v) { mic_level_bits.store(std::bit_cast<std::uint32_t>(v), std::memory_order_relaxed); }
};

// The latest RoomState: the room watch's value (none: in no room).
struct RoomInfo {
  std::string room_id;
  std::uint16_t user_count = 0;
  std::uint16_t max_users = 0;
  bool operator==(const RoomInfo&) const = default;
};
using RoomWatch = Watch<std::optional<RoomInfo>>;

}  // namespace voice
