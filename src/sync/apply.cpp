// Bringing one local file to a remote version with as little transfer as
// possible, never losing content that exists only here.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/port.h"
#include "core/sha256.h"
#include "platform/host.h"
#include "sync/block_io.h"
#include "sync/pull.h"
#include "sync/service_io.h"

namespace devsync {

namespace {

// Where the file of a change is: its folder opened beneath the tree's base.
struct Place {
  Fd dir;
  std::string name;
  std::string full;
};

bool mirror_base(const PageCtx& pg, const LocalTarget& t) { return t.base == fs::path(mirror_root(pg.cfg)); }

core::Result<Place> open_place(const PageCtx& pg, const LocalTarget& t, bool create) {
  auto dir = open_dir_beneath(t.base, t.rel.parent_path(), create, create && mirror_base(pg, t));
  if (!dir) return std::move(dir).take_error();
  return Place{std::move(*dir), t.rel.filename().string(), t.full().string()};
}

// A file of this device where the service now has a folder of the same name
// (a folder made elsewhere while this file changed here): the file moves
// aside as a conflict copy, so that the folder can be made; the next scan
// sends the copy, and the file's own path as gone. True when one was moved.
bool clear_way(const LocalTarget& t) {
  Fd dir(::open(t.base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const auto& part : t.rel.parent_path()) {
    if (!dir) return false;
    const std::string c = part.string();
    if (c.empty() || c == ".") continue;
    Entry e = entry_at(dir.get(), c);
    if (e.regular) {
      auto copy = keep_as_conflict_copy(dir.get(), c, e);
      if (!copy) return false;
      core::log::info("sync", "sync: klasörün yerindeki dosya korundu {} → {}", c, *copy);
      return true;
    }
    dir = Fd(::openat(dir.get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return false;
}

// A change of node 0 is of no node yet (a copy this device makes).
void put(PageCtx& pg, const NodeChange& ch, IndexRow row) {
  row.version_id = ch.versionId;
  idx_put(pg.db, ch.deviceId, ch.path, row, ch.id ? std::optional(ch.id) : std::nullopt);
}

// A row's time that no file has: the scan reads the file again.
constexpr std::int64_t kUnknownTime = -1;

// Files from this size on are written and digested on threads of their own.
constexpr std::uint64_t kParallelFrom = 16u << 20;

// The name this device is known by, when a file name can carry it.
std::optional<std::string> device_name(const PageCtx& pg) {
  const auto& n = pg.cfg.name;
  if (!n || n->empty() || n->find('/') != std::string::npos || n->find('\0') != std::string::npos) return std::nullopt;
  return n;
}

// Moves a local file aside: this device's own edit that lost a conflict under
// the name the resolve dialog gives it ("a (Laptop).txt", which keeping both
// keeps and the other choices take away), anything else unsynced as a
// conflict copy.
core::Result<std::string> move_aside(const PageCtx& pg, int dirfd, const std::string& name, const Entry& seen,
                                     bool own_lost_edit) {
  auto device = own_lost_edit ? device_name(pg) : std::nullopt;
  if (!device) return keep_as_conflict_copy(dirfd, name, seen);
  return keep_aside(dirfd, name, seen, [&](int n) { return kept_copy_name(name, *device, n); });
}

enum class Moved { done, moved, not_moved, service_back };

// The file of a node that moved on another device is moved here too, when its
// old copy is unchanged and nothing unsynced sits at the new place.
Moved move_by_node(PageCtx& pg, const NodeChange& ch, Place& to, std::optional<IndexRow>& reuse) {
  if (!ch.id) return Moved::not_moved;
  auto by_node = idx_get_by_node(pg.db, ch.deviceId, ch.id);
  if (!by_node || by_node->first == ch.path) return Moved::not_moved;
  // A node's versions only rise, and a move keeps its version: an older one,
  // or the same with other content, is another file under a reused id (a
  // service restored from an older state). The file here stays.
  const auto& known = by_node->second.version_id;
  if (!known || *known > *ch.versionId || (*known == *ch.versionId && by_node->second.hash != *ch.hash))
    return Moved::not_moved;
  auto old_t = local_target(pg.cfg, pg.slugs, ch.deviceId, by_node->first);
  if (!old_t) return Moved::not_moved;
  auto from = open_place(pg, *old_t, false);
  if (!from) return Moved::not_moved;
  auto old_hash = hash_at(from->dir.get(), from->name);
  if (!old_hash || old_hash->hash != by_node->second.hash) return Moved::not_moved;
  // A move that brings other content too must still be of the node known
  // here: a service back from an older state gives an id learnt here to
  // another file, with a higher version than the one recorded, and its
  // version list lacks the recorded one. The file here stays, this pull
  // ends, and the next one reads the feed from its start.
  if (by_node->second.hash != *ch.hash) {
    auto has = node_has_version(pg.client, ch.id, *known);
    if (!has || !*has) return Moved::not_moved;
    if (!**has) {
      core::log::warn("sync", "sync: sunucu {} düğümünün bilinen sürümünü tanımıyor", by_node->first);
      Locked(pg.st)->service_went_back = true;
      pg.st.pull_now = true;
      return Moved::service_back;
    }
  }
  Entry there = entry_at(to.dir.get(), to.name);
  if (there.exists) {
    // Content at the new place that exists only here moves aside first.
    if (!there.regular) return Moved::not_moved;
    auto row_there = idx_get(pg.db, ch.deviceId, ch.path);
    auto h = hash_at(to.dir.get(), to.name);
    const bool own_lost = row_there && own_conflict_version(pg.db, ch.deviceId, ch.path, row_there->version_id);
    if (!row_there || !h || h->hash != row_there->hash || own_lost) {
      auto copy = move_aside(pg, to.dir.get(), to.name, there, own_lost && h && h->hash == row_there->hash);
      if (!copy) return Moved::not_moved;
      core::log::info("sync", "sync: yerel değişiklik korundu {} → {}", ch.path, *copy);
    }
  }
  if (::renameat(from->dir.get(), from->name.c_str(), to.dir.get(), to.name.c_str()) != 0) return Moved::not_moved;
  drop_emptied_folders(*old_t);
  idx_del(pg.db, ch.deviceId, by_node->first);
  core::log::info("sync", "sync: yeniden adlandırıldı {} → {}", by_node->first, ch.path);
  const IndexRow& old = by_node->second;
  if (old.hash == *ch.hash) {
    const Entry now = entry_at(to.dir.get(), to.name);
    put(pg, ch, IndexRow{old.size, mtime_ms_of(now), old.hash, {}, old.blocks, to.full, now.stamp});
    return Moved::done;
  }
  reuse = old;
  return Moved::moved;
}

// Writes the version into `tmp` from the blocks of the old local file plus the
// blocks it lacks; the digests of what was written, or none when the result
// is not the version named (a local block that no longer matches ends it as
// soon as its digest is in).
core::Result<std::optional<FileHash>> assemble_blocks(const Client& c, const NodeChange& ch, int source,
                                                      const std::string& old_blocks, TempFile& tmp,
                                                      std::size_t& reused) {
  auto listed = version_blocks(c, ch.id, *ch.versionId);
  if (!listed) return std::move(listed).take_error();
  if (!*listed || (*listed)->empty()) return std::nullopt;
  const std::vector<std::string>& blocks = **listed;
  std::map<std::string, std::size_t> local;
  auto old = split_blocks(old_blocks);
  for (std::size_t i = 0; i < old.size(); ++i) local.emplace(old[i], i);
  reused = 0;
  for (const auto& b : blocks) reused += local.count(b);
  if (reused == 0) return std::nullopt;

  struct stat sb;
  if (::fstat(source, &sb) != 0) return core::fail("{}", std::strerror(errno));
  core::port::read_sequentially(source);
  // Each byte is read once and digested once: the whole-file digest of a
  // block runs on a thread of its own while the next one is read and
  // written. What is written is the version when that digest is its hash;
  // the block names are then the version's own.
  std::unique_ptr<char[]> bufs[2] = {std::unique_ptr<char[]>(new char[kBlockSize]),
                                     std::unique_ptr<char[]>(new char[kBlockSize])};
  core::Sha256 whole;
  std::uint64_t total = 0;
  std::future<void> digesting;  // waited for before the buffers go
  for (std::size_t j = 0; j < blocks.size(); ++j) {
    char* buf = bufs[j % 2].get();
    const std::string& h = blocks[j];
    std::size_t n = 0;
    auto it = local.find(h);
    if (it != local.end()) {
      off_t off = static_cast<off_t>(it->second * kBlockSize);
      n = off >= sb.st_size ? 0 : std::min<std::size_t>(kBlockSize, static_cast<std::size_t>(sb.st_size - off));
      std::size_t got = 0;
      while (got < n) {
        ssize_t k = ::pread(source, buf + got, n - got, off + static_cast<off_t>(got));
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return core::fail("{}", k < 0 ? std::strerror(errno) : "kısa okuma");
        got += static_cast<std::size_t>(k);
      }
    } else {
      auto body = download_block(c, h);  // at most 4 MiB, checked against its name
      if (!body) return std::move(body).take_error();
      n = body->size();
      std::memcpy(buf, body->data(), n);
    }
    QTRY(write_all(tmp.fd(), buf, n));
    // Handed to the disk as it goes, so that the flush before the rename finds little left.
    ::sync_file_range(tmp.fd(), static_cast<off_t>(total), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
    total += n;
    if (digesting.valid()) digesting.get();
    digesting = std::async(std::launch::async, [&whole, buf, n] { whole.update(buf, n); });
  }
  if (digesting.valid()) digesting.get();
  FileHash got{core::hex(whole.finish()), total, blocks};
  if (got.hash != *ch.hash) return std::nullopt;
  return got;
}

// The blocks of the version that the old local file lacks, each fetched once
// (checked against its name) and written at every place the list has it,
// a few at a time while the rest is copied.
class MissingBlocks {
 public:
  using OnWritten = std::function<void(std::size_t)>;  // a place of the list now holds its block
  using OnFailed = std::function<void()>;              // some block will not come
  MissingBlocks(const Client& c, const std::vector<std::string>& blocks,
                const std::map<std::string, std::size_t>& local, std::uint64_t size, int fd, OnWritten on_written,
                OnFailed on_failed)
      : c_(c), size_(size), fd_(fd), on_written_(std::move(on_written)), on_failed_(std::move(on_failed)) {
    std::map<std::string, std::size_t> at;
    for (std::size_t j = 0; j < blocks.size(); ++j) {
      if (local.count(blocks[j])) continue;
      auto [it, fresh] = at.emplace(blocks[j], wanted_.size());
      if (fresh) wanted_.push_back({blocks[j], {}});
      wanted_[it->second].places.push_back(j);
    }
    for (std::size_t w = 0; w < std::min(kAssembleWorkers, wanted_.size()); ++w) pool_.emplace_back([this] { work(); });
  }
  // Waits for every block; the first failure, if any.
  core::Result<void> finish() {
    pool_.clear();
    if (error_) return std::move(*error_);
    return {};
  }

 private:
  static constexpr std::size_t kAssembleWorkers = 4;
  struct Wanted {
    std::string name;
    std::vector<std::size_t> places;
  };

  void work() {
    for (std::size_t k; (k = next_++) < wanted_.size();) {
      if (failed_) return;
      auto r = fetch(wanted_[k]);
      if (!r) {
        {
          std::lock_guard lk(mu_);
          if (!error_) error_ = std::move(r).take_error();
          failed_ = true;
        }
        on_failed_();
        return;
      }
    }
  }
  core::Result<void> fetch(const Wanted& w) {
    auto body = download_block(c_, w.name);  // at most 4 MiB, checked against its name
    if (!body) return std::move(body).take_error();
    for (std::size_t j : w.places) {
      const std::uint64_t at = j * kBlockSize;
      if (body->size() != std::min<std::uint64_t>(kBlockSize, size_ - at))
        return core::fail(core::Code::corrupt, "blok {} doğrulanamadı", w.name);
      QTRY(pwrite_all(fd_, body->data(), body->size(), static_cast<off_t>(at)));
      on_written_(j);
    }
    return {};
  }

  const Client& c_;
  const std::uint64_t size_;
  const int fd_;
  const OnWritten on_written_;
  const OnFailed on_failed_;
  std::vector<Wanted> wanted_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex mu_;
  std::optional<core::Error> error_;
  std::vector<std::jthread> pool_;  // last: joined before the rest goes
};

// The whole-file digest of a file being assembled, taken in order on a thread
// of its own as each block is in, so that it is ready soon after the last
// block: the file is only the version when it matches the version's hash.
// A block written by another (fetched, or cloned in the file system) is read
// back from the file; a block copied through memory is handed over piece by
// piece and digested from the very buffer that is written, while it is
// written, so that its bytes are read once.
class AssemblyDigest {
 public:
  static constexpr std::size_t kPiece = 1u << 20;  // stays in the cache between the read, the write and the digest

  AssemblyDigest(int fd, std::uint64_t size, std::size_t blocks)
      : fd_(fd), size_(size), state_(blocks, kNotYet), th_([this] { run(); }) {
    std::lock_guard lk(mu_);  // the thread runs already
    for (auto& b : ring_) {
      b.data.reset(new char[kPiece]);
      free_.push_back(&b);
    }
  }
  ~AssemblyDigest() { stop(); }
  AssemblyDigest(const AssemblyDigest&) = delete;
  AssemblyDigest& operator=(const AssemblyDigest&) = delete;

  // Block j is in the file: digested from there.
  void written(std::size_t j) {
    std::lock_guard lk(mu_);
    state_[j] = kInFile;
    cv_.notify_all();
  }

  // A buffer for the next piece of a copied block (waiting while all are in
  // use); null once the digest has ended without its result.
  struct Buffer {
    std::unique_ptr<char[]> data;
    int users = 0;
  };
  Buffer* take() {
    std::unique_lock lk(mu_);
    free_cv_.wait(lk, [&] { return !free_.empty() || ended_; });
    if (ended_) return nullptr;
    Buffer* b = free_.back();
    free_.pop_back();
    b->users = 1;  // the writer's, until it is handed
    return b;
  }
  // `n` bytes of block j in `b`, the block's pieces in order; `last` ends the block.
  void hand(std::size_t j, Buffer* b, std::size_t n, bool last) {
    std::lock_guard lk(mu_);
    state_[j] = kHanded;
    ++b->users;
    pieces_.push_back({b, n, last});
    cv_.notify_all();
  }
  // The writer is done with `b`.
  void release(Buffer* b) {
    std::lock_guard lk(mu_);
    drop(b);
  }

  // A block will not come: the digest ends without its result.
  void abandon() {
    std::lock_guard lk(mu_);
    stopped_ = true;
    cv_.notify_all();
  }

  // The hex digest once every block is in; none when reading failed.
  std::optional<std::string> finish() {
    if (th_.joinable()) th_.join();
    return std::move(digest_);
  }

 private:
  enum : char { kNotYet, kInFile, kHanded };
  struct Piece {
    Buffer* buf;
    std::size_t n;
    bool last;
  };
  void drop(Buffer* b) {
    if (--b->users == 0) {
      free_.push_back(b);
      free_cv_.notify_all();
    }
  }
  void stop() {
    abandon();
    if (th_.joinable()) th_.join();
  }
  // Ends the digest: a writer waiting for a buffer waits no more.
  void end() {
    std::lock_guard lk(mu_);
    ended_ = true;
    free_cv_.notify_all();
  }
  bool digest_handed(core::Sha256& sha) {
    for (;;) {
      Piece p;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return !pieces_.empty() || stopped_; });
        if (pieces_.empty()) return false;
        p = pieces_.front();
        pieces_.pop_front();
      }
      sha.update(p.buf->data.get(), p.n);
      {
        std::lock_guard lk(mu_);
        drop(p.buf);
      }
      if (p.last) return true;
    }
  }
  bool digest_from_file(core::Sha256& sha, char* buf, std::size_t k) {
    const std::uint64_t end = std::min<std::uint64_t>((k + 1) * kBlockSize, size_);
    for (std::uint64_t at = k * kBlockSize; at < end;) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, end - at));
      const ssize_t got = ::pread(fd_, buf, want, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      sha.update(buf, static_cast<std::size_t>(got));
      at += static_cast<std::uint64_t>(got);
    }
    return true;
  }
  void run() {
    core::Sha256 sha;
    std::unique_ptr<char[]> buf(new char[kPiece]);
    for (std::size_t k = 0; k < state_.size(); ++k) {
      char state;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return state_[k] != kNotYet || stopped_; });
        state = state_[k];
      }
      const bool ok = state == kHanded ? digest_handed(sha) : state == kInFile && digest_from_file(sha, buf.get(), k);
      if (!ok) return end();
    }
    digest_ = core::hex(sha.finish());
    end();
  }

  const int fd_;
  const std::uint64_t size_;
  std::mutex mu_;
  std::condition_variable cv_;       // a block's state or a piece
  std::condition_variable free_cv_;  // a free buffer, or the end
  std::vector<char> state_;
  std::deque<Piece> pieces_;
  Buffer ring_[16];  // the copy may run this far ahead: a stalled thread stalls the other late
  std::vector<Buffer*> free_;
  bool stopped_ = false;
  bool ended_ = false;
  std::optional<std::string> digest_;
  std::thread th_;  // last: started once the rest is there
};

