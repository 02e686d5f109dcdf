#include "platform/dice.h"

#include <cstdint>
#include <random>

namespace vaultrax::platform {
namespace {

std::mt19937& Generator() {
  static std::mt19937 generator;
  return generator;
}

// The clock read at SeedDice; the generator is seeded from it at the first
// roll, as a night with nothing to do rolls none.
timespec seeded_at{};
bool seeded = false;
bool generator_seeded = false;

void SeedFrom(const timespec& now, std::mt19937& generator) {
  const auto seconds = static_cast<std::uint64_t>(now.tv_sec);
  const auto nanoseconds = static_cast<std::uint64_t>(now.tv_nsec);
  // seed_seq keeps 32 bits of each value, so the seconds go in as two halves.
  std::seed_seq seed{static_cast<std::uint32_t>(seconds), static_cast<std::uint32_t>(seconds >> 32),
                     static_cast<std::uint32_t>(nanoseconds)};
  generator.seed(seed);
}

int RollWith(std::mt19937& generator) {
  std::uniform_int_distribution<int> roll(1, 100);
  return roll(generator);
}

}  // namespace

void SeedDice() {
  ::clock_gettime(CLOCK_REALTIME, &seeded_at);
  seeded = true;
  generator_seeded = false;
}

int RollDice() {
  if (!seeded) SeedDice();
  if (!generator_seeded) {
    SeedFrom(seeded_at, Generator());
    generator_seeded = true;
  }
  return RollWith(Generator());
}

std::vector<int> DiceRollsFor(const timespec& now, int count) {
  std::mt19937 generator;
  SeedFrom(now, generator);
  std::vector<int> rolls;
  for (int i = 0; i < count; ++i) rolls.push_back(RollWith(generator));
  return rolls;
}

}  // namespace vaultrax::platform
