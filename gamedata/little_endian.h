// The one little-endian codec of the game's records and the journal:
// whatever the machine, width bytes from at, the lowest first.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace vaultrax {

// On a little-endian machine one copy does it: the night reads and writes
// a few fields a victim, and the byte loops were not merged into loads.
constexpr std::uint64_t ReadLittleEndian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  if (!std::is_constant_evaluated() && std::endian::native == std::endian::little && width <= sizeof value) {
    if (width != 0) std::memcpy(&value, bytes.subspan(at, width).data(), width);
    return value;
  }
  for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{bytes[at + i]} << (8 * i);
  return value;
}

constexpr void WriteLittleEndian(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t value,
                                 std::size_t width) {
  if (!std::is_constant_evaluated() && std::endian::native == std::endian::little && width <= sizeof value) {
    if (width != 0) std::memcpy(bytes.subspan(at, width).data(), &value, width);
    return;
  }
  for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace vaultrax
