// Logging facade: lines go to GLib's structured log (the journal under
// systemd, standard error otherwise) in the log domain "quorin", with the
// module as the field QUORIN_TARGET. Debug lines are written only after
// set_verbose(true) or with G_MESSAGES_DEBUG naming "quorin" (or "all"); the
// format is checked at compile time and debug text is not even formatted when
// it would be dropped. Any thread.
//
// Never pass a secret: tokens, device keys, passwords, key contents, SQL or its
// parameters stay out of every line.
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace core::log {

enum class Level { debug, info, warn, error };

// Writes one line; the facade's functions below end here.
void write(Level level, std::string_view target, std::string_view message);
// Whether lines of `level` are written at all (only debug can be off).
bool enabled(Level level);
// --verbose: debug lines on for this process.
void set_verbose(bool on);

template <class... A>
inline void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::debug)) write(Level::debug, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
inline void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
inline void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
inline void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::error, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace core::log
