// The block store: 4 MiB blocks named by their SHA-256, hashing a file in one
// pass, and the three block requests of the service.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <set>
#include <thread>

#include "core/fs.h"
#include "core/port.h"
#include "core/sha256.h"
#include "platform/host.h"
#include "sync/block_io.h"
#include "sync/service_io.h"
#include "sync/sync.h"

namespace devsync {

namespace {

// Most hashes check_blocks puts into one request.
constexpr std::size_t kCheckChunk = 5000;
constexpr off_t kPipedFrom = 16 << 20;
constexpr std::size_t kPipedRead = 1u << 20;

// The error number is passed in rather than read here: callers hand over errno as their call left
// it, or a code such as EINVAL where no system call failed.
std::string io_error(const fs::path& p, int e) { return fmt::format("{}: {}", p.string(), std::strerror(e)); }

using core::Fd;

// Reads until `len` bytes are in or the file ends; -1 with errno on failure.
ssize_t read_full(int fd, char* buf, std::size_t len) {
  // read() may return fewer bytes than asked, so the loop goes on until it returns 0. A result
  // below `len` thus means the end of the file, which hash_fd relies on to find the last block.
  std::size_t got = 0;
  while (got < len) {
    ssize_t n = ::read(fd, buf + got, len - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

// The whole-file digest runs on a second thread while this one digests the
// block, both over the same buffer: two SHA-256 passes in the time of one.
class WholeHasher {
 public:
  WholeHasher() : th_([this] { loop(); }) {}
  // Joins the thread, so that the caller's buffer is no longer read afterwards. A buffer handed
  // over but not yet picked up is dropped, as loop() looks at quit_ first.
  ~WholeHasher() {
    {
      std::lock_guard lk(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    th_.join();
  }
  // Keeps the pointer, not a copy: the buffer must stay unchanged until wait() returns, and the
  // next start() must come after that wait().
  void start(const char* data, std::size_t len) {
    std::lock_guard lk(mu_);
    data_ = data;
    len_ = len;
    busy_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [this] { return !busy_; });
  }
  // Takes no lock, so it belongs after the wait() for the last buffer, when the thread no longer
  // touches sha_.
  core::Digest finish() { return sha_.finish(); }

 private:
  void loop() {
    std::unique_lock lk(mu_);
    for (;;) {
      cv_.wait(lk, [this] { return busy_ || quit_; });
      if (quit_) return;
      // Hashing runs unlocked while busy_ stays true, so wait() holds its caller back until the
      // flag is cleared under the lock.
      lk.unlock();
      sha_.update(data_, len_);
      lk.lock();
      busy_ = false;
      cv_.notify_all();
    }
  }
  core::Sha256 sha_;
  std::mutex mu_;
  std::condition_variable cv_;
  const char* data_ = nullptr;
  std::size_t len_ = 0;
  bool busy_ = false;
  bool quit_ = false;
  // Declared last: members are built in this order, and the thread uses the mutex, the condition
  // variable and the flags as soon as it starts.
  std::thread th_;
};

}  // namespace

namespace {

// A regular file, opened without waiting on a FIFO or a device.
core::Result<Fd> open_regular(int dirfd, const fs::path& name, const fs::path& path, int flags) {
  Fd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags));
  if (fd.get() < 0) return core::fail(io_error(path, errno));
  struct stat sb;
  // The type is checked on the open descriptor, not on the path, so the file tested is the one
  // that gets read.
  if (::fstat(fd.get(), &sb) != 0) return core::fail(io_error(path, errno));
  if (!S_ISREG(sb.st_mode)) return core::fail(io_error(path, EINVAL));
  return fd;
}

}  // namespace

// Opens a listed file in two steps, the directory beneath its base and then the last name with
// O_NOFOLLOW, so a link put in the file's place fails to open. With base /a and path /a/b/c.txt,
// `rel` is b/c.txt: directory b is opened beneath /a, then c.txt within it. Without a base, the
// file's own directory takes that role.
core::Result<Fd> open_listed(const Listed& f) {
  const fs::path rel = f.base.empty() ? f.path.filename() : f.path.lexically_relative(f.base);
  const fs::path base = f.base.empty() ? f.path.parent_path() : f.base;
  // Refuses a path outside its base: base /a and path /x/y give ../x/y. An empty `rel` means that
  // no relative path between the two exists.
  if (rel.empty() || *rel.begin() == "..") return core::fail(io_error(f.path, EXDEV));
  auto dir = open_dir_beneath(base, rel.parent_path(), false, false);
  if (!dir) return core::fail("{}: {}", f.path.string(), dir.error());
  auto fd = open_regular(dir->get(), rel.filename(), f.path, O_NOFOLLOW);
  if (!fd) return fd;
  struct stat sb;
  // Checked only if the listing gave an inode. A file rewritten in place keeps its inode and
  // passes here; comparing hashes is what shows such a change.
  if (f.ino && (::fstat(fd->get(), &sb) != 0 || sb.st_ino != f.ino))
    return core::fail("{}: listelendikten sonra değişti", f.path.string());
  return fd;
}

// Follows a symbolic link at `path`, as it opens with no extra flags; hash_file_blocks goes
// through open_listed instead.
core::Result<FileHash> hash_file(const fs::path& path) {
  auto fd = open_regular(AT_FDCWD, path, path, 0);
  if (!fd) return std::move(fd).take_error();
  return hash_fd(fd->get(), path);
}

core::Result<FileHash> hash_file_blocks(const Listed& f, const OnBlock& on_block, std::size_t bare_below) {
  auto fd = open_listed(f);
  if (!fd) return std::move(fd).take_error();
  return hash_fd(fd->get(), f.path, on_block, bare_below);
}

// Cuts input of whatever length at block borders. With 3 MiB already in the block, 6 MiB more are
// taken as 1 MiB, which closes it, 4 MiB, a whole block, and 1 MiB left open. in_block_ stays
// below kBlockSize between rounds, so `take` is not zero.
void BlockDigests::update(const char* data, std::size_t len) {
  while (len > 0) {
    std::size_t take = std::min(len, kBlockSize - in_block_);
    block_.update(data, take);
    // blocks_.size() is the index of the block being filled. Bytes are gathered only if someone
    // receives them and the index has reached bare_below_.
    if (on_block_ && blocks_.size() >= bare_below_) {
      // took() gives the string away with its memory, so room is reserved once per block instead
      // of growing with the appends.
      if (bytes_.capacity() < kBlockSize) bytes_.reserve(kBlockSize);
      bytes_.append(data, take);
    }
    in_block_ += take;
    data += take;
    len -= take;
    // A full block is closed at once, so input ending exactly on a border leaves no empty last
    // block for finish().
    if (in_block_ == kBlockSize) {
      blocks_.push_back(core::hex(block_.finish()));
      in_block_ = 0;
      took();
    }
  }
}

// Runs after the hash was pushed, hence the index size() - 1. The exchange hands the bytes over
// and leaves an empty string for the next block; blocks under bare_below_ arrive without bytes.
void BlockDigests::took() {
  if (!on_block_) return;
  on_block_(blocks_.size() - 1, blocks_.back(), std::exchange(bytes_, {}));
}

// Closes a partial last block, if there is one; empty input gives an empty list. The list is moved
// out, so block indexes start from 0 again.
std::vector<std::string> BlockDigests::finish() {
  if (in_block_ > 0) {
    blocks_.push_back(core::hex(block_.finish()));
    took();
  }
  in_block_ = 0;
  return std::exchange(blocks_, {});
}

void StreamHasher::update(const char* data, std::size_t len) {
  whole_.update(data, len);
  blocks_.update(data, len);
  size_ += len;
}

FileHash StreamHasher::finish() {
  FileHash r;
  r.size = std::exchange(size_, 0);
  r.blocks = blocks_.finish();
  r.hash = core::hex(whole_.finish());
  return r;
}

// Takes a slot only for a block of more than 1 MiB, and waits in acquire() for it. For a 5 MiB
// file, block 0 holds 4 MiB and takes one, while block 1 holds exactly 1 MiB and does not. `bytes
// > at` comes first because the unsigned subtraction would wrap for a block past the end; a
// negative size counts as 0.
LargeSlot::LargeSlot(LargeSlots& slots, std::int64_t size, std::size_t index) {
  const auto at = static_cast<std::uint64_t>(index) * kBlockSize;
  const auto bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0));
  if (bytes > at && std::min<std::uint64_t>(kBlockSize, bytes - at) > (1u << 20)) {
    slots.acquire();
    held_ = &slots;
  }
}

LargeSlot::~LargeSlot() {
  if (held_) held_->release();
}

std::optional<std::string> join_blocks(std::span<const std::string> blocks) {
  if (blocks.empty()) return std::nullopt;
  std::string s;
  for (const auto& b : blocks) {
    if (!s.empty()) s += ',';
    s += b;
  }
  return s;
}

// The reverse of join_blocks. Empty parts are skipped, so "" gives an empty list and "a,,b" gives
// a and b.
std::vector<std::string> split_blocks(const std::string& s) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= s.size()) {
    auto end = s.find(',', at);
    if (end == std::string::npos) end = s.size();
    if (end > at) out.push_back(s.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string last_component(const std::string& path) {
  auto slash = path.rfind('/');
  return platform::utf8_lossy(slash == std::string::npos ? path : path.substr(slash + 1));
}

core::Result<FileHash> hash_fd(int fd_in, const fs::path& path, const OnBlock& on_block, std::size_t bare_below) {
  // A duplicate to own and close, leaving the caller's descriptor open. Both share one file
  // offset, so the reads here move the caller's position too.
  Fd fd(::dup(fd_in));
  if (fd.get() < 0) return core::fail(io_error(path, errno));
  ::lseek(fd.get(), 0, SEEK_SET);
  core::port::read_sequentially(fd.get());
  struct stat sb;
  const bool known = ::fstat(fd.get(), &sb) == 0 && S_ISREG(sb.st_mode);
  if (known && sb.st_size >= kPipedFrom) {
    // A large file: reading overlaps both digests, which run on threads of their own.
    HashSink sink(-1, true, on_block, bare_below);
    std::unique_ptr<char[]> chunk(new char[kPipedRead]);
    for (;;) {
      ssize_t n = read_full(fd.get(), chunk.get(), kPipedRead);
      if (n < 0) return core::fail(io_error(path, errno));
      if (n == 0) break;
      QTRY(sink.write(chunk.get(), static_cast<std::size_t>(n)));
    }
    return sink.finish();
  }
  // Sized by the file (one byte more shows that it grew): a 4 MiB buffer per
  // small file costs the allocator more than hashing the file does.
  std::size_t cap = kBlockSize;
  // A 100-byte file gets 101 bytes: a read that fills them all shows that it grew, and the buffer
  // is then widened to a whole block.
  if (known && sb.st_size >= 0 && static_cast<std::uint64_t>(sb.st_size) < kBlockSize)
    cap = static_cast<std::size_t>(sb.st_size) + 1;
  std::unique_ptr<char[]> buf(new char[cap]);
  FileHash out;
  core::Sha256 block_sha;

  ssize_t n = read_full(fd.get(), buf.get(), cap);
  if (n < 0) return core::fail(io_error(path, errno));
  if (static_cast<std::size_t>(n) == cap && cap < kBlockSize) {
    // Grown since its status was read: the rest of a whole block.
    std::unique_ptr<char[]> wide(new char[kBlockSize]);
    std::memcpy(wide.get(), buf.get(), cap);
    buf = std::move(wide);
    const ssize_t rest = read_full(fd.get(), buf.get() + cap, kBlockSize - cap);
    if (rest < 0) return core::fail(io_error(path, errno));
    n += rest;
  }
  // One byte is read ahead after a full block, to tell a file of exactly 4 MiB, which has one
  // block, from a longer one.
  char carry = 0;
  ssize_t more = 0;
  if (static_cast<std::size_t>(n) == kBlockSize) {
    more = read_full(fd.get(), &carry, 1);
    if (more < 0) return core::fail(io_error(path, errno));
  }
  if (more == 0) {
    // One block at most: the file hash is the block hash.
    if (n == 0) {
      // An empty file has the digest of no bytes, no blocks, and no call of on_block.
      out.hash = core::sha256_hex("");
      return out;
    }
    block_sha.update(buf.get(), static_cast<std::size_t>(n));
    out.hash = core::hex(block_sha.finish());
    out.blocks.push_back(out.hash);
    out.size = static_cast<std::uint64_t>(n);
    if (on_block) on_block(0, out.hash, bare_below > 0 ? std::string() : std::string(buf.get(), out.size));
    return out;
  }

  // Started only for more than one block, so small files cost no thread. Declared after `buf`, it
  // is destroyed first: its thread has ended before the buffer is freed, also on an early return.
  WholeHasher whole;
  for (;;) {
    auto len = static_cast<std::size_t>(n);
    whole.start(buf.get(), len);
    block_sha.update(buf.get(), len);
    out.blocks.push_back(core::hex(block_sha.finish()));
    if (on_block) {
      const std::size_t at = out.blocks.size() - 1;
      on_block(at, out.blocks.back(), at < bare_below ? std::string() : std::string(buf.get(), len));
    }
    out.size += len;
    // Must come before the buffer is refilled and before finish(), as the other thread may still
    // be reading it.
    whole.wait();
    if (len < kBlockSize || more == 0) break;
    // The byte read ahead opens the next block, and n is raised by one for it below. A 9 MiB file
    // gives blocks of 4, 4 and 1 MiB; the last is short, which ends the loop.
    buf[0] = carry;
    n = read_full(fd.get(), buf.get() + 1, kBlockSize - 1);
    if (n < 0) return core::fail(io_error(path, errno));
    n += 1;
    more = 0;
    if (static_cast<std::size_t>(n) == kBlockSize) {
      more = read_full(fd.get(), &carry, 1);
      if (more < 0) return core::fail(io_error(path, errno));
    }
  }
  out.hash = core::hex(whole.finish());
  return out;
}

namespace {

core::Result<std::string> read_block_fd(const Fd& fd, const fs::path& path, std::uint64_t n) {
  // Sized by the file, not by the block: most files are far smaller than a
  // block, and a zero-filled 4 MiB buffer each would cost more than the read.
  // A file that changed size since fails the caller's hash check.
  struct stat sb;
  if (::fstat(fd.get(), &sb) != 0) return core::fail(io_error(path, errno));
  const auto off = n * kBlockSize;
  const auto file_size = static_cast<std::uint64_t>(std::max<off_t>(sb.st_size, 0));
  // Block 2 of a 9 MiB file starts at 8 MiB and wants 1 MiB; block 3 would start past the end,
  // wants 0 and comes back as an empty string.
  const std::size_t want =
      file_size > off ? static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, file_size - off)) : 0;
  std::string out(want, '\0');
  std::size_t got = 0;
  while (got < want) {
    // pread leaves the file offset alone. A file cut short meanwhile ends the loop early, and the
    // result shrinks to what was read.
    ssize_t r = ::pread(fd.get(), out.data() + got, want - got, static_cast<off_t>(off + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return core::fail(io_error(path, errno));
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

}  // namespace

core::Result<std::string> read_block(const fs::path& path, std::uint64_t n) {
  auto fd = open_regular(AT_FDCWD, path, path, 0);
  if (!fd) return std::move(fd).take_error();
  return read_block_fd(*fd, path, n);
}

core::Result<std::string> read_block(const Listed& f, std::uint64_t n) {
  auto fd = open_listed(f);
  if (!fd) return std::move(fd).take_error();
  return read_block_fd(*fd, f.path, n);
}

// Asks in batches: 12000 hashes go as 5000, 5000 and 2000. An empty list sends no request, and a
// failed batch fails the whole call.
core::Result<std::vector<std::string>> check_blocks(const Client& c, const std::vector<std::string>& hashes) {
  std::vector<std::string> missing;
  // Spans the batches, so a hash reported by two of them is listed once.
  std::set<std::string> seen;
  for (std::size_t at = 0; at < hashes.size(); at += kCheckChunk) {
    Json list = Json::array();
    for (std::size_t i = at; i < std::min(hashes.size(), at + kCheckChunk); ++i) list.push_back(hashes[i]);
    std::string path = "/api/sync/blocks/check";
    auto r = expect_2xx(c.send_json("POST", path, Json{{"hashes", std::move(list)}}));
    if (!r) return std::move(r).take_error();
    auto j = json_body(*r, c.api() + path);
    if (!j) return std::move(j).take_error();
    if (!j->is_object()) continue;
    auto m = j->find("missing");
    if (m == j->end() || !m->is_array()) continue;
    for (const auto& h : *m)
      if (h.is_string() && seen.insert(h.get<std::string>()).second) missing.push_back(h.get<std::string>());
  }
  return missing;
}

core::Result<void> upload_block(const Client& c, const std::string& hash, std::string bytes) {
  auto req = c.request("PUT", "/api/sync/blocks/" + hash);
  if (bytes.size() > kBlockTransferBuffer) req.buffer_size = kBlockTransferBuffer;
  req.headers.emplace_back("Content-Type", "application/octet-stream");
  req.body = std::move(bytes);
  auto r = expect_2xx(c.send(std::move(req)));
  if (!r) return std::move(r).take_error();
  return {};
}

core::Result<std::string> download_block(const Client& c, const std::string& hash) {
  auto req = c.request("GET", "/api/sync/blocks/" + hash);
  req.buffer_size = kBlockTransferBuffer;
  std::string body;
  bool too_big = false;
  req.on_data = [&](const char* d, std::size_t n) {
    // Compared before appending, so the body in memory does not grow past this limit. What lies
    // between 4 MiB and the limit is refused by the size check at the end.
    if (body.size() + n > kBlockSize + 65536) {  // room for an error answer
      too_big = true;
      return false;
    }
    body.append(d, n);
    return true;
  };
  auto r = c.send(std::move(req));
  // Looked at before `r`: the callback broke the transfer off itself, and this message names the
  // cause.
  if (too_big) return core::fail("blok {} 4 MiB sınırını aşıyor", hash);
  if (!r) return std::move(r).take_error();
  // The callback collected the body, so it is put into the answer first: api_err gets the whole
  // answer.
  r->body = std::move(body);
  if (!r->success()) return core::fail(api_err(*r));
  // Bytes are returned only if they hash to the name they were asked for.
  if (r->body.size() > kBlockSize || core::sha256_hex(r->body) != hash)
    return core::fail("blok {} doğrulanamadı", hash);
  return std::move(r->body);
}

}  // namespace devsync
