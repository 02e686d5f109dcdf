/*
 * Checks the two rules that decide whether arithmetic may touch the game's files, from findings
 * built by hand. The first table follows the order of tests in JudgeArithmetic, where an earlier
 * answer hides a later one. The second feeds its possible verdicts to RobberArithmeticAllowed.
 */
#include "recovery/file_verdict.h"

#include <gtest/gtest.h>

namespace vaultrax {
namespace {

// The durable flag plays no part here: a night value settles the verdict before the flag is read.
constexpr ProvenVictimFinding kNight{ProvenHolds::kNightValue, false};
// Counts as a vanished write only in a row whose mapped flag is set.
constexpr ProvenVictimFinding kOldMapped{ProvenHolds::kOldValue, false};
// Counts as a vanished write even with mapped false, as after a reboot.
constexpr ProvenVictimFinding kOldDurable{ProvenHolds::kOldValue, true};
constexpr ProvenVictimFinding kPlayed{ProvenHolds::kPlayedSince, false};
// The mark does not help a played balance: without mapped the verdict stays kUndecided.
constexpr ProvenVictimFinding kPlayedDurable{ProvenHolds::kPlayedSince, true};

TEST(ArithmeticVerdictTest, EachCaseOfTheRule) {
  using V = ArithmeticVerdict;
  const struct {
    const char* what;
    // Filled by position: victims, mapped, other_inode.
    PlayersFileFindings findings;
    V verdict;
  } rows[] = {
      {"nothing proven", {{}, false, false}, V::kTheNights},
      {"nothing proven, another inode", {{}, false, true}, V::kReplaced},
      {"one at its night value beside played ones", {{kPlayed, kNight, kPlayed}, false, false}, V::kTheNights},
      {"the night's value wins over another inode (its own content renamed over)", {{kNight}, true, true},
       V::kTheNights},
      {"every one played, the night's page cache", {{kPlayed, kPlayed}, true, false}, V::kTheNights},
      {"every one played, after a reboot", {{kPlayedDurable, kPlayedDurable}, false, false}, V::kUndecided},
      {"every one played, another inode", {{kPlayed}, true, true}, V::kReplaced},
      {"one at its old value on the night's page cache", {{kPlayed, kOldMapped}, true, false}, V::kReplaced},
      {"one at its old value under a durable mark", {{kPlayedDurable, kOldDurable}, false, false}, V::kReplaced},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(JudgeArithmetic(row.findings), row.verdict) << row.what;
  }
}

TEST(ArithmeticVerdictTest, TheRobbersCreditsNeedTheirOwnProofAndTheNightsPlayers) {
  using V = ArithmeticVerdict;
  // Each refused row changes one input of the allowed first row, so each condition is shown to be
  // needed by itself; kUndecided refuses just as kReplaced does.
  const struct {
    const char* what;
    bool proven_mapped;
    bool other_inode;
    V players;
    bool allowed;
  } rows[] = {
      {"paid on the night's page cache, the night's files", true, false, V::kTheNights, true},
      {"not proven on the night's page cache", false, false, V::kTheNights, false},
      {"ALIENS.DAT another inode", true, true, V::kTheNights, false},
      {"TWUSER.DAT put back", true, false, V::kReplaced, false},
      {"TWUSER.DAT undecided", true, false, V::kUndecided, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(RobberArithmeticAllowed(row.proven_mapped, row.other_inode, row.players), row.allowed) << row.what;
  }
}

}  // namespace
}  // namespace vaultrax
