// Host facts: the host name and the machine identifier.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The host name as the system returns it, invalid UTF-8 replaced by U+FFFD.
std::string host_name();
// The machine id (/etc/machine-id, else the D-Bus one), trimmed; none when unreadable.
std::optional<std::string> machine_id();
// `bytes` with what is not well-formed UTF-8 replaced by U+FFFD, by the
// rule of the host's texts and names (utf8::Replace::pair).
std::string utf8_lossy(std::string_view bytes);

}  // namespace platform