// Copies block j (`n` bytes at `from` in `source`) into `fd` through the
// digest's buffers: each piece is handed to the digest and written meanwhile.
// False when the source ends early or the digest has ended.
core::Result<bool> copy_block(int source, std::uint64_t from, int fd, std::size_t j, std::uint64_t n,
                              AssemblyDigest& digest) {
  const std::uint64_t to = j * kBlockSize;
  for (std::uint64_t done = 0; done < n;) {
    AssemblyDigest::Buffer* b = digest.take();
    if (!b) return false;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(AssemblyDigest::kPiece, n - done));
    std::size_t got = 0;
    while (got < want) {
      const ssize_t k = ::pread(source, b->data.get() + got, want - got, static_cast<off_t>(from + done + got));
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) {
        digest.release(b);
        return core::fail(core::Code::io, "{}", std::strerror(errno));
      }
      if (k == 0) {
        digest.release(b);
        return false;
      }
      got += static_cast<std::size_t>(k);
    }
    digest.hand(j, b, want, done + want == n);
    auto w = pwrite_all(fd, b->data.get(), want, static_cast<off_t>(to + done));
    digest.release(b);
    if (!w) return std::move(w).take_error();
    done += want;
  }
  // Handed to the disk as it goes, so that the flush before the rename finds little left.
  ::sync_file_range(fd, static_cast<off_t>(to), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
  return true;
}

