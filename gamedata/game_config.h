// Where the host game's files are, and its configuration record.
#pragma once

#include <cstddef>
#include <string>

#include "gamedata/records.h"

namespace vaultrax {

inline constexpr const char* kConfigFileName = "TWCFIG.DAT";

// GameDataPath from the DP option; then the game's lock taken (a run refused
// by it changes nothing and stops at TWUSER.DAT's open) and a night stopped
// halfway undone, before anything else of the game is read; then ConfigRecord
// from TWCFIG.DAT. The path and the configuration are skipped when a help
// option is given or the command line is empty. Ends the process with
// kExitConfigFile when the configuration cannot be read.
void GameDataInit();
// True when the configuration was read; false after a reported failure.
bool LoadGameConfig();
// Writes the game day back into TWCFIG.DAT, in place, and cuts a longer file
// to its record; a failure is reported and the run goes on.
void SaveGameConfig();

// Empty (the current directory) or ending in a backslash.
const std::string& GameDataPath();
// GameDataPath followed by the bare file name: how every message names it.
std::string GameFileName(const char* bare_name);
// All zero until loaded.
const ConfigRecord& GameConfig();
// True when this run found the game day 0 and wrote it back at start-up.
bool GameDaySetAtStart();

}  // namespace vaultrax
