/*
 * Sorts one balance into keep, write or report, comparing exact bytes first and doing arithmetic
 * only for a proven balance that play has moved.
 */
#include "recovery/balance_judgement.h"

#include <cmath>

#include "gamedata/records.h"

namespace vaultrax {
namespace {

BalanceBytes BytesOf(double value) {
  BalanceBytes bytes{};
  WriteDouble(bytes, 0, value);
  return bytes;
}

}  // namespace

UndoIntent JudgeBalance(const BalanceCase& c) {
  UndoIntent intent;
  intent.before = c.now;
  if (c.night == c.old) return intent;  // nothing was taken
  const auto report = [&] {
    intent.action = UndoAction::kLeaveAndReport;
    return intent;
  };
  if (!c.same_record) return report();
  const double value = ReadDouble(c.now, 0);
  if (c.proven) {
    // Its old value is back: a game put back from a backup, say.
    if (c.now == c.old) return intent;
    if (NightOrTorn(c.offset, c.now, c.old, c.night)) return {UndoAction::kWrite, c.now, c.old};
    if (value > 0.0 && std::isfinite(value)) {
      // Old 100, night 90 and now 150 give 160: the 10 taken comes back and later play is kept.
      return {UndoAction::kWrite, c.now, BytesOf(value + (ReadDouble(c.old, 0) - ReadDouble(c.night, 0)))};
    }
    return report();
  }
  // A night value of 0.0 falls through and is reported, as it differs from old.
  if (c.now == c.night && ReadDouble(c.night, 0) != 0.0) return {UndoAction::kWrite, c.now, c.old};
  if (c.now != c.old) return report();
  return intent;
}

}  // namespace vaultrax
