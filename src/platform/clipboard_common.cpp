/*
 * Holds the clipboard rules that need no display server, and the in-memory backend that follows
 * them. Pictures are decoded and encoded again before they reach a backend's write_encoded_png, so
 * what is stored is always our encoder's output on that path. Copied files go from URI text to
 * local paths, and a separate step keeps the regular files. The in-memory backend guards all its
 * state with one mutex, and a successful write replaces every other form.
 */
#include <sys/stat.h>

#include <fmt/format.h>

#include "core/text.h"
#include "platform/clipboard.h"
#include "platform/host.h"
#include "platform/png.h"

namespace platform::clipboard {

core::Error unknown_error(std::string_view description) {
  return core::fail("Unknown error while interacting with the clipboard: {}", description);
}

bool is_blank(std::string_view s) { return core::is_blank(s); }

// Order and duplicates are kept; a path that cannot be examined is left out without an error.
std::vector<std::string> regular_files_only(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.push_back(p);
  }
  return out;
}

std::vector<std::string> paths_from_uri_list(std::string_view list) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= list.size()) {
    std::size_t nl = list.find('\n', pos);
    std::string_view line = list.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // Without a further newline this goes one past the end, which stops the loop; an empty last
    // line is still visited and skipped.
    pos = nl == std::string_view::npos ? list.size() + 1 : nl + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::string_view rest;
    if (line.starts_with("file://")) {
      rest = line.substr(7);
      // file://host/path: only the local host is ours.
      auto slash = rest.find('/');
      if (slash == std::string_view::npos) continue;
      std::string_view host = rest.substr(0, slash);
      if (!host.empty() && host != "localhost") continue;
      rest = rest.substr(slash);
    } else if (line.starts_with("/")) {
      rest = line;
    } else {
      continue;  // "copy"/"cut" headers and other schemes
    }
    std::string path;
    bool bad = rest.find('\0') != std::string_view::npos;  // a C path would end there
    for (std::size_t i = 0; i < rest.size(); ++i) {
      // Only a percent sign with two hex digits after it is decoded: "%41" is 4 * 16 + 1 = 65, the
      // letter A, while "100%" stays as it is. Decoded text is not looked at again, so "%2541"
      // gives "%41".
      if (rest[i] == '%' && i + 2 < rest.size() + 0 && core::hex_digit(rest[i + 1]) >= 0 &&
          core::hex_digit(rest[i + 2]) >= 0) {
        char ch = static_cast<char>(core::hex_digit(rest[i + 1]) * 16 + core::hex_digit(rest[i + 2]));
        if (ch == '\0') bad = true;
        path.push_back(ch);
        i += 2;
      } else {
        path.push_back(rest[i]);
      }
    }
    // A path with a null byte, raw or written as %00, is dropped whole rather than cut short into
    // the name of another file.
    if (!bad) out.push_back(std::move(path));
  }
  return out;
}

std::string file_list_fingerprint(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) {
    struct stat st {};
    bool ok = ::stat(p.c_str(), &st) == 0;
    // Nanoseconds are padded to nine digits, so 5 s and 7 ns reads "5.000000007".
    std::string mtime = ok ? fmt::format("{}.{:09}", st.st_mtim.tv_sec, st.st_mtim.tv_nsec) : "?";
    out += fmt::format("{}|{}|{};", utf8_lossy(p), ok ? static_cast<unsigned long long>(st.st_size) : 0ull, mtime);
  }
  return out;
}

// --- in-memory backend

std::optional<std::string> MemoryBackend::read_text() {
  std::lock_guard lk(mu_);
  // Counted before the checks, so reads that give nothing count too.
  ++reads_;
  if (secret_ || !text_ || is_blank(*text_)) return std::nullopt;
  return text_;
}

std::optional<std::string> MemoryBackend::read_image_png() {
  std::lock_guard lk(mu_);
  ++reads_;
  if (secret_) return std::nullopt;
  return png_;
}

std::optional<std::vector<std::string>> MemoryBackend::read_file_list() {
  std::lock_guard lk(mu_);
  ++reads_;
  if (secret_ || !files_) return std::nullopt;
  // Checked at each read, so a file deleted after set_files is no longer listed.
  auto kept = regular_files_only(*files_);
  if (kept.empty()) return std::nullopt;
  return kept;
}

core::Result<void> MemoryBackend::write_text(const std::string& text) {
  std::lock_guard lk(mu_);
  // Tested before anything changes: a refused write keeps the old content and is not counted.
  if (write_failure_) return core::fail("{}", *write_failure_);
  ++writes_;
  text_ = text;
  png_.reset();
  files_.reset();
  secret_ = false;
  return {};
}

core::Result<std::string> reencode_png(std::string_view png) {
  auto img = decode_png(png);
  if (!img) return std::move(img).take_error();
  auto enc = encode_png(*img);
  if (!enc) return core::fail("{}", kConversion);
  return enc;
}

// The picture is converted first, so a bad PNG fails before the backend is touched.
core::Result<void> Backend::write_image_png(std::string_view png) {
  auto enc = reencode_png(png);
  if (!enc) return std::move(enc).take_error();
  return write_encoded_png(std::move(*enc));
}

core::Result<void> MemoryBackend::write_encoded_png(std::string png) {
  std::lock_guard lk(mu_);
  if (write_failure_) return core::fail("{}", *write_failure_);
  ++writes_;
  png_ = std::move(png);
  text_.reset();
  files_.reset();
  secret_ = false;
  return {};
}

// Unlike a write, the setters leave the other forms alone, so a test can offer text, a picture and
// files together.
void MemoryBackend::set_text(std::optional<std::string> t) {
  std::lock_guard lk(mu_);
  text_ = std::move(t);
}
void MemoryBackend::set_image(std::optional<std::string> png) {
  std::lock_guard lk(mu_);
  png_ = std::move(png);
}
void MemoryBackend::set_files(std::optional<std::vector<std::string>> paths) {
  std::lock_guard lk(mu_);
  files_ = std::move(paths);
}
void MemoryBackend::set_secret(bool s) {
  std::lock_guard lk(mu_);
  secret_ = s;
}
// Applies to every write until it is called again with no text.
void MemoryBackend::fail_writes_with(std::optional<std::string> text) {
  std::lock_guard lk(mu_);
  write_failure_ = std::move(text);
}
int MemoryBackend::writes() const {
  std::lock_guard lk(mu_);
  return writes_;
}
int MemoryBackend::reads() const {
  std::lock_guard lk(mu_);
  return reads_;
}

}  // namespace platform::clipboard
