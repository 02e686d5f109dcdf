#include "recovery/balance_judgement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gamedata/records.h"

namespace vaultrax {
namespace {

BalanceBytes B(double value) {
  BalanceBytes bytes{};
  WriteDouble(bytes, 0, value);
  return bytes;
}

// A field that straddles a sector boundary (4 bytes before it, 4 after) and
// the two values a torn write of 750.28 over 1000.37 leaves there (values
// whose low bytes differ, so that each half tells).
constexpr std::uint64_t kStraddling = 508;
BalanceBytes Torn(bool first_half_new) { return TornValues(kStraddling, B(1000.37), B(750.28))[first_half_new ? 0 : 1]; }

TEST(UndoJudgementTest, EachCaseOfTheRule) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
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
      {"in the band, a torn value proves nothing", {B(1000.37), B(750.28), Torn(true), kStraddling, true, false},
       UndoAction::kLeaveAndReport, 0},
  };
  for (const auto& row : rows) {
    const UndoIntent intent = JudgeBalance(row.c);
    EXPECT_EQ(intent.action, row.action) << row.what;
    EXPECT_EQ(intent.before, row.c.now) << row.what;
    if (row.action == UndoAction::kWrite) {
      EXPECT_EQ(ReadDouble(intent.after, 0), row.after) << row.what;
    }
  }
}

TEST(UndoJudgementTest, AFieldWithinOneSectorCannotTear) {
  EXPECT_TRUE(TornValues(500, B(1.0), B(2.0)).empty());
  EXPECT_TRUE(TornValues(504, B(1.0), B(2.0)).empty());
  ASSERT_EQ(TornValues(505, B(1.0), B(2.0)).size(), 2u);
}

}  // namespace
}  // namespace vaultrax
