#include "gamedata/game_lock.h"

#include <string>

#include "gamedata/game_config.h"
#include "gamedata/game_file.h"
#include "gamedata/io_error.h"
#include "platform/dos_error.h"
#include "platform/exit_codes.h"
#include "platform/game_lock.h"
#include "platform/process.h"
#include "platform/screen.h"

namespace vaultrax {
namespace {

bool refused = false;

}  // namespace

void TakeGameLock() {
  refused = platform::LockFile(GameFileName(kPlayerFileName)) == platform::LockResult::kHeldElsewhere;
}

bool GameLockRefused() { return refused; }

void StopForGameLock() {
  NoteIoResult(kFileAccessDenied);
  ReportIoError(std::string("OPENING ") + GameFileName(kPlayerFileName));
  platform::WriteLineUnchecked("  Another VAULTRAX run is using this game; nothing was changed.");
  platform::StopProcess(kExitPlayerFile);
}

}  // namespace vaultrax
