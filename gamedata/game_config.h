// The host game's configuration record, TWCFIG.DAT.
#pragma once

#include <cstddef>
#include <string>

#include "gamedata/game_path.h"
#include "gamedata/records.h"
#include "platform/file.h"

namespace vaultrax {

inline constexpr const char* kConfigFileName = "TWCFIG.DAT";

// ConfigRecord from TWCFIG.DAT, once the game's directory is known (and,
// in a real run, the lock taken and a stopped night put right). Skipped
// when a help option is given or the command line is empty. Ends the
// process with kExitConfigFile when the configuration cannot be read.
void GameDataInit();
// True when the configuration was read; false after a reported failure.
bool LoadGameConfig();
// Writes the game day back into TWCFIG.DAT, in place on the descriptor it
// was read by, and cuts a longer file to its record; false after a reported
// failure, on which the run goes on.
bool SaveGameConfig(platform::RecordFile& file);

// All zero until loaded.
const ConfigRecord& GameConfig();
// True when this run found the game day 0 and wrote it back at start-up.
bool GameDaySetAtStart();

}  // namespace vaultrax