// Writes the version into `tmp` from a local file whose blocks the index
// vouches for (its status still `stamp`, its block list `old_blocks`): what
// it has is cloned where the file system shares extents, else copied once
// through memory and digested on the way, and the blocks it lacks are fetched
// meanwhile. None when the list does not cut the version's size into blocks,
// when the local file changed while it was copied, or when the result is not
// the version's hash.
core::Result<std::optional<FileHash>> assemble_recorded(const Client& c, const NodeChange& ch, int source,
                                                        std::int64_t stamp, const std::string& old_blocks,
                                                        TempFile& tmp, std::size_t& reused) {
  if (!ch.size || *ch.size <= 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(*ch.size);
  auto listed = version_blocks(c, ch.id, *ch.versionId);
  if (!listed) return std::move(listed).take_error();
  if (!*listed || (*listed)->size() != (size + kBlockSize - 1) / kBlockSize) return std::nullopt;
  const std::vector<std::string>& blocks = **listed;
  struct stat sb;
  if (::fstat(source, &sb) != 0) return core::fail("{}", std::strerror(errno));
  if (stamp_of(sb) != stamp) return std::nullopt;
  const auto old_size = static_cast<std::uint64_t>(sb.st_size);
  std::map<std::string, std::size_t> local;
  auto old = split_blocks(old_blocks);
  if (old.size() != (old_size + kBlockSize - 1) / kBlockSize) return std::nullopt;
  for (std::size_t i = 0; i < old.size(); ++i) local.emplace(old[i], i);
  reused = 0;
  for (const auto& b : blocks) reused += local.count(b);
  if (reused == 0) return std::nullopt;

  auto length = [](std::uint64_t total, std::size_t k) {
    return std::min<std::uint64_t>(kBlockSize, total - k * kBlockSize);
  };
  core::port::read_sequentially(source);
  AssemblyDigest digest(tmp.fd(), size, blocks.size());  // outlives `missing`, which tells it
  MissingBlocks missing(
      c, blocks, local, size, tmp.fd(), [&digest](std::size_t j) { digest.written(j); },
      [&digest] { digest.abandon(); });
  // Runs of blocks that follow each other in both files go in one clone, a
  // few blocks at a time so that the digest follows close behind.
  constexpr std::size_t kRunStep = 4;
  bool cloning = true;  // until the file system refuses
  for (std::size_t j = 0; j < blocks.size();) {
    auto it = local.find(blocks[j]);
    if (it == local.end()) {
      ++j;
      continue;
    }
    const std::size_t from = it->second;
    std::size_t run = 0;
    std::uint64_t bytes = 0;
    for (; run < kRunStep && j + run < blocks.size() && from + run < old.size() && blocks[j + run] == old[from + run];
         ++run) {
      const std::uint64_t n = length(old_size, from + run);
      if (n != length(size, j + run)) break;
      bytes += n;
    }
    if (run == 0) return std::nullopt;  // a short local block named where a whole one belongs
    cloning = cloning && core::port::clone_range(source, from * kBlockSize, tmp.fd(), j * kBlockSize, bytes);
    if (cloning) {
      for (std::size_t k = j; k < j + run; ++k) digest.written(k);
    } else {
      for (std::size_t k = 0; k < run; ++k) {
        auto copied = copy_block(source, (from + k) * kBlockSize, tmp.fd(), j + k, length(size, j + k), digest);
        if (!copied) return std::move(copied).take_error();
        if (!*copied) {
          QTRY(missing.finish());  // a block that could not be fetched ended it
          return std::nullopt;
        }
      }
    }
    j += run;
  }
  QTRY(missing.finish());
  // Changed while it was read: what was copied may be neither old nor new.
  if (::fstat(source, &sb) != 0 || stamp_of(sb) != stamp || static_cast<std::uint64_t>(sb.st_size) != old_size)
    return std::nullopt;
  // A block list that does not make the version's content.
  if (digest.finish() != *ch.hash) return std::nullopt;
  return FileHash{*ch.hash, size, blocks};
}

// The file is as its row recorded it: same size, time and stamp where the
// row says this device put it. The stamp changes with any write or swap, so
// its content is the row's without reading it (as the scan takes it).
bool as_recorded(const IndexRow& row, const Entry& e, const std::string& full) {
  return e.regular && row.stamp && *row.stamp == e.stamp && row.size == e.size && row.mtime == mtime_ms_of(e) &&
         row.local && *row.local == full && row.blocks;
}

FileHash recorded_hash(const IndexRow& row) {
  return FileHash{row.hash, static_cast<std::uint64_t>(std::max<std::int64_t>(row.size, 0)), split_blocks(*row.blocks)};
}

// Moves an unsynced local file aside (see move_aside); false when it keeps changing.
bool keep_local(const PageCtx& pg, const NodeChange& ch, Place& at, Entry& seen, bool own_lost_edit) {
  auto copy = move_aside(pg, at.dir.get(), at.name, seen, own_lost_edit);
  if (!copy) {
    core::log::warn("sync", "sync: {} yerelde değişiyor, sonra denenecek: {}", ch.path, copy.error());
    return false;
  }
  core::log::info("sync", "sync: yerel değişiklik korundu {} → {}", ch.path, *copy);
  seen = Entry{};
  return true;
}

// Puts the written temporary file in place of the target; what appeared or
// changed at the target since it was looked at is moved aside first.
core::Result<bool> install(const PageCtx& pg, const NodeChange& ch, Place& at, const Entry& seen, TempFile& tmp) {
  Entry now = entry_at(at.dir.get(), at.name);
  if (now.exists && !now.same_as(seen)) {
    if (!now.regular) return false;
    Entry e = now;
    if (!keep_local(pg, ch, at, e, false)) return false;
  }
  QTRY(tmp.commit(at.name));
  return true;
}

// The version fetched ahead for this change, if any (removed from the page's
// list: unused, its temporary file goes when this change is done).
std::optional<Fetched> take_fetched(PageCtx& pg, const NodeChange& ch) {
  auto it = pg.fetched.find(*ch.versionId);
  if (it == pg.fetched.end()) return std::nullopt;
  Fetched f = std::move(it->second);
  pg.fetched.erase(it);
  return f;
}

// A change tried again on a later pull; the status gives its cause meanwhile.
Applied retry_later(PageCtx& pg, const NodeChange& ch, std::string_view cause) {
  Locked(pg.st)->retry_cause = fmt::format("{}: {}", ch.path, cause);
  return Applied::retry;
}

constexpr std::string_view kChangingHere = "dosya yerelde değişiyor";

// What a download may bring past the version's declared size: a refusal's text.
constexpr std::uint64_t kErrorBodyRoom = 65536;

bool same_folder(int a, int b) {
  struct stat sa, sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The whole version into `fd`: a large one block by block when the service
// lists its blocks, else in one download.
core::Result<FileHash> fetch_version(PageCtx& pg, const NodeChange& ch, int fd) {
  auto progress = [&](float f) {
    set_status(pg.app, pg.st, [&](Status& s) {
      if (s.transferring) s.transferring->progress = f;
    });
  };
  const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(ch.size.value_or(0), 0));
  const auto declared = ch.size ? std::optional<std::uint64_t>(size) : std::nullopt;
  if (size >= kParallelFrom) {
    auto got = download_blocks(pg.client, ch, fd, progress);
    if (!got) return std::move(got).take_error();
    if (*got) return std::move(**got);
  }
  return download_version(pg.client, *ch.versionId, fd, declared, progress);
}

}  // namespace

