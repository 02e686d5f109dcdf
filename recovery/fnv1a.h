// FNV-1a, the one hash of the journal's checks and identities. Each goes on
// from hash, so that pieces taken in order hash as their whole.
#pragma once

#include <cstdint>
#include <span>

namespace vaultrax {

inline constexpr std::uint64_t kFnv64Start = 0xcbf29ce484222325u;
inline constexpr std::uint32_t kFnv32Start = 0x811c9dc5u;

constexpr std::uint64_t Fnv1a64(std::span<const std::uint8_t> bytes, std::uint64_t hash = kFnv64Start) {
  for (const std::uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3u;
  return hash;
}

constexpr std::uint32_t Fnv1a32Step(std::uint32_t hash, std::uint8_t b) { return (hash ^ b) * 0x01000193u; }

constexpr std::uint32_t Fnv1a32(std::span<const std::uint8_t> bytes, std::uint32_t hash = kFnv32Start) {
  for (const std::uint8_t b : bytes) hash = Fnv1a32Step(hash, b);
  return hash;
}

}  // namespace vaultrax
