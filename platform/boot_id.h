// The kernel's id of the current boot: the same until the machine restarts.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vaultrax::platform {

using BootId = std::array<std::uint8_t, 16>;

// All zero when the system does not tell.
BootId CurrentBootId();

// Tests: where the id is read from (a file holding the id as text).
void ReadBootIdFrom(const std::string& host_path);

}  // namespace vaultrax::platform
