// The operator's one command for the figures an undo named
// (vaultrax --apply-named): run under the game's lock, after any stopped
// night was put right.
#pragma once

#include <string>
#include <vector>

namespace vaultrax {

// Each named record that still holds the value it was named at gets its
// figure; one that changed since is left and said. Both files are flushed
// before VLTRAX.NAM is removed, so that a stop on the way applies nothing
// twice: a record already holding its figure is passed over. The lines
// tell what was done.
std::vector<std::string> ApplyNamedFigures();

}  // namespace vaultrax
