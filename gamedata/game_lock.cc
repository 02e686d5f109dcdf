/*
 * Keeps the outcome of one attempt to lock TWUSER.DAT and answers later questions from it.
 * TakeGameLock has to run first: until then the result is kNotTaken, for which GameLockRefused and
 * GameLockTaken are both false.
 */
#include "gamedata/game_lock.h"

#include <string>

#include "gamedata/game_path.h"
#include "gamedata/game_file.h"
#include "gamedata/io_error.h"
#include "platform/dos_error.h"
#include "platform/exit_codes.h"
#include "platform/game_lock.h"
#include "platform/process.h"
#include "platform/screen.h"

namespace vaultrax {
namespace {

platform::LockResult lock_result = platform::LockResult::kNotTaken;

[[noreturn]] void StopWithLockLine(const char* line) {
  // ReportIoError prints nothing without a pending error, so one is noted to give the refusal the
  // form of a failed open.
  NoteIoResult(kFileAccessDenied);
  ReportIoError(std::string("OPENING ") + GameFileName(kPlayerFileName));
  platform::WriteLineUnchecked(line);
  platform::StopProcess(kExitPlayerFile);
}

}  // namespace

void TakeGameLock() { lock_result = platform::LockFile(GameFileName(kPlayerFileName)); }

bool GameLockRefused() {
  return lock_result == platform::LockResult::kHeldElsewhere ||
         lock_result == platform::LockResult::kRecordLockedElsewhere;
}

bool GameLockTaken() { return lock_result == platform::LockResult::kTaken; }

void StopForGameLock() {
  if (lock_result == platform::LockResult::kRecordLockedElsewhere) {
    StopWithLockLine("  Another program holds a lock on TWUSER.DAT; nothing was changed.");
  }
  // Also reached with the lock taken, when RecoverInterruptedNight finds the journal held by
  // another run.
  StopWithLockLine("  Another VAULTRAX run is using this game; nothing was changed.");
}

void CheckGameLockStillHeld(bool after_the_writes) {
  if (platform::LockedFileStillNamed(GameFileName(kPlayerFileName))) return;
  // The flag picks only the wording; the run ends either way.
  StopWithLockLine(after_the_writes
                       ? "  TWUSER.DAT no longer leads to the file this run locked; the journal stays for the next run."
                       : "  TWUSER.DAT no longer leads to the file this run locked; nothing was changed.");
}

}  // namespace vaultrax