core::Result<FileHash> download_version(const Client& c, std::int64_t version_id, int fd,
                                        std::optional<std::uint64_t> declared,
                                        const std::function<void(float)>& progress) {
  auto req = c.request("GET", fmt::format("/api/sync/versions/{}/download", version_id));
  const std::uint64_t size_hint = declared.value_or(0);
  // Room past the declared size for a refusal's text, never for an answer without end.
  if (declared) req.max_body = *declared + kErrorBodyRoom;
  if (size_hint > kBlockTransferBuffer) req.buffer_size = kBlockTransferBuffer;
  // Large files are digested on two more threads while they arrive.
  HashSink sink(fd, size_hint >= kParallelFrom);
  std::uint64_t written = 0;
  std::uint64_t announced = 0;
  std::string head;  // the start of the body, for the message of a failed answer
  std::optional<std::string> write_error;
  float shown = -1;
  req.on_data = [&](const char* d, std::size_t n) {
    if (head.size() < 65536) head.append(d, std::min(n, 65536 - head.size()));
    auto w = sink.write(d, n);
    if (!w) {
      write_error = w.error();
      return false;
    }
    written += n;
    std::uint64_t total = announced ? announced : size_hint;
    float f = static_cast<float>(written) / static_cast<float>(total ? total : 1);
    if (progress && (f - shown >= 0.01f || f >= 1.0f)) {
      shown = f;
      progress(f);
    }
    return true;
  };
  req.on_progress = [&](std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t down_total) {
    if (down_total) announced = down_total;
    return true;
  };
  auto r = c.send(std::move(req));
  if (write_error) return core::fail("{}", *write_error);
  if (!r) return std::move(r).take_error();
  if (!r->success()) {
    r->body = std::move(head);
    return core::fail(api_err(*r));
  }
  return sink.finish();
}

