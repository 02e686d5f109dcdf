/*
 * Runs the undo's judgement over tables of cases, with no game file and no journal. Each row gives
 * the values before the night, after it and now, with the flags of the evidence, and the action
 * and value expected back. The first table asks JudgeBalance, the second JudgeVictim with its two
 * switches, the third JudgeCredits. The last test pins the offsets at which TornValues finds a
 * boundary, on which the torn rows of the other tables rest.
 */
#include "recovery/balance_judgement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gamedata/records.h"
#include "gamedata/robbery_share.h"

namespace vaultrax {
namespace {

// Gives the eight bytes a record stores, so that rows read as plain numbers while the judgement
// still compares bytes.
BalanceBytes B(double value) {
  BalanceBytes bytes{};
  WriteDouble(bytes, 0, value);
  return bytes;
}

// A field that straddles a sector boundary (4 bytes before it, 4 after) and
// the two values a torn write of 750.28 over 1000.37 leaves there (values
// whose low bytes differ, so that each half tells).
constexpr std::uint64_t kStraddling = 508;
// The boundary is at 512, so four bytes fall on each side. Index 0 is the value with its first
// four bytes new, index 1 the one with its last four new; an offset without a crossing would leave
// nothing to index.
BalanceBytes Torn(bool first_half_new) { return TornValues(kStraddling, B(1000.37), B(750.28))[first_half_new ? 0 : 1]; }

TEST(UndoJudgementTest, EachCaseOfTheRule) {
  // NaN compares false with everything, so it fails the judgement's test for a value above 0.0;
  // infinity passes that one and is stopped by isfinite.
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    // Filled by position: old, night, now, offset, same_record, proven. The last two are both
    // bool, so changing their order in BalanceCase would still compile and silently swap their
    // meaning in the rows.
    BalanceCase c;
    UndoAction action;
    double after;  // for a write
  } rows[] = {
      {"nothing taken, whatever the slot holds", {B(10.0), B(10.0), B(3.0), 0, false, true}, UndoAction::kLeave, 0},
      {"another identity in the slot", {B(1000.0), B(750.0), B(750.0), 0, false, true}, UndoAction::kLeaveAndReport, 0},
      {"proven, the night's value", {B(1000.0), B(750.0), B(750.0), 0, true, true}, UndoAction::kWrite, 1000.0},
      {"proven, its old value back", {B(1000.0), B(750.0), B(1000.0), 0, true, true}, UndoAction::kLeave, 0},
      {"proven, torn: the first sector new", {B(1000.37), B(750.28), Torn(true), kStraddling, true, true},
       UndoAction::kWrite, 1000.37},
      {"proven, torn: the last sector new", {B(1000.37), B(750.28), Torn(false), kStraddling, true, true},
       UndoAction::kWrite, 1000.37},
      {"proven, played on: the share given back", {B(1000.0), B(750.0), B(800.0), 0, true, true}, UndoAction::kWrite,
       1050.0},
      {"proven, everything withdrawn", {B(1000.0), B(750.0), B(0.0), 0, true, true}, UndoAction::kLeaveAndReport, 0},
      {"proven, below 0", {B(1000.0), B(750.0), B(-5.0), 0, true, true}, UndoAction::kLeaveAndReport, 0},
      {"proven, not a number", {B(1000.0), B(750.0), B(kNaN), 0, true, true}, UndoAction::kLeaveAndReport, 0},
      {"proven, infinite", {B(1000.0), B(750.0), B(kInf), 0, true, true}, UndoAction::kLeaveAndReport, 0},
      {"in the band, the night's value", {B(1000.0), B(750.0), B(750.0), 0, true, false}, UndoAction::kWrite, 1000.0},
      {"in the band, a night's value of 0", {B(1000.0), B(0.0), B(0.0), 0, true, false}, UndoAction::kLeaveAndReport,
       0},
      {"in the band, its old value: never reached", {B(1000.0), B(750.0), B(1000.0), 0, true, false},
       UndoAction::kLeave, 0},
      {"in the band, played on", {B(1000.0), B(750.0), B(800.0), 0, true, false}, UndoAction::kLeaveAndReport, 0},
      {"in the band, torn: only the night's write leaves it", {B(1000.37), B(750.28), Torn(true), kStraddling, true,
       false}, UndoAction::kWrite, 1000.37},
  };
  for (const auto& row : rows) {
    const UndoIntent intent = JudgeBalance(row.c);
    EXPECT_EQ(intent.action, row.action) << row.what;
    // Compares bytes and not doubles, without which the row holding NaN would fail, since NaN does
    // not equal itself.
    EXPECT_EQ(intent.before, row.c.now) << row.what;
    if (row.action == UndoAction::kWrite) {
      // Exact equality holds because an old value comes back as its own bytes, and 800 + (1000 -
      // 750) = 1050 has no rounding.
      EXPECT_EQ(ReadDouble(intent.after, 0), row.after) << row.what;
    }
  }
}

// Without proof that the file is the night's, what arithmetic would give is
// named, never written; what needs no arithmetic still is.
TEST(UndoJudgementTest, WithoutProofOfTheFileArithmeticIsOnlyNamed) {
  // The first two rows differ in the arithmetic switch alone: the same 1050 is written with it on
  // and named with it off. The band rows do likewise for band_figures, where 1050 is named or left
  // out. Putting back the night's value needs no addition, so it is written even with arithmetic
  // off.
  const struct {
    const char* what;
    BalanceCase c;
    bool arithmetic;
    bool band_figures;
    UndoAction action;
    double after;  // written, or named
  } rows[] = {
      {"proven, played, arithmetic on", {B(1000.0), B(750.0), B(800.0), 0, true, true}, true, false,
       UndoAction::kWrite, 1050.0},
      {"proven, played, arithmetic off", {B(1000.0), B(750.0), B(800.0), 0, true, true}, false, false,
       UndoAction::kLeaveAndReport, 1050.0},
      {"proven, the night's value, arithmetic off", {B(1000.0), B(750.0), B(750.0), 0, true, true}, false, false,
       UndoAction::kWrite, 1000.0},
      {"proven, everything withdrawn: no figure", {B(1000.0), B(750.0), B(0.0), 0, true, true}, false, false,
       UndoAction::kLeaveAndReport, 0},
      {"band, played, figures asked", {B(1000.0), B(750.0), B(800.0), 0, true, false}, true, true,
       UndoAction::kLeaveAndReport, 1050.0},
      {"band, played, no figures", {B(1000.0), B(750.0), B(800.0), 0, true, false}, true, false,
       UndoAction::kLeaveAndReport, 0},
      {"band, another identity: no figure", {B(1000.0), B(750.0), B(800.0), 0, false, false}, true, true,
       UndoAction::kLeaveAndReport, 0},
      {"band, its old value", {B(1000.0), B(750.0), B(1000.0), 0, true, false}, true, true, UndoAction::kLeave, 0},
  };
  for (const auto& row : rows) {
    const UndoIntent intent = JudgeVictim(row.c, row.arithmetic, row.band_figures);
    EXPECT_EQ(intent.action, row.action) << row.what;
    EXPECT_EQ(intent.before, row.c.now) << row.what;
    // A write carries a value in after too, but does not count as a named figure; a report counts
    // when its after is not all zero bytes.
    EXPECT_EQ(NamesAFigure(intent), row.action == UndoAction::kLeaveAndReport && row.after != 0) << row.what;
    // Covers written and named values alike; 0 in a row stands for no value to check.
    if (row.after != 0) {
      EXPECT_EQ(ReadDouble(intent.after, 0), row.after) << row.what;
    }
  }
}

// Rounds to the six-byte form, so a value such as 1000.37 may not come back as the same double.
Real48 R(double value) { return ToReal48(value); }

// The robber's credits: 1,000 before, 1,500 after the night's loot of 500.
TEST(UndoJudgementTest, EachCaseOfTheRobbersCredits) {
  // Six bytes from 508 end at 514, so four lie before the boundary and two after it.
  constexpr std::uint64_t kCrossing = 508;
  const auto torn = TornValues(kCrossing, R(1000.37).bytes, R(1500.28).bytes);
  const struct {
    const char* what;
    // Filled by position: after the three values and the offset come same_record, proven,
    // arithmetic and figures. Four bools in a row make a changed order in CreditsCase easy to
    // miss.
    CreditsCase c;
    UndoAction action;
    double after;  // written, or named
  } rows[] = {
      {"proven, the night's credits", {R(1000), R(1500), R(1500), 0, true, true, true, true}, UndoAction::kWrite, 1000},
      {"proven, played, arithmetic on", {R(1000), R(1500), R(1600), 0, true, true, true, true}, UndoAction::kWrite,
       1100},
      {"proven, played, arithmetic off", {R(1000), R(1500), R(1600), 0, true, true, false, true},
       UndoAction::kLeaveAndReport, 1100},
      {"proven, played, no figures either", {R(1000), R(1500), R(1600), 0, true, true, false, false},
       UndoAction::kLeaveAndReport, 0},
      {"proven, the loot spent past the share", {R(1000), R(1500), R(300), 0, true, true, true, true},
       UndoAction::kLeaveAndReport, 0},
      {"proven, the cap from the night", {R(1000), R(kCreditsCap), R(kCreditsCap), 0, true, true, true, true},
       UndoAction::kLeaveAndReport, 0},
      {"proven, the cap from play", {R(1000), R(1500), R(kCreditsCap), 0, true, true, true, true},
       UndoAction::kLeaveAndReport, 0},
      {"band, the cap from the night (its mark lost at 9,000 players: play reaches it too)",
       {R(1000), R(kCreditsCap), R(kCreditsCap), 0, true, false, false, true}, UndoAction::kLeaveAndReport, 0},
      {"band, played, figures asked", {R(1000), R(1500), R(1600), 0, true, false, false, true},
       UndoAction::kLeaveAndReport, 1100},
      {"band, its old credits", {R(1000), R(1500), R(1000), 0, true, false, false, true}, UndoAction::kLeave, 0},
      {"band, a field across a sector torn", {R(1000.37), R(1500.28), Real48{torn[0]}, kCrossing, true, false, false,
       false}, UndoAction::kWrite, DecodeReal48(R(1000.37))},
      {"another alien in the slot", {R(1000), R(1500), R(1500), 0, false, true, true, true},
       UndoAction::kLeaveAndReport, 0},
  };
  for (const auto& row : rows) {
    const UndoIntent intent = JudgeCredits(row.c);
    EXPECT_EQ(intent.action, row.action) << row.what;
    Real48 after;
    // The intent is eight bytes wide for balances and credits alike; the credits are its first
    // six.
    std::copy_n(intent.after.begin(), kReal48Size, after.bytes.begin());
    if (row.after != 0) {
      // Both sides are decoded from six bytes, so the rounding of the expected value cannot fail
      // the row.
      EXPECT_EQ(DecodeReal48(after), DecodeReal48(R(row.after))) << row.what;
    } else if (row.action == UndoAction::kLeaveAndReport) {
      // A report expected without a figure must not look like one for the operator to apply. For
      // 300 left after a loot of 500, the figure would be -200.
      EXPECT_FALSE(NamesAFigure(intent)) << row.what;
    }
  }
}

// An eight-byte field at 500 ends at 508, and one at 504 ends exactly at 512, which is still
// within the sector. At 505 it ends at 513, so its last byte lies in the next sector and both torn
// values exist.
TEST(UndoJudgementTest, AFieldWithinOneSectorCannotTear) {
  EXPECT_TRUE(TornValues(500, B(1.0), B(2.0)).empty());
  EXPECT_TRUE(TornValues(504, B(1.0), B(2.0)).empty());
  ASSERT_EQ(TornValues(505, B(1.0), B(2.0)).size(), 2u);
}

}  // namespace
}  // namespace vaultrax
