// A large version brought in block by block: a few block requests in flight,
// each block checked against its name as it arrives and written at its place
// in the temporary file, while the whole-file digest is taken in file order.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/sha256.h"
#include "sync/pull.h"

namespace devsync {

namespace {

// Block requests in flight at once.
constexpr std::size_t kBlockWorkers = 4;
// Blocks held in memory at once, written but not yet in the whole-file
// digest: the digest runs behind the downloads by at most this many.
constexpr std::size_t kBlocksHeld = 8;
// What arrives of a block goes to the file in pieces of this size.
constexpr std::size_t kWriteStep = 512u << 10;
// The most of an answer outside 2xx kept for its message.
constexpr std::size_t kErrorBodyMost = 65536;

bool block_name(const std::string& h) {
  return h.size() == 64 && h.find_first_not_of("0123456789abcdef") == std::string::npos;
}

class BlockRun {
 public:
  BlockRun(const Client& c, std::vector<std::string> names, std::uint64_t size, int fd)
      : c_(c), names_(std::move(names)), size_(size), fd_(fd), ready_(names_.size(), false) {
    for (std::size_t i = 0; i < std::min(kBlocksHeld, names_.size()); ++i) slots_.emplace_back(new char[kBlockSize]);
  }

  core::Result<FileHash> run(const std::function<void(float)>& progress) {
    std::vector<std::jthread> pool;
    for (std::size_t w = 0; w < std::min(kBlockWorkers, names_.size()); ++w) pool.emplace_back([this] { work(); });
    auto out = digest(progress);
    stop();
    return out;
  }

 private:
  std::size_t length(std::size_t k) const {
    return static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, size_ - k * kBlockSize));
  }
  char* slot(std::size_t k) { return slots_[k % slots_.size()].get(); }

  void stop() {
    std::lock_guard lk(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
  // The first failure is the one told; the requests it stops fail after it.
  void failed(core::Error e) {
    std::lock_guard lk(mu_);
    if (!error_) error_ = std::move(e);
    stopped_ = true;
    cv_.notify_all();
  }

  // Takes the blocks in order while their slots are free.
  void work() {
    for (;;) {
      std::size_t k;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return stopped_ || next_ >= names_.size() || next_ < hashed_ + slots_.size(); });
        if (stopped_ || next_ >= names_.size()) return;
        k = next_++;
      }
      auto got = fetch(k);
      if (!got) return failed(std::move(got).take_error());
      std::lock_guard lk(mu_);
      ready_[k] = true;
      cv_.notify_all();
    }
  }

  // Block k into its slot, digested and written at its offset as it arrives
  // (while the bytes are still in the cache), then checked.
  core::Result<void> fetch(std::size_t k) {
    const std::string& name = names_[k];
    const std::size_t want = length(k);
    const off_t at = static_cast<off_t>(k * kBlockSize);
    char* buf = slot(k);
    std::size_t got = 0, written = 0;
    core::Sha256 sha;
    long status = 0;
    bool too_long = false;
    std::optional<core::Error> write_error;
    std::string error_body;
    auto write_out = [&] {
      auto w = write_at(buf + written, got - written, at + static_cast<off_t>(written));
      if (!w) write_error = std::move(w).take_error();
      written = got;
      return !write_error;
    };
    auto req = c_.request("GET", "/api/sync/blocks/" + name);
    req.buffer_size = kBlockTransferBuffer;
    req.on_headers = [&](long s, const std::string&, const core::http::HeaderList&) { status = s; };
    req.on_data = [&](const char* d, std::size_t n) {
      if (status < 200 || status > 299) {
        error_body.append(d, std::min(n, kErrorBodyMost - std::min(kErrorBodyMost, error_body.size())));
        return true;
      }
      if (stopped_) return false;
      if (n > want - got) {
        too_long = true;
        return false;
      }
      std::memcpy(buf + got, d, n);
      sha.update(d, n);
      got += n;
      return got - written < kWriteStep || write_out();
    };
    req.on_progress = [&](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) { return !stopped_; };
    auto r = c_.send(std::move(req));
    if (write_error) return std::move(*write_error);
    if (too_long) return core::fail(core::Code::corrupt, "blok {} doğrulanamadı", name);
    if (!r) return std::move(r).take_error();
    if (!r->success()) {
      r->body = std::move(error_body);
      return core::fail(api_err(*r));
    }
    if (got != want || core::hex(sha.finish()) != name)
      return core::fail(core::Code::corrupt, "blok {} doğrulanamadı", name);
    if (!write_out()) return std::move(*write_error);
    // Handed to the disk now, so that the flush before the rename finds little left.
    ::sync_file_range(fd_, at, static_cast<off_t>(got), SYNC_FILE_RANGE_WRITE);
    return {};
  }
  core::Result<void> write_at(const char* d, std::size_t n, off_t at) const {
    for (std::size_t done = 0; done < n;) {
      ssize_t w = ::pwrite(fd_, d + done, n - done, at + static_cast<off_t>(done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return core::fail(core::Code::io, "{}", std::strerror(errno));
      done += static_cast<std::size_t>(w);
    }
    return {};
  }

  // The whole-file digest of the blocks in order, each slot freed once it is in.
  core::Result<FileHash> digest(const std::function<void(float)>& progress) {
    core::Sha256 whole;
    float shown = -1;
    for (std::size_t k = 0; k < names_.size(); ++k) {
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return ready_[k] || stopped_; });
        if (!ready_[k]) return error_ ? *error_ : core::fail(core::Code::cancelled, "durduruldu");
      }
      whole.update(slot(k), length(k));
      {
        std::lock_guard lk(mu_);
        hashed_ = k + 1;
        cv_.notify_all();
      }
      const float f = static_cast<float>(k + 1) / static_cast<float>(names_.size());
      if (progress && (f - shown >= 0.01f || k + 1 == names_.size())) {
        shown = f;
        progress(f);
      }
    }
    FileHash out;
    out.size = size_;
    out.hash = core::hex(whole.finish());
    out.blocks = names_;
    return out;
  }

  const Client& c_;
  const std::vector<std::string> names_;
  const std::uint64_t size_;
  const int fd_;
  std::vector<std::unique_ptr<char[]>> slots_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<bool> ready_;
  std::size_t next_ = 0;              // the first block no worker has taken
  std::size_t hashed_ = 0;            // the blocks in the whole-file digest
  std::atomic<bool> stopped_{false};  // set under mu_, read by the requests too
  std::optional<core::Error> error_;
};