namespace {

// One file change brought in, in named steps. A step either settles the
// change (an outcome, or an error that ends the pull) or leaves it to the
// next one; they go from the cheapest (the index, the file on disk) to a
// transfer.
class FileApply {
 public:
  FileApply(PageCtx& pg, const NodeChange& ch, const LocalTarget& target)
      : pg_(pg), ch_(ch), target_(target), ns_(ch.deviceId), full_(target.full().string()) {}

  core::Result<Applied> run() {
    if (name_too_long()) return retry_later(pg_, ch_, std::strerror(ENAMETOOLONG));
    fetched_ = take_fetched(pg_, ch_);
    row_ = idx_get(pg_.db, ns_, ch_.path);
    if (recorded_already()) return moved_here_already();
    if (auto r = open_target(); !r || *r) return settled(std::move(r));
    if (auto r = look_at_target(); !r || *r) return settled(std::move(r));
    if (local_is_version()) return moved_here_already();
    if (auto r = kept_for_lost_version(); !r || *r) return settled(std::move(r));
    if (auto r = move_or_keep(); !r || *r) return settled(std::move(r));
    if (auto r = rebuild_from_blocks(); !r || *r) return settled(std::move(r));
    if (auto r = install_fetched(); !r || *r) return settled(std::move(r));
    return download_whole();
  }

