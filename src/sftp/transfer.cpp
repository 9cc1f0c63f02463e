// Whole-file transfers of the SFTP panel: several requests in flight, the local
// side in chunks on the blocking pool.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <random>
#include <utility>

#include "core/exit_now.h"
#include "core/fs.h"
#include "core/os_error.h"
#include "core/runtime.h"
#include "sftp/sftp.h"

namespace sftp {

namespace {

constexpr int kReadsInFlight = 16;
constexpr int kWritesInFlight = 8;
constexpr std::size_t kLocalBlock = 1 << 20;
// Uploads from this size on commit as they go (see upload); a commit starts
// once this much more has been acknowledged since the last one started.
constexpr std::uint64_t kCommitAsYouGoFrom = 8 << 20;
constexpr std::uint64_t kCommitStep = 4 << 20;

// The system's text alone, and its kind.
core::Error os_error(int err) { return core::fail(core::code_of_errno(err), std::strerror(err)); }
core::Error disk_write_failure(int err) {
  return core::fail(core::code_of_errno(err), "Diske yazılamadı: {}", std::strerror(err));
}

// A new file beside `target` (same folder, so the rename stays atomic), with the
// target's mode when it exists, else the default for new files.
core::Result<std::pair<int, std::filesystem::path>> create_beside(const std::filesystem::path& target) {
  struct stat st {};
  bool exists = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  std::random_device rd;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path tmp = target.parent_path() / fmt::format(".{}.{:08x}.part", target.filename().string(), rd());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      core::part_files().add(tmp);
      if (exists) ::fchmod(fd, st.st_mode & 07777);
      return std::pair{fd, tmp};
    }
    if (errno != EEXIST) return os_error(errno);
  }
  return os_error(EEXIST);
}

