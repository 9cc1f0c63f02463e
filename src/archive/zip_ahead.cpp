#include "archive/zip_ahead.h"

#include <zlib.h>

#include <algorithm>
#include <system_error>

namespace archive::zip {

namespace {

constexpr std::size_t kAheadPiece = 262144;
constexpr std::size_t kNotDone = SIZE_MAX;

// Half the cores, at most four: the machine is shared with whatever else runs,
// and the loop that writes the files is the limit beyond that.
std::size_t worker_count(std::size_t picked) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min({std::max<std::size_t>(1, cores / 2), std::size_t(4), picked});
}

}  // namespace

Ahead::Ahead(const Reader& reader) : reader_(reader) {
  const auto& entries = reader.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (!e.is_dir() && !e.is_symlink() && e.size <= kMaxSize) picked_.push_back(i);
  }
  const std::size_t n = worker_count(picked_.size());
  if (n == 0) return;
  // Two slots a worker: one being decoded while the loop writes out the other.
  slots_.resize(2 * n);
  for (auto& s : slots_) s.done_for = kNotDone;
  for (std::size_t k = 0; k < n; ++k) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // fewer threads than asked for: the ones that started do the work
    }
  }
  // Not one worker: every entry is decoded by the loop itself.
  if (workers_.empty()) picked_.clear();
}

Ahead::~Ahead() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  for (auto& t : workers_) t.join();
}

void Ahead::work() {
  std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[kAheadPiece]);
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] {
      return stop_ || claimed_ >= picked_.size() ||
             (claimed_ < held_ + slots_.size() && !slots_[claimed_ % slots_.size()].busy);
    });
    if (stop_ || claimed_ >= picked_.size()) return;
    const std::size_t k = claimed_++;
    Slot& slot = slots_[k % slots_.size()];
    slot.busy = true;
    lock.unlock();
    decode(reader_.entries()[picked_[k]], slot, {piece.get(), kAheadPiece});
    lock.lock();
    slot.busy = false;
    slot.done_for = k;
    cv_.notify_all();
  }
}

void Ahead::decode(const Entry& e, Slot& s, std::span<std::uint8_t> piece) const {
  s.open_error.reset();
  s.data_error.reset();
  s.len = 0;
  auto stream = reader_.stream(e, piece);
  if (!stream) {
    s.open_error = std::move(stream).take_error();
    return;
  }
  // One byte of room past the declared size, so that the stream is asked for
  // more and can tell an entry that runs longer.
  const std::size_t need = static_cast<std::size_t>(e.size) + 1;
  if (s.cap < need) {
    s.buf.reset(new std::uint8_t[need]);
    s.cap = need;
  }
  for (;;) {
    auto n = (*stream)->read(s.buf.get() + s.len, s.cap - s.len);
    if (!n) {
      s.data_error = std::move(n).take_error();
      return;
    }
    if (*n == 0) break;
    s.len += *n;
  }
  const auto crc = static_cast<std::uint32_t>(::crc32(0, s.buf.get(), static_cast<uInt>(s.len)));
  if (crc != e.crc) s.data_error = invalid("Invalid checksum");
}

std::optional<Ahead::Decoded> Ahead::take(std::size_t index) {
  while (next_ < picked_.size() && picked_[next_] < index) ++next_;
  const bool picked = next_ < picked_.size() && picked_[next_] == index;
  std::unique_lock lock(mu_);
  // What the loop held before is free again, and so are the entries passed over.
  held_ = next_;
  claimed_ = std::max(claimed_, held_);
  cv_.notify_all();
  if (!picked) return std::nullopt;
  Slot& s = slots_[next_ % slots_.size()];
  const std::size_t k = next_++;
  cv_.wait(lock, [&] { return s.done_for == k; });
  Decoded d;
  if (s.open_error) d.open_error = std::move(s.open_error);
  if (s.data_error) d.data_error = std::move(s.data_error);
  d.bytes = {s.buf.get(), s.len};
  return d;
}

}  // namespace archive::zip
