// Small ZIP file entries decoded, and their CRC-32 checked, on worker threads
// ahead of the extraction loop. The loop still takes the entries one by one in
// archive order and alone makes every check, folder and file in that order:
// an entry that fails to decode fails where it stands, and nothing after it is
// touched. Decoding is where an extraction spends its time; the entries of a
// ZIP are independent, so it is the part that can run side by side.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "archive/zip_reader.h"

namespace archive::zip {

class Ahead {
 public:
  // Entries of at most this many bytes are decoded ahead, into memory.
  static constexpr std::uint64_t kMaxSize = std::uint64_t(4) << 20;

  explicit Ahead(const Reader& reader);
  ~Ahead();
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  struct Decoded {
    std::optional<core::Error> open_error;  // the entry's stream could not be made
    std::optional<core::Error> data_error;  // its data failed to decode or to match its CRC-32
    std::span<const std::uint8_t> bytes;    // valid until the next take()
  };
  // The entry at `index` if it is decoded ahead, once its worker is done.
  // Indices must come in increasing order; entries passed over are released.
  std::optional<Decoded> take(std::size_t index);

 private:
  struct Slot {
    std::unique_ptr<std::uint8_t[]> buf;  // left uninitialised: only decoded bytes are read back
    std::size_t cap = 0;
    std::size_t len = 0;
    bool busy = false;         // a worker is decoding into it
    std::size_t done_for = 0;  // the position in picked_ whose bytes it holds
    std::optional<core::Error> open_error, data_error;
  };
  void work();
  void decode(const Entry& e, Slot& slot, std::span<std::uint8_t> piece) const;

  const Reader& reader_;
  std::vector<std::size_t> picked_;  // entry indices decoded ahead, in order
  std::vector<Slot> slots_;          // picked_[k] goes to slots_[k % size]
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t claimed_ = 0;  // picked entries handed to workers
  std::size_t held_ = 0;     // the first picked entry the loop still holds or will take
  std::size_t next_ = 0;     // the loop's position in picked_
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace archive::zip
