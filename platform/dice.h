// The process's one pseudo-random generator.
#pragma once

namespace vaultrax::platform {

// Seeds the generator from the time of day. Called once per process.
void SeedDice();
// A whole number from 1 to 100, uniformly distributed.
int RollDice();

}  // namespace vaultrax::platform