 private:
  using Step = core::Result<std::optional<Applied>>;  // none: the next step goes on

  static core::Result<Applied> settled(Step r) {
    if (!r) return std::move(r).take_error();
    return **r;
  }

  // A name this disk cannot hold waits for a later pull; the rest of the feed goes on.
  bool name_too_long() {
    for (const auto& part : target_.rel)
      if (part.native().size() > NAME_MAX) {
        if (Locked(pg_.st)->dropped.insert(ch_.path).second)
          core::log::warn("sync", "sync: {} yazılamıyor: {}", ch_.path, std::strerror(ENAMETOOLONG));
        return true;
      }
    return false;
  }

  // The index already records this content where this device keeps the file.
  bool recorded_already() {
    if (!row_ || row_->hash != *ch_.hash || (row_->local && *row_->local != full_)) return false;
    put(pg_, ch_, IndexRow{row_->size, row_->mtime, row_->hash, {}, row_->blocks, full_, std::nullopt});
    return true;
  }

  // The node is at its path already, as this version. A row of it at another
  // path (this device's copy sent under the new name after another device
  // moved the node there, the answer naming the node) is where it was: an
  // unchanged copy there of the same content goes, as the move would have
  // taken it.
  Applied moved_here_already() {
    if (!ch_.id || !ch_.hash || !ch_.versionId) return Applied::done;
    auto was = idx_get_by_node_elsewhere(pg_.db, ns_, ch_.id, ch_.path);
    if (!was || was->second.hash != *ch_.hash || !was->second.version_id || *was->second.version_id > *ch_.versionId)
      return Applied::done;
    auto old_t = local_target(pg_.cfg, pg_.slugs, ns_, was->first);
    if (!old_t) return Applied::done;
    auto from = open_place(pg_, *old_t, false);
    if (!from || !from->dir) return Applied::done;
    if (entry_at(from->dir.get(), from->name).exists) {
      auto h = hash_at(from->dir.get(), from->name);
      if (!h || h->hash != was->second.hash || ::unlinkat(from->dir.get(), from->name.c_str(), 0) != 0)
        return Applied::done;
      drop_emptied_folders(*old_t);
    }
    idx_del(pg_.db, ns_, was->first);
    core::log::info("sync", "sync: yeniden adlandırıldı {} → {}", was->first, ch_.path);
    return Applied::done;
  }

