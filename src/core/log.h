// Logging facade. No logger is installed in this build, so lines are discarded;
// the format is still checked at compile time.
#pragma once

#include <fmt/format.h>

#include <string_view>

namespace core::log {

template <class... A>
inline void debug(std::string_view /*target*/, fmt::format_string<A...>, A&&...) {}
template <class... A>
inline void info(std::string_view /*target*/, fmt::format_string<A...>, A&&...) {}
template <class... A>
inline void warn(std::string_view /*target*/, fmt::format_string<A...>, A&&...) {}
template <class... A>
inline void error(std::string_view /*target*/, fmt::format_string<A...>, A&&...) {}

}  // namespace core::log
