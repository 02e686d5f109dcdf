// The one little-endian codec of the game's records and the journal:
// whatever the machine, width bytes from at, the lowest first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vaultrax {

constexpr std::uint64_t ReadLittleEndian(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{bytes[at + i]} << (8 * i);
  return value;
}

constexpr void WriteLittleEndian(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t value,
                                 std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace vaultrax
