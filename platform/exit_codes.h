// Every exit code the process can end with, in one place.
#pragma once

namespace vaultrax {

inline constexpr int kExitNormal = 0;          // also after help and --version
inline constexpr int kExitAlienFile = 1;       // any failure on ALIENS.DAT
inline constexpr int kExitNewsWriting = 1;     // TWOPENG.DAT while the night writes it: appends, reserving, flushing, the undo
inline constexpr int kExitMessageFile = 4;     // any failure on TWSMF.DAT
inline constexpr int kExitPlayerFile = 9;      // any failure on TWUSER.DAT
inline constexpr int kExitNewsFile = 11;       // TWOPENG.DAT cannot be opened, created or closed
inline constexpr int kExitRecordsNamed = 10;   // --recover: the night put right, but records named for the operator
inline constexpr int kExitJournal = 12;        // the journal cannot be written, read or removed, or is damaged
inline constexpr int kExitConfigFile = 99;     // TWCFIG.DAT cannot be read
inline constexpr int kExitUsage = 64;          // an unknown option of two dashes (EX_USAGE)
inline constexpr int kExitSecondRobbery = 75;  // --once-a-day and the game already robbed today (EX_TEMPFAIL)
inline constexpr int kExitPrivileges = 77;     // a root run cannot become the game's owner (EX_NOPERM)
// A parameter file that cannot be opened ends the process with the DOS number
// of the failed open (2 file not found, 3 path not found, 5 access denied).
// A failed console or log line, a failed parameter-file line or a failed
// close of TWCFIG.DAT ends the process with its DOS-style error number
// (platform/dos_error.h), for example 101; a value too large for a Real48
// ends it with kFloatingPointOverflow (205).

}  // namespace vaultrax