  // The target's folder, made where missing: the fetched file's own when
  // there is one (opened beneath the tree's base just before).
  Step open_target() {
    auto place =
        fetched_ && fetched_->tmp
            ? core::Result<Place>(Place{Fd(::dup(fetched_->dir.get())), target_.rel.filename().string(), full_})
            : open_place(pg_, target_, true);
    // In the fetched file's own folder unless it had to be opened anew.
    in_fetched_folder_ = fetched_ && fetched_->tmp && place && place->dir;
    if (place && !place->dir) place = open_place(pg_, target_, true);
    if (!place && clear_way(target_)) place = open_place(pg_, target_, true);
    if (!place) {
      core::log::warn("sync", "sync: {} yazılamıyor: {}", ch_.path, place.error());
      return retry_later(pg_, ch_, place.error());
    }
    place_.emplace(std::move(*place));
    return std::nullopt;
  }

  // What sits at the target now, and its content.
  Step look_at_target() {
    seen_ = entry_at(dir(), name());
    // A folder of the same name that holds no file, and nothing synced, gives
    // way: a folder here was replaced by this file elsewhere. A folder holding
    // any file stays.
    if (seen_.dir && idx_list_prefix(pg_.db, ns_, ch_.path + "/").empty() && remove_empty_folders(dir(), name()))
      seen_ = entry_at(dir(), name());
    if (seen_.exists && !seen_.regular) {
      core::log::warn("sync", "sync: {} bir dosya değil, atlandı", full_);
      return retry_later(pg_, ch_, "yerinde dosya olmayan bir şey var");
    }
    // The index vouches for the local content while its status stays as recorded.
    recorded_ = seen_.exists && row_ && as_recorded(*row_, seen_, full_);
    if (seen_.exists) local_hash_ = recorded_ ? recorded_hash(*row_) : hash_at(dir(), name());
    return std::nullopt;
  }

  // The file on disk is the version already (copied in by hand, or an
  // earlier try got this far): only the row is written.
  bool local_is_version() {
    if (!local_hash_ || local_hash_->hash != *ch_.hash) return false;
    put(pg_, ch_,
        IndexRow{ch_.size.value_or(0),
                 mtime_ms_of(seen_),
                 *ch_.hash,
                 {},
                 join_blocks(local_hash_->blocks),
                 full_,
                 seen_.stamp});
    return true;
  }

  // Content whose ids were forgotten when the service came back from an
  // older state, unchanged here since, where the service's head is other
  // content. Content the service lost, newer than its head, stays, recorded
  // under the service's ids as a change of that version, which the next scan
  // sends. A version the head followed gives way to it. A conflict version
  // that lost, or content the head may not have seen (it came from another
  // device, maybe after the restore), moves aside as a conflict would have
  // it, and the head comes in: nothing is sent over it.
  Step kept_for_lost_version() {
    if (!row_ || row_->version_id || !seen_.exists || !local_hash_ || local_hash_->hash != row_->hash)
      return std::nullopt;
    auto held = ch_.id ? content_held(pg_.client, ch_.id, row_->hash, pg_.own) : HeldContent::lost_newer;
    if (!held) return std::move(held).take_error();
    // Synced here at a version newer than the head: the service went back
    // to the head and lost this content, whoever made it. It stays at its
    // path and goes up again over the head.
    if (*held == HeldContent::unsure)
      if (auto lost = idx_lost_version(pg_.db, ns_, ch_.path); lost && *ch_.versionId < *lost)
        *held = HeldContent::lost_newer;
    static constexpr const char* kHeld[] = {"kaybeden çakışma sürümü", "eski bir sürüm", "sunucunun yitirdiği",
                                            "belirsiz"};
    core::log::info("sync", "sync: {} kimliği unutulmuş içerik: {}", ch_.path, kHeld[static_cast<int>(*held)]);
    switch (*held) {
      case HeldContent::lost_newer:
        put(pg_, ch_, IndexRow{row_->size, kUnknownTime, *ch_.hash, {}, std::nullopt, full_, std::nullopt});
        rescan_soon(pg_, target_);
        return Applied::done;
      case HeldContent::older: break;
      case HeldContent::lost_conflict:
      case HeldContent::unsure:
        if (!keep_local(pg_, ch_, *place_, seen_, *held == HeldContent::lost_conflict))
          return retry_later(pg_, ch_, kChangingHere);
        local_hash_.reset();
        recorded_ = false;
        break;
    }
    return std::nullopt;
  }

  // The node's old file moved here when it moved elsewhere; then content
  // that exists only here (never synced, or changed since) is kept beside
  // the target under a name the next scan uploads.
  Step move_or_keep() {
    reuse_ = row_;
    switch (move_by_node(pg_, ch_, *place_, reuse_)) {
      case Moved::done: return Applied::done;
      case Moved::moved:
        recorded_ = false;
        seen_ = entry_at(dir(), name());
        local_hash_ = hash_at(dir(), name());
        break;
      case Moved::not_moved: break;
      case Moved::service_back: return core::fail("sunucu daha eski bir duruma dönmüş; akış baştan okunacak");
    }
    const bool own_lost = row_ && own_conflict_version(pg_.db, ns_, ch_.path, row_->version_id);
    if (seen_.exists && (!reuse_ || !local_hash_ || local_hash_->hash != reuse_->hash || own_lost))
      if (!keep_local(pg_, ch_, *place_, seen_, own_lost && local_hash_ && local_hash_->hash == row_->hash))
        return retry_later(pg_, ch_, kChangingHere);
    return std::nullopt;
  }

