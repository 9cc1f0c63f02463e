// The system clipboard: five blocking operations and a change test. Reads never
// fail: anything that goes wrong gives nothing. Writes answer one of the fixed
// failure texts below. Callers run these on the blocking pool, never on a
// runtime worker or the GTK main thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace platform::clipboard {

// Failure texts of the clipboard layer; they reach the user unchanged.
inline constexpr const char* kNotAvailable =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";
inline constexpr const char* kNotSupported =
    "The selected clipboard is not supported with the current system configuration.";
inline constexpr const char* kOccupied = "The native clipboard is not accessible due to being held by another party.";
inline constexpr const char* kConversion =
    "The image or the text that was about the be transferred to/from the clipboard could not be converted to the "
    "appropriate format.";
// "Unknown error while interacting with the clipboard: {}"
core::Error unknown_error(std::string_view description);

class Backend {
 public:
  virtual ~Backend() = default;

  // The text unchanged; nothing when there is none or it is white space only.
  virtual std::optional<std::string> read_text() = 0;
  // The picture as PNG; nothing when there is none.
  virtual std::optional<std::string> read_image_png() = 0;
  // Copied files that are regular files (links followed), in clipboard order; nothing when none remain.
  virtual std::optional<std::vector<std::string>> read_file_list() = 0;
  virtual core::Result<void> write_text(const std::string& text) = 0;
  // Decodes the PNG (with limits) and puts the picture on the clipboard.
  core::Result<void> write_image_png(std::string_view png);
  // Puts a PNG of our own encoding (see reencode_png) on the clipboard as it is;
  // reading the clipboard while we own it gives back these very bytes.
  virtual core::Result<void> write_encoded_png(std::string png) = 0;
  // Offers several forms at once (target name -> bytes), as another program would.
  virtual core::Result<void> offer(std::map<std::string, std::string> targets) {
    return core::fail("{}", kNotSupported);
  }
  // Whether the clipboard may have changed since it was last read; always true here.
  virtual bool changed() { return true; }
};

// The desktop's clipboard: the X11 CLIPBOARD selection (also under XWayland).
// Wayland-only sessions are not supported: every read gives nothing and every
// write answers kNotSupported.
std::shared_ptr<Backend> system();

// An in-memory clipboard with the same rules, for tests.
class MemoryBackend : public Backend {
 public:
  std::optional<std::string> read_text() override;
  std::optional<std::string> read_image_png() override;
  std::optional<std::vector<std::string>> read_file_list() override;
  core::Result<void> write_text(const std::string& text) override;
  core::Result<void> write_encoded_png(std::string png) override;

  // What another program put there (tests).
  void set_text(std::optional<std::string> t);
  void set_image(std::optional<std::string> png);
  void set_files(std::optional<std::vector<std::string>> paths);
  void set_secret(bool secret);  // marked by a password manager: nothing is read
  void fail_writes_with(std::optional<std::string> text);
  int writes() const;
  int reads() const;  // read_* calls so far

 private:
  mutable std::mutex mu_;
  std::optional<std::string> text_, png_;
  std::optional<std::vector<std::string>> files_;
  std::optional<std::string> write_failure_;
  bool secret_ = false;
  int writes_ = 0;
  int reads_ = 0;
};

// The text whose digest identifies a copied file list: "path|size|mtime;" per
// path in order (size 0 and a fixed marker when the metadata cannot be read).
std::string file_list_fingerprint(const std::vector<std::string>& paths);

// The picture of any PNG as our encoder writes it: the bytes the clipboard will
// serve after a write. Fails with the decoder's text (limits included).
core::Result<std::string> reencode_png(std::string_view png);

// Rules shared by every backend.
bool is_blank(std::string_view text);  // Unicode white space only (or empty)
std::vector<std::string> regular_files_only(const std::vector<std::string>& paths);
// file:// URIs of text/uri-list or x-special/gnome-copied-files to local paths.
std::vector<std::string> paths_from_uri_list(std::string_view list);

}  // namespace platform::clipboard
