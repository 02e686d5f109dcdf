#include "platform/dice.h"

#include <time.h>

#include <cstdint>
#include <random>

namespace vaultrax::platform {
namespace {

std::mt19937& Generator() {
  static std::mt19937 generator;
  return generator;
}

bool seeded = false;

}  // namespace

void SeedDice() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto seconds = static_cast<std::uint64_t>(now.tv_sec);
  const auto nanoseconds = static_cast<std::uint64_t>(now.tv_nsec);
  std::seed_seq seed{static_cast<std::uint32_t>(seconds), static_cast<std::uint32_t>(seconds >> 32),
                     static_cast<std::uint32_t>(nanoseconds)};
  Generator().seed(seed);
  seeded = true;
}

int RollDice() {
  if (!seeded) SeedDice();
  std::uniform_int_distribution<int> roll(1, 100);
  return roll(Generator());
}

}  // namespace vaultrax::platform