core::Result<void> write_at(int fd, const std::string& data, std::uint64_t offset) {
  for (std::size_t done = 0; done < data.size();) {
    ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Up to `want` bytes into `buf`, fewer only at the end of the file. The same
// buffer serves every block of a file: sized once, it is not cleared again.
core::Result<void> read_block(int fd, std::size_t want, std::string& buf) {
  buf.resize(want);
  std::size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  buf.resize(got);
  return {};
}

constexpr std::string_view kChangedWhileDownloading = "dosya indirme sırasında değişti";
constexpr std::string_view kChangedWhileUploading = "dosya yükleme sırasında değişti";

// Whether the attributes name something other than a regular file.
bool not_regular(const Attrs& a) { return a.permissions && (*a.permissions & S_IFMT) != S_IFREG; }
bool same_file_state(const Attrs& a, const Attrs& b) { return a.size == b.size && a.mtime == b.mtime; }

struct InFlightRead {
  std::uint64_t offset;
  std::uint32_t len;
  Client::RequestPtr req;
};

}  // namespace

asio::awaitable<core::Result<void>> download(ClientPtr client, std::string remote, std::filesystem::path local) {
  auto turn = co_await client->take_turn();
  auto handle = co_await client->open(remote, kRead);
  if (!handle) co_return core::fail(handle.code(), "Dosya açılamadı: {}", handle.error());
  // What the handle holds as it opens: a device or a pipe never ends, and a
  // file read past its size (or changed by the end) is none of its versions.
  auto opened = co_await client->fstat(*handle);
  if (!opened || not_regular(*opened)) {
    client->close_unawaited(*handle);
    if (!opened) co_return core::fail(opened.code(), "Dosya açılamadı: {}", opened.error());
    co_return core::fail(core::Code::invalid_argument, "Dosya açılamadı: normal bir dosya değil");
  }
  const std::optional<std::uint64_t> limit = opened->size;
  auto create = [&] { return create_beside(local); };
  auto tmp = co_await core::blocking(create);
  if (!tmp) {
    client->close_unawaited(*handle);
    co_return core::fail(tmp.code(), "Diske yazılamadı: {}", tmp.error());
  }
  const int fd = tmp->first;
  const std::filesystem::path tmp_path = tmp->second;

  // Reads ahead at increasing offsets; a short read asks again for the rest, and
  // the first end of file found marks the size. The reads ahead grow from two
  // by one per answer with data, so a small file costs few requests.
  const std::uint32_t chunk = client->read_length();
  std::deque<InFlightRead> q;
  std::uint64_t next = 0;
  std::optional<std::uint64_t> size;
  std::size_t ahead = 2;
  auto ask = [&](std::uint64_t off, std::uint32_t len) {
    q.push_back({off, len, client->start_read(*handle, off, len)});
  };
  for (std::size_t i = 0; i < ahead; ++i, next += chunk) ask(next, chunk);
  std::optional<core::Error> failure;
  while (!q.empty() && !failure) {
    InFlightRead r = std::move(q.front());
    q.pop_front();
    auto got = co_await client->finish_read(r.req);
    if (!got) {
      failure = core::fail(got.code(), "Okuma hatası: {}", got.error());
      break;
    }
    if (!*got || (*got)->empty()) {
      size = std::min(size.value_or(r.offset), r.offset);
      continue;
    }
    if (size && r.offset >= *size) continue;
    std::string data = std::move(**got);
    std::size_t n = data.size();
    if (limit && r.offset + n > *limit) {
      failure = core::fail(core::Code::corrupt, "{}", kChangedWhileDownloading);
      break;
    }
    auto put = [&] { return write_at(fd, data, r.offset); };
    auto wrote = co_await core::blocking(put);
    if (!wrote) {
      failure = core::fail(wrote.code(), "Diske yazılamadı: {}", wrote.error());
      break;
    }
    if (n < r.len) ask(r.offset + n, static_cast<std::uint32_t>(r.len - n));
    ahead = std::min<std::size_t>(ahead + 1, kReadsInFlight);
    // Reads go no further than one past the size at the open: that one finds the end.
    while (!size && q.size() < ahead && (!limit || next <= *limit)) {
      ask(next, chunk);
      next += chunk;
    }
  }
  if (!failure) {
    auto at_end = co_await client->fstat(*handle);
    if (!at_end)
      failure = core::fail(at_end.code(), "Okuma hatası: {}", at_end.error());
    else if (!same_file_state(*opened, *at_end) || (limit && size.value_or(0) != *limit))
      failure = core::fail(core::Code::corrupt, "{}", kChangedWhileDownloading);
  }
  client->close_unawaited(*handle);
  auto finish = [&]() -> core::Result<void> {
    if (!failure) {
      if (::ftruncate(fd, static_cast<off_t>(size.value_or(0))) != 0) failure = disk_write_failure(errno);
    }
    if (::close(fd) != 0 && !failure) failure = disk_write_failure(errno);
    if (!failure && ::rename(tmp_path.c_str(), local.c_str()) != 0) failure = disk_write_failure(errno);
    if (failure) ::unlink(tmp_path.c_str());
    core::part_files().done(tmp_path);
    if (failure) return std::move(*failure);
    return {};
  };
  auto done = co_await core::blocking(finish);
  co_return done;
}

asio::awaitable<core::Result<void>> upload(ClientPtr client, std::filesystem::path local, std::string remote) {
  // The first block is read before the server is asked anything: an unreadable
  // local file leaves the remote side untouched.
  // The first block is sized by the file (a small file takes no megabyte);
  // a block that comes back short is the end of the file.
  std::size_t want = kLocalBlock;
  std::uint64_t local_size = 0;
  struct stat at_open {};
  auto open_local = [&]() -> core::Result<std::pair<int, std::string>> {
    int fd = ::open(local.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_error(errno);
    // A device or a pipe never ends: only a regular file goes up.
    if (::fstat(fd, &at_open) != 0 || !S_ISREG(at_open.st_mode) || at_open.st_size < 0) {
      ::close(fd);
      return core::fail(core::Code::invalid_argument, "normal bir dosya değil");
    }
    local_size = static_cast<std::uint64_t>(at_open.st_size);
    want = std::min<std::size_t>(kLocalBlock, static_cast<std::size_t>(at_open.st_size) + 1);
    std::string first;
    auto got = read_block(fd, want, first);
    if (!got) {
      ::close(fd);
      return std::move(got).take_error();
    }
    return std::pair{fd, std::move(first)};
  };
  auto turn = co_await client->take_turn();
  auto opened = co_await core::blocking(open_local);
  if (!opened) co_return core::fail(opened.code(), "Yerel dosya okunamadı: {}", opened.error());
  const int fd = opened->first;
  std::string block = std::move(opened->second);
  core::Fd close_fd(fd);

  auto handle = co_await client->open(remote, kWrite | kCreate | kTruncate);
  if (!handle) co_return core::fail(handle.code(), "Dosya oluşturulamadı: {}", handle.error());
  // A large file is committed as it goes, over a second handle on another
  // channel: that server process waits for the disk while the first keeps
  // writing, and the final commit has only the last stretch left. Without one
  // (no other channel, few handles) the final commit does it all.
  std::optional<std::string> committer;
  if (client->has_fsync() && client->has_handles_to_spare() && local_size >= kCommitAsYouGoFrom) {
    auto second = co_await client->open(remote, kWrite);
    if (second && !Client::same_channel(*second, *handle))
      committer = std::move(*second);
    else if (second)
      client->close_unawaited(*second);
  }
  Client::RequestPtr commit;  // the commit in flight on `committer`
  std::uint64_t committed_from = 0;
  auto give_up = [&](core::Error e) {
    client->close_unawaited(*handle);
    if (committer) client->close_unawaited(*committer);
    return e;
  };

  const std::uint32_t chunk = client->write_length(handle->size());
  std::deque<std::pair<Client::RequestPtr, std::uint64_t>> q;  // each write and its end
  std::uint64_t offset = 0;
  while (!block.empty()) {
    for (std::size_t at = 0; at < block.size(); at += chunk) {
      if (q.size() == kWritesInFlight) {
        auto acked = co_await client->finish_write(q.front().first);
        const std::uint64_t acked_to = q.front().second;
        q.pop_front();
        if (!acked) co_return give_up(core::fail(acked.code(), "Yazma hatası: {}", acked.error()));
        if (committer && commit && Client::answered(commit)) {
          auto c = co_await client->finish_fsync(std::exchange(commit, nullptr));
          if (!c) co_return give_up(core::fail(c.code(), "Flush hatası: {}", c.error()));
        }
        if (committer && !commit && acked_to - committed_from >= kCommitStep) {
          commit = client->start_fsync(*committer);
          committed_from = acked_to;
        }
      }
      std::string_view part = std::string_view(block).substr(at, chunk);
      q.emplace_back(client->start_write(*handle, offset, part), offset + part.size());
      offset += part.size();
    }
    if (offset > local_size) co_return give_up(core::fail(core::Code::corrupt, "{}", kChangedWhileUploading));
    if (block.size() < want) break;
    want = kLocalBlock;
    // Every write so far holds its own copy of its part: the block is free.
    auto more = [&] { return read_block(fd, want, block); };
    auto next = co_await core::blocking(more);
    if (!next) co_return give_up(core::fail(next.code(), "Yerel dosya okunamadı: {}", next.error()));
  }
  while (!q.empty()) {
    auto acked = co_await client->finish_write(q.front().first);
    q.pop_front();
    if (!acked) co_return give_up(core::fail(acked.code(), "Flush hatası: {}", acked.error()));
  }
  struct stat at_end {};
  const bool unchanged = ::fstat(fd, &at_end) == 0 && at_end.st_size == at_open.st_size &&
                         at_end.st_mtim.tv_sec == at_open.st_mtim.tv_sec &&
                         at_end.st_mtim.tv_nsec == at_open.st_mtim.tv_nsec && offset == local_size;
  if (!unchanged) co_return give_up(core::fail(core::Code::corrupt, "{}", kChangedWhileUploading));
  // The final commit goes out at once, beside one still in flight; both must succeed.
  auto final_commit = client->has_fsync() ? client->start_fsync(*handle) : nullptr;
  if (commit) {
    auto c = co_await client->finish_fsync(std::move(commit));
    if (!c) co_return give_up(core::fail(c.code(), "Flush hatası: {}", c.error()));
  }
  if (final_commit) {
    auto synced = co_await client->finish_fsync(std::move(final_commit));
    if (!synced) co_return give_up(core::fail(synced.code(), "Flush hatası: {}", synced.error()));
  }
  // Late write errors (quota, network file systems) show at the close.
  if (committer) {
    auto closed = co_await client->close(*committer);
    if (!closed) {
      client->close_unawaited(*handle);
      co_return core::fail(closed.code(), "Flush hatası: {}", closed.error());
    }
  }
  auto closed = co_await client->close(*handle);
  if (!closed) co_return core::fail(closed.code(), "Flush hatası: {}", closed.error());
  co_return core::Result<void>{};
}

}  // namespace sftp
