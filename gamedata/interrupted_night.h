// A night happens whole or not at all. Before its first write the night's
// journal is made durable beside the game files; after its last write the
// game files are made durable and only then is the journal removed. A run
// that finds a journal undoes the night it belongs to before anything else.
#pragma once

#include <string>

#include "gamedata/night_journal.h"

namespace vaultrax {

// Given the robber, the victims and the texts of the night: the space of
// the appends reserved, the rest of the journal filled in (the files as they
// are, the game day, today's date), the journal made durable, and SIGTERM and
// SIGHUP held until EndNight.
void BeginNight(NightJournal& journal);
// The four game files made durable and the journal removed.
void FinishNight();
// Once the night's last report line is in the log: a stop signal held since
// BeginNight takes its effect now.
void EndNight();

// At start-up, under the game's lock: a journal left by a stopped night is
// acted on; a damaged or foreign one ends the run with kExitJournal, the
// game untouched.
void RecoverInterruptedNight();
// The line that tells what RecoverInterruptedNight did, or empty.
const std::string& InterruptedNightReport();

}  // namespace vaultrax