  // The version rebuilt from the blocks of the old local file plus the ones it
  // lacks; a rebuild that fails or does not give the version leaves the
  // whole download to the next steps.
  Step rebuild_from_blocks() {
    if (!reuse_ || !reuse_->blocks || !seen_.exists || !local_hash_ || local_hash_->hash != reuse_->hash)
      return std::nullopt;
    set_status(pg_.app, pg_.st, [&](Status& s) {
      s.state = "syncing";
      s.transferring = Transfer{last_component(ch_.path), 0.5f, "down"};
    });
    auto tmp = TempFile::create(dir(), pull_temp_name(name()));
    if (!tmp) return std::move(tmp).take_error();
    Fd source(::openat(dir(), name().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    std::size_t reused = 0;
    auto built = !source ? core::Result<std::optional<FileHash>>(core::fail("{}", std::strerror(errno)))
                 : recorded_
                     ? assemble_recorded(pg_.client, ch_, source.get(), seen_.stamp, *reuse_->blocks, *tmp, reused)
                     : assemble_blocks(pg_.client, ch_, source.get(), *reuse_->blocks, *tmp, reused);
    if (!built) core::log::warn("sync", "sync: birleştirme başarısız {}: {}", ch_.path, built.error());
    if (!built || !*built) return std::nullopt;
    // The source is the target itself, which held the previous version.
    core::log::info("sync", "sync: blok birleştirme {} → {}/{} blok yerelden", full_, reused, (*built)->blocks.size());
    auto done = put_in_place(*tmp, ch_.size.value_or(0), (*built)->blocks);
    // The replaced copy is freed (all its pages or extents) when its last
    // descriptor goes: off the pull's path.
    std::thread([fd = source.release()] { ::close(fd); }).detach();
    return done;
  }

  // The version fetched ahead, put in place when it lies in the target's folder.
  Step install_fetched() {
    if (!fetched_ || !fetched_->tmp || !(in_fetched_folder_ || same_folder(fetched_->dir.get(), dir()))) {
      fetched_.reset();
      return std::nullopt;
    }
    auto now = std::chrono::steady_clock::now();
    if (now - pg_.shown >= std::chrono::milliseconds(100)) {
      pg_.shown = now;
      set_status(pg_.app, pg_.st, [&](Status& s) {
        s.state = "syncing";
        s.transferring = Transfer{last_component(ch_.path), 1.0f, "down"};
      });
    }
    return put_in_place(*fetched_->tmp, static_cast<std::int64_t>(fetched_->got.size), fetched_->got.blocks);
  }

  // The whole version downloaded into a temporary file beside the target.
  core::Result<Applied> download_whole() {
    set_status(pg_.app, pg_.st, [&](Status& s) {
      s.state = "syncing";
      s.transferring = Transfer{last_component(ch_.path), 0.0f, "down"};
    });
    auto tmp = TempFile::create(dir(), pull_temp_name(name()));
    if (!tmp) return std::move(tmp).take_error();
    auto got = fetch_version(pg_, ch_, tmp->fd());
    if (!got) {
      if (core::no_answer(got.code()) || pg_.run.stopped()) return std::move(got).take_error();
      core::log::warn("sync", "sync: indirilemedi {} ({})", ch_.path, got.error());
      return retry_later(pg_, ch_, got.error());
    }
    // What arrived must be the version named: a cut or damaged body is not installed.
    if (got->hash != *ch_.hash) {
      core::log::warn("sync", "sync: {} doğrulanamadı (özet uyuşmuyor), sonra denenecek", ch_.path);
      return retry_later(pg_, ch_, "sunucudan gelen içerik özetiyle uyuşmuyor");
    }
    return settled(put_in_place(*tmp, static_cast<std::int64_t>(got->size), got->blocks));
  }

  // The written temporary file in place of the target, and its row.
  Step put_in_place(TempFile& tmp, std::int64_t size, const std::vector<std::string>& blocks) {
    auto in = install(pg_, ch_, *place_, seen_, tmp);
    if (!in) return std::move(in).take_error();
    if (!*in) return retry_later(pg_, ch_, kChangingHere);
    const Entry now = entry_at(dir(), name());
    put(pg_, ch_, IndexRow{size, mtime_ms_of(now), *ch_.hash, {}, join_blocks(blocks), full_, now.stamp});
    return Applied::done;
  }

  int dir() const { return place_->dir.get(); }
  const std::string& name() const { return place_->name; }

  PageCtx& pg_;
  const NodeChange& ch_;
  const LocalTarget& target_;
  const std::int64_t ns_;
  const std::string full_;
  std::optional<Fetched> fetched_;
  std::optional<IndexRow> row_;
  std::optional<Place> place_;
  bool in_fetched_folder_ = false;
  Entry seen_;
  bool recorded_ = false;
  std::optional<FileHash> local_hash_;
  std::optional<IndexRow> reuse_;  // the row whose blocks a rebuild may take
};

}  // namespace

core::Result<Applied> apply_file(PageCtx& pg, const NodeChange& ch, const LocalTarget& target) {
  return FileApply(pg, ch, target).run();
}

}  // namespace devsync
