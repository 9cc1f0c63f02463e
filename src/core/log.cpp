#include "core/log.h"

#include <glib.h>

#include <atomic>
#include <string>

namespace core::log {

namespace {

constexpr const char* kDomain = "quorin";

std::atomic<bool> verbose{false};

// GLib writes debug and info lines to standard output by default; quorin-cmd's
// standard output carries its JSON lines alone. Every library's lines too.
[[maybe_unused]] const bool all_to_stderr = [] {
  g_log_writer_default_set_use_stderr(TRUE);
  return true;
}();

struct GLevel {
  GLogLevelFlags flags;
  const char* priority;  // syslog's, as the journal wants it
};

// Info lines are GLib "messages": written without asking, like warnings.
// Errors stay "critical": GLib's own error level aborts the process.
GLevel glib_level(Level level) {
  switch (level) {
    case Level::debug: return {G_LOG_LEVEL_DEBUG, "7"};
    case Level::info: return {G_LOG_LEVEL_MESSAGE, "5"};
    case Level::warn: return {G_LOG_LEVEL_WARNING, "4"};
    case Level::error: break;
  }
  return {G_LOG_LEVEL_CRITICAL, "3"};
}

// Names of files and servers' texts reach the log: a line stays one line.
std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 && c != '\t') {
      out += fmt::format("\\x{:02x}", c);
    } else if (c == 0x7f) {
      out += "\\x7f";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

bool enabled(Level level) {
  if (level != Level::debug || verbose.load(std::memory_order_relaxed)) return true;
  return !g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, kDomain);
}

void set_verbose(bool on) {
  verbose.store(on, std::memory_order_relaxed);
  g_log_set_debug_enabled(on);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  GLevel g = glib_level(level);
  std::string text = one_line(message);
  std::string tgt(target);
  const GLogField fields[] = {
      {"GLIB_DOMAIN", kDomain, -1},
      {"PRIORITY", g.priority, -1},
      {"MESSAGE", text.c_str(), -1},
      {"QUORIN_TARGET", tgt.c_str(), -1},
  };
  g_log_structured_array(g.flags, fields, G_N_ELEMENTS(fields));
}

}  // namespace core::log
