#include "archive/la_extract.h"

#include <unistd.h>

#include <algorithm>

#include "core/os_error.h"

namespace archive::la {

namespace {

// Relative components of a stored path: roots removed; with ".." either dropped
// or reported (an empty answer then means "skip").
std::optional<Rel> relative(const std::string& stored, bool drop_dots) {
  Rel out;
  for (auto& c : split_path(stored, false)) {
    if (c == "..") {
      if (!drop_dots) return std::nullopt;
      continue;
    }
    out.push_back(std::move(c));
  }
  return out;
}

Failure sink_failure(int err, Failure::Where where, const std::string& path) {
  if (err == kThroughLink) return {Failure::Where::through_link, path, ""};
  return {where, path, core::os_error(err)};
}

constexpr const char* kLargerThanDeclared = "Entry is larger than its declared size";

Failure space_failure(int err, const std::string& path) { return {Failure::Where::space, path, core::os_error(err)}; }

// Writes the entry's data blocks at their offsets (sparse holes stay holes),
// none past the declared size; without one, the space is set aside as written.
std::optional<Failure> write_data(Reader& r, const archive_io::Entry& e, int fd, Sink& sink) {
  const void* buf;
  std::size_t size;
  std::int64_t offset;
  bool ok;
  std::uint64_t end_reserved = 0;
  std::uint64_t end = 0;  // the file is new: this is its length
  while (r.block(buf, size, offset, ok)) {
    if (offset < 0) return Failure{Failure::Where::data, e.path, kLargerThanDeclared};
    const std::uint64_t at = static_cast<std::uint64_t>(offset);
    if (e.size) {
      if (size > *e.size || at > *e.size - size) return Failure{Failure::Where::data, e.path, kLargerThanDeclared};
    } else if (at + size > end_reserved) {
      if (int err = sink.reserve(at + size - end_reserved)) return space_failure(err, e.path);
      end_reserved = at + size;
    }
    if (size > 0) end = std::max(end, at + size);  // an empty block at the end writes nothing
    const char* p = static_cast<const char*>(buf);
    while (size > 0) {
      ssize_t w = ::pwrite(fd, p, size, offset);
      if (w < 0) {
        if (errno == EINTR) continue;
        return Failure{Failure::Where::write, e.path, core::last_os_error()};
      }
      p += w;
      size -= static_cast<std::size_t>(w);
      offset += w;
    }
  }
  if (!ok) return Failure{Failure::Where::data, e.path, r.error()};
  // Only a trailing hole leaves the file short: one call fewer for every other file.
  if (e.size && end != *e.size && ::ftruncate(fd, static_cast<off_t>(*e.size)) != 0)
    return Failure{Failure::Where::write, e.path, core::last_os_error()};
  return std::nullopt;
}

// A folder where the archive has one; going on, a file (or link) already
// there is replaced, as when a later archive member replaces an earlier one.
int make_folder(Sink& sink, const Rel& rel, const Policy& policy) {
  int err = sink.make_dir(rel);
  if (err == EEXIST && policy.skipped && sink.remove_file(rel) == 0) err = sink.make_dir(rel);
  return err;
}

}  // namespace

std::uint64_t declared_total(Reader& r) {
  std::uint64_t total = 0;
  archive_io::Entry e;
  for (;;) {
    const auto n = r.next(e);
    if (n == archive_io::Next::damaged) continue;  // unpacking goes on past it too
    if (n != archive_io::Next::entry) return total;
    if (e.type == archive_io::Type::file && !e.hardlink && e.size) total = add_sizes(total, *e.size);
  }
}

std::variant<std::uint32_t, Failure> unpack(Reader& r, Sink& sink, const Policy& policy) {
  std::uint32_t count = 0;
  archive_io::Entry e;
  bool after_damage = false;  // one note for a run of damaged blocks
  // A failure of this entry alone: noted when the policy goes on, else the end.
  auto skip_or_stop = [&](Failure f) -> std::optional<Failure> {
    if (!policy.skipped) return f;
    policy.skipped->add(std::move(f));
    return std::nullopt;
  };
  for (;;) {
    auto n = r.next(e);
    if (n == archive_io::Next::end) break;
    if (n == archive_io::Next::damaged && policy.skipped) {
      if (!after_damage) policy.skipped->add({Failure::Where::header, "", r.error()});
      after_damage = true;
      continue;
    }
    if (n != archive_io::Next::entry) return Failure{Failure::Where::header, "", r.error()};
    after_damage = false;
    const std::string& stored = e.path;
    auto rel = relative(stored, policy.drop_dots);
    if (!rel || rel->empty()) continue;
    mode_t mode = e.mode & 0777;
    if (e.encrypted && e.type == archive_io::Type::file)
      return Failure{Failure::Where::data, stored, "the entry is encrypted and no password was given"};

    if (e.hardlink) {
      auto target = relative(*e.hardlink, policy.drop_dots);
      if (!target || target->empty()) continue;
      if (int err = sink.make_hardlink(*rel, *target)) {
        if (auto f = skip_or_stop(sink_failure(err, Failure::Where::create, stored))) return *f;
        continue;
      }
      ++count;
      continue;
    }
    switch (e.type) {
      case archive_io::Type::dir:
        if (!policy.folders) break;
        if (int err = make_folder(sink, *rel, policy)) {
          if (auto f = skip_or_stop(sink_failure(err, Failure::Where::create, stored))) return *f;
          break;
        }
        sink.defer_meta(*rel, mode, e.mtime);
        break;
      case archive_io::Type::file: {
        if (e.size && !policy.sizes_reserved)
          if (int err = sink.reserve(*e.size)) return space_failure(err, stored);
        NewFile file(sink, *rel);
        if (int err = file.create()) {
          // Its data is passed over by the next header read.
          if (auto f = skip_or_stop(sink_failure(err, Failure::Where::create, stored))) return *f;
          break;
        }
        if (auto f = write_data(r, e, file.fd(), sink)) return *f;
        if (::fchmod(file.fd(), mode) != 0) return Failure{Failure::Where::write, stored, core::last_os_error()};
        if (e.mtime) {
          timespec times[2] = {*e.mtime, *e.mtime};
          ::futimens(file.fd(), times);
        }
        file.keep();
        ++count;
        break;
      }
      case archive_io::Type::symlink:
        if (e.symlink.empty()) break;
        if (!policy.any_symlink && sink.check_link(*rel, e.symlink) != LinkCheck::ok) break;
        if (int err = sink.make_symlink(*rel, e.symlink)) {
          if (auto f = skip_or_stop(sink_failure(err, Failure::Where::create, stored))) return *f;
          break;
        }
        ++count;
        break;
      case archive_io::Type::fifo:
        if (!policy.fifos) break;
        if (int err = sink.make_fifo(*rel, mode)) {
          if (auto f = skip_or_stop(sink_failure(err, Failure::Where::create, stored))) return *f;
          break;
        }
        ++count;
        break;
      case archive_io::Type::other: break;  // device nodes and sockets are never created
    }
  }
  if (int err = sink.finish()) return sink_failure(err, Failure::Where::write, "");
  return count;
}

}  // namespace archive::la
