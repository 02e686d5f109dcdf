// FNV-1a, the one hash of the journal's checks and identities. Each goes on
// from hash, so that pieces taken in order hash as their whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vaultrax {

inline constexpr std::uint64_t kFnv64Start = 0xcbf29ce484222325u;
inline constexpr std::uint32_t kFnv32Start = 0x811c9dc5u;
inline constexpr std::uint64_t kFnv64Prime = 0x100000001b3u;
inline constexpr std::uint32_t kFnv32Prime = 0x01000193u;

// Byte by byte, as the format fixes it, but eight bytes a turn: the
// multiplies stay one chain, and the loop's count and branch are paid once
// for eight of them (the night hashes every victim's entry a few times).
template <typename Hash, Hash kPrime>
constexpr Hash Fnv1a(std::span<const std::uint8_t> bytes, Hash hash) {
  const std::uint8_t* b = bytes.data();
  std::size_t left = bytes.size();
  for (; left >= 8; left -= 8, b += 8) {
    hash = (hash ^ b[0]) * kPrime;
    hash = (hash ^ b[1]) * kPrime;
    hash = (hash ^ b[2]) * kPrime;
    hash = (hash ^ b[3]) * kPrime;
    hash = (hash ^ b[4]) * kPrime;
    hash = (hash ^ b[5]) * kPrime;
    hash = (hash ^ b[6]) * kPrime;
    hash = (hash ^ b[7]) * kPrime;
  }
  // The last seven at most, without a loop: names and entries are short.
  switch (left) {
    case 7: hash = (hash ^ *b++) * kPrime; [[fallthrough]];
    case 6: hash = (hash ^ *b++) * kPrime; [[fallthrough]];
    case 5: hash = (hash ^ *b++) * kPrime; [[fallthrough]];
    case 4: hash = (hash ^ *b++) * kPrime; [[fallthrough]];
    case 3: hash = (hash ^ *b++) * kPrime; [[fallthrough]];
    case 2: hash = (hash ^ *b++) * kPrime; [[fallthrough]];
    case 1: hash = (hash ^ *b) * kPrime; [[fallthrough]];
    default: break;
  }
  return hash;
}

constexpr std::uint64_t Fnv1a64(std::span<const std::uint8_t> bytes, std::uint64_t hash = kFnv64Start) {
  return Fnv1a<std::uint64_t, kFnv64Prime>(bytes, hash);
}

constexpr std::uint32_t Fnv1a32Step(std::uint32_t hash, std::uint8_t b) { return (hash ^ b) * kFnv32Prime; }

constexpr std::uint32_t Fnv1a32(std::span<const std::uint8_t> bytes, std::uint32_t hash = kFnv32Start) {
  return Fnv1a<std::uint32_t, kFnv32Prime>(bytes, hash);
}

inline constexpr std::uint32_t kFnv32PrimeToTheFourth = kFnv32Prime * kFnv32Prime * kFnv32Prime * kFnv32Prime;

// The eight bytes of value, lowest first, as Fnv1a32 of their little-endian
// form: without storing them first. A zero byte's step is the multiply
// alone, so the four high bytes of a value below 2^32 (a place in the
// journal, a record number: every victim's entry check) are one multiply.
constexpr std::uint32_t Fnv1a32OfLittleEndian(std::uint64_t value, std::uint32_t hash = kFnv32Start) {
  for (int i = 0; i < 4; ++i) hash = Fnv1a32Step(hash, static_cast<std::uint8_t>(value >> (8 * i)));
  if (value >> 32 == 0) return hash * kFnv32PrimeToTheFourth;
  for (int i = 4; i < 8; ++i) hash = Fnv1a32Step(hash, static_cast<std::uint8_t>(value >> (8 * i)));
  return hash;
}

}  // namespace vaultrax
