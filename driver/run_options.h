// Turns the options into the settings of the run, and opens the log.
#pragma once

namespace vaultrax {

// Help first (it ends the process), then DAY, ODDS, TAKE and LOG.
void ApplyRunOptions();

}  // namespace vaultrax
