// The robbery of the Galactic Bank.
#pragma once

#include "gamedata/records.h"

namespace vaultrax {

// On a robbery day the first evil alien among aliens 1 to 32 may rob every
// eligible player; each step is reported on the console and in the log.
void RunRobbery();
// Instead of a night: the figures an undo named, applied (apply_named.h).
void RunApplyNamed();

// Named, active and with money in the bank. A NaN balance is no money.
bool IsEligible(const PlayerRecord& player);

}  // namespace vaultrax
