// Whether arithmetic may touch a game file the undo finds: judged from what
// the undo found, with no file read and no kernel asked.
#pragma once

#include <vector>

namespace vaultrax {

// What a victim the evidence proves reached holds now.
enum class ProvenHolds { kNightValue, kOldValue, kPlayedSince };

struct ProvenVictimFinding {
  ProvenHolds holds = ProvenHolds::kPlayedSince;
  // Proven by the night's page cache (mapped count) or by a durable mark.
  bool durable = false;
};

struct PlayersFileFindings {
  std::vector<ProvenVictimFinding> victims;
  bool mapped = false;         // the mapped progress is trusted
  bool other_inode = false;    // TWUSER.DAT's device or inode is not the night's
};

// kTheNights: arithmetic on. kReplaced: evidence of a file put back or
// replaced, arithmetic off. kUndecided: neither, so what arithmetic would
// give is only named, for the operator to apply.
enum class ArithmeticVerdict { kTheNights, kReplaced, kUndecided };

// A victim proven at its night value (a value no backup holds) makes the
// file the night's; a proven write that is gone (a victim at exactly its
// old balance, on the night's page cache or under a durable mark) or
// another inode is a replacement. Without either, the night's page cache
// proves the night wrote what it counted; after a reboot nothing does.
ArithmeticVerdict JudgeArithmetic(const PlayersFileFindings& findings);

// The robber's credits: arithmetic only where its pay is proven on the
// night's page cache, ALIENS.DAT is the night's inode and TWUSER.DAT the
// night's (a game put back from a backup puts both back).
bool RobberArithmeticAllowed(bool robber_proven_mapped, bool aliens_other_inode, ArithmeticVerdict players);

}  // namespace vaultrax
