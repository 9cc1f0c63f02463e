#include "core/base64.h"

#include <glib.h>

#include <memory>

namespace core {

namespace {

bool in_alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// GLib's decoder skips what is not in the alphabet and takes any length;
// what reaches it here is whole groups of four, padded only at the end.
bool strict_base64(std::string_view t) {
  if (t.size() % 4) return false;
  std::size_t pad = 0;
  while (pad < 2 && pad < t.size() && t[t.size() - 1 - pad] == '=') ++pad;
  for (std::size_t i = 0; i + pad < t.size(); ++i)
    if (!in_alphabet(t[i])) return false;
  return true;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> b) {
  if (b.empty()) return {};
  std::unique_ptr<gchar, decltype(&g_free)> text(g_base64_encode(b.data(), b.size()), g_free);
  return text.get();
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view t) {
  if (!strict_base64(t)) return std::nullopt;
  std::vector<std::uint8_t> out(t.size() / 4 * 3);
  if (out.empty()) return out;
  gint state = 0;
  guint save = 0;
  const gsize n = g_base64_decode_step(t.data(), t.size(), out.data(), &state, &save);
  out.resize(n);
  return out;
}

}  // namespace core
