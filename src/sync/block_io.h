// Hashing an open file and bytes as they stream in, for the pull and the download.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <semaphore>
#include <span>

#include "core/sha256.h"
#include "sync/safe_fs.h"
#include "sync/sync.h"

namespace devsync {

// Told each block as soon as its digest is taken (its index, the hex digest
// and the bytes digested), on whatever thread takes it.
using OnBlock = std::function<void(std::size_t, const std::string&, std::string)>;

// hash_file of an open file (read from its start; the descriptor stays open).
// The blocks before `bare_below` are told without their bytes (empty): those
// of a file edited in place are mostly unchanged, and copying bytes that go
// nowhere costs more than reading the few changed ones again.
core::Result<FileHash> hash_fd(int fd, const fs::path& name_for_errors, const OnBlock& on_block = {},
                               std::size_t bare_below = 0);
// A file as the scan's walk listed it: the folder the walk started from, its
// path below it, and its inode.
struct Listed {
  fs::path base;
  fs::path path;
  std::uint64_t ino = 0;
};
// The listed file, opened beneath its base without following a link and
// without waiting on a special file; fails for anything that is no longer a
// regular file, or no longer the inode the walk saw.
core::Result<Fd> open_listed(const Listed& f);
// hash_file of a listed file, telling each block's digest as it goes.
core::Result<FileHash> hash_file_blocks(const Listed& f, const OnBlock& on_block, std::size_t bare_below = 0);
// read_block of a listed file.
core::Result<std::string> read_block(const Listed& f, std::uint64_t n);

// The 4 MiB block digests of bytes fed in order.
class BlockDigests {
 public:
  BlockDigests() = default;
  explicit BlockDigests(OnBlock on_block, std::size_t bare_below = 0)
      : on_block_(std::move(on_block)), bare_below_(bare_below) {}
  void update(const char* data, std::size_t len);
  // The digests so far, the last (short) block included; starts over.
  std::vector<std::string> finish();

 private:
  core::Sha256 block_;
  std::size_t in_block_ = 0;
  std::vector<std::string> blocks_;
  OnBlock on_block_;
  std::size_t bare_below_ = 0;
  std::string bytes_;  // of the block being digested, while someone is told
  void took();
};

// The whole-file and 4 MiB block digests of bytes fed in order.
class StreamHasher {
 public:
  void update(const char* data, std::size_t len);
  FileHash finish();

 private:
  core::Sha256 whole_;
  BlockDigests blocks_;
  std::uint64_t size_ = 0;
};

// Writes bytes that stream in to a file while taking both digests. In
// parallel mode (for large files) the whole-file digest, and the block digests
// with the write, run on two threads of their own, over copies in a few 1 MiB
// buffers; written data is sent to the disk as it goes. With fd -1 nothing
// is written: only the digests are taken.
class HashSink {
 public:
  HashSink(int fd, bool parallel, const OnBlock& on_block = {}, std::size_t bare_below = 0);
  ~HashSink();
  HashSink(const HashSink&) = delete;
  HashSink& operator=(const HashSink&) = delete;
  core::Result<void> write(const char* data, std::size_t len);
  core::Result<FileHash> finish();

 private:
  struct Pipe;
  int fd_;
  StreamHasher hasher_;
  std::unique_ptr<Pipe> pipe_;
  std::uint64_t size_ = 0;
};

// Blocks go up on this many connections at once; small ones cost a round trip
// each, so more connections keep the service busy.
inline constexpr std::size_t kUploadWorkers = 8;
// Block uploads and downloads read or write their connection this much at a
// time: a 4 MiB block in a few system calls instead of hundreds.
inline constexpr std::size_t kBlockTransferBuffer = 256u << 10;
// Upload progress is shown at most this often.
inline constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// At most kLargeAtOnce blocks above 1 MiB of an upload are in memory at
// once: large ones fill the connections anyway, and memory stays bounded.
inline constexpr std::size_t kLargeAtOnce = 4;
using LargeSlots = std::counting_semaphore<kLargeAtOnce>;
// Holds one of `slots` while block `index` of a file of `size` bytes is read
// and sent, when that block is above 1 MiB.
class LargeSlot {
 public:
  LargeSlot(LargeSlots& slots, std::int64_t size, std::size_t index);
  ~LargeSlot();
  LargeSlot(const LargeSlot&) = delete;
  LargeSlot& operator=(const LargeSlot&) = delete;

 private:
  LargeSlots* held_ = nullptr;
};

// The block list as the index keeps it: the hashes joined with ","; none for
// an empty list (the upsert then keeps a stored one). And back, empty pieces dropped.
std::optional<std::string> join_blocks(std::span<const std::string> blocks);
std::vector<std::string> split_blocks(const std::string& s);
// The last component of a service path as UTF-8: the name a transfer shows.
std::string last_component(const std::string& path);

}  // namespace devsync
