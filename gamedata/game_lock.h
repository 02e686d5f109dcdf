// The lock that lets one run at a time work on a game: an exclusive flock
// on TWUSER.DAT, taken before anything of the game is read or written.
#pragma once

namespace vaultrax {

// Takes the lock once GameDataPath is known. A game without a readable
// TWUSER.DAT is left unlocked: its open reports it later.
void TakeGameLock();
// True when another run holds the lock, or another program a POSIX lock on
// TWUSER.DAT: this run writes nothing and ends at the open of TWUSER.DAT.
bool GameLockRefused();
// True when this run holds the lock.
bool GameLockTaken();
// The report of a refused lock and the end of the run with TWUSER.DAT's
// exit code.
[[noreturn]] void StopForGameLock();
// Ends the run when TWUSER.DAT's name no longer leads to the file this run
// locked: another run could lock the new one. After the night's last write
// the journal stays for the next run.
void CheckGameLockStillHeld(bool after_the_writes);

}  // namespace vaultrax