// A node's version list; nothing when the service refuses it.
core::Result<std::optional<Json>> version_list(const Client& c, std::int64_t node) {
  const std::string path = fmt::format("/api/sync/nodes/{}/versions", node);
  auto r = c.get(path);
  if (!r) return std::move(r).take_error();
  if (!r->success()) return std::optional<Json>();
  Json list = Json::parse(r->body, nullptr, false);
  if (!list.is_array()) return core::fail(decode_error(c.api() + path));
  return std::optional<Json>(std::move(list));
}

bool is_version(const Json& v, std::int64_t version_id) {
  return v.is_object() && v.contains("id") && v["id"].is_number_integer() && v["id"].get<std::int64_t>() == version_id;
}

// The record of version `version_id` in the node's version list; none when the
// service refuses the list or the version is not in it.
core::Result<std::optional<Json>> listed_version(const Client& c, std::int64_t node, std::int64_t version_id) {
  auto list = version_list(c, node);
  if (!list) return std::move(list).take_error();
  if (*list)
    for (auto& v : **list)
      if (is_version(v, version_id)) return std::optional<Json>(std::move(v));
  return std::optional<Json>();
}

}  // namespace

core::Result<std::optional<std::uint64_t>> version_size(const Client& c, std::int64_t node, std::int64_t version_id) {
  auto v = listed_version(c, node, version_id);
  if (!v) return std::move(v).take_error();
  if (!*v || !(*v)->contains("size") || !(**v)["size"].is_number_unsigned()) return std::nullopt;
  return (**v)["size"].get<std::uint64_t>();
}

core::Result<std::optional<std::vector<std::string>>> version_blocks(const Client& c, std::int64_t node,
                                                                     std::int64_t version_id) {
  auto v = listed_version(c, node, version_id);
  if (!v) return std::move(v).take_error();
  if (!*v || !(*v)->contains("blocks") || !(**v)["blocks"].is_array()) return std::nullopt;
  // The names go into request paths: a list with anything but digests is not used.
  std::vector<std::string> blocks;
  for (const auto& b : (**v)["blocks"]) {
    if (!b.is_string()) continue;
    if (!block_name(b.get_ref<const std::string&>())) return std::nullopt;
    blocks.push_back(b.get<std::string>());
  }
  return blocks;
}

core::Result<std::optional<bool>> node_has_version(const Client& c, std::int64_t node, std::int64_t version_id) {
  auto list = version_list(c, node);
  if (!list) return std::move(list).take_error();
  if (!*list) return std::nullopt;
  for (const auto& v : **list)
    if (is_version(v, version_id)) return true;
  return false;
}

core::Result<HeldContent> content_held(const Client& c, std::int64_t node, const std::string& hash, std::int64_t own) {
  auto list = version_list(c, node);
  if (!list) return std::move(list).take_error();
  if (!*list) return HeldContent::unsure;
  bool lost_conflict = false, others_conflict = false;
  std::optional<std::int64_t> head_author, older, last_delete;
  for (const auto& v : **list) {
    if (!v.is_object()) continue;
    const bool current = v.value("isCurrent", false);
    std::optional<std::int64_t> author;
    if (v.contains("authorDeviceId") && v["authorDeviceId"].is_number_integer())
      author = v["authorDeviceId"].get<std::int64_t>();
    const std::int64_t id = v.contains("id") && v["id"].is_number_integer() ? v["id"].get<std::int64_t>() : 0;
    if (current) head_author = author;
    if (!current && v.value("isDelete", false)) last_delete = std::max(last_delete.value_or(0), id);
    if (current || v.value("isDelete", false) || !v.contains("hash") || v["hash"] != hash) continue;
    if (!v.value("isConflict", false))
      older = std::max(older.value_or(0), id);
    else
      (author == own ? lost_conflict : others_conflict) = true;
  }
  if (lost_conflict) return HeldContent::lost_conflict;
  // A delete after it: the head is a file made anew at the path, which never
  // saw this content.
  if (older && last_delete && *last_delete > *older) return HeldContent::unsure;
  if (older) return HeldContent::older;
  // Another device's conflict version holds it: not this device's lost edit.
  return head_author == own && !others_conflict ? HeldContent::lost_newer : HeldContent::unsure;
}

core::Result<std::optional<FileHash>> download_blocks(const Client& c, const NodeChange& ch, int fd,
                                                      const std::function<void(float)>& progress) {
  if (!ch.id || !ch.size || *ch.size <= 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(*ch.size);
  auto names = version_blocks(c, ch.id, *ch.versionId);
  if (!names) return std::move(names).take_error();
  // Only a list that cuts the file as blocks are cut gives each block its place.
  if (!*names || (*names)->size() != (size + kBlockSize - 1) / kBlockSize) return std::nullopt;
  auto got = BlockRun(c, std::move(**names), size, fd).run(progress);
  if (!got) return std::move(got).take_error();
  return std::move(*got);
}

}  // namespace devsync
