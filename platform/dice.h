// The process's one pseudo-random generator.
#pragma once

#include <time.h>

#include <vector>

namespace vaultrax::platform {

// Seeds the generator from the time of day. Called once per process.
void SeedDice();
// A whole number from 1 to 100, uniformly distributed.
int RollDice();

// The generator is a pure function of the clock it was seeded at: these are
// the first `count` rolls of a process that seeds its dice at `now`.
std::vector<int> DiceRollsFor(const timespec& now, int count);

}  // namespace vaultrax::platform
