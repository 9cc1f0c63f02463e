// Host facts: the host name and the machine identifier.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The host name as the system returns it, invalid UTF-8 replaced by U+FFFD.
std::string host_name();
// The machine id (/etc/machine-id, else the D-Bus one), trimmed; none when unreadable.
std::optional<std::string> machine_id();
// Replaces every byte sequence that is not valid UTF-8 by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace platform
