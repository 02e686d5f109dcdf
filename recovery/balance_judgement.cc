/*
 * Decides from values alone what an undo may do to a balance or to the robber's credits, and
 * touches no file. JudgeBalance holds the rule for balances. JudgeVictim calls it, a second time
 * as if proven where a figure is wanted, and turns a computed value that may not be written into a
 * named one. JudgeCredits follows a like rule for six-byte reals.
 */
#include "recovery/balance_judgement.h"

#include <cmath>

#include "gamedata/records.h"
#include "gamedata/robbery_share.h"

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
  // Asked after the untaken case, so that a reused slot is not reported when the night took
  // nothing from it.
  if (!c.same_record) return report();
  const double value = ReadDouble(c.now, 0);
  if (c.proven) {
    // Its old value is back: a game put back from a backup, say.
    if (c.now == c.old) return intent;
    if (NightOrTorn(c.offset, c.now, c.old, c.night)) return {UndoAction::kWrite, c.now, c.old};
    // The share is added to what play left: 800 now, with 1000 before and 750 after the night,
    // gives 800 + 250 = 1050. NaN fails the first test, infinity the second.
    if (value > 0.0 && std::isfinite(value)) {
      return {UndoAction::kWrite, c.now, BytesOf(value + (ReadDouble(c.old, 0) - ReadDouble(c.night, 0)))};
    }
    return report();
  }
  if (c.now == c.old) return intent;
  // Without proof, a balance of 0.0 could as well be an emptied account, so it is reported.
  if (c.now == c.night && ReadDouble(c.night, 0) != 0.0) return {UndoAction::kWrite, c.now, c.old};
  if (c.now != c.night && NightOrTorn(c.offset, c.now, c.old, c.night) && value != 0.0) {
    return {UndoAction::kWrite, c.now, c.old};
  }
  return report();
}

UndoIntent NamedWithFigure(const BalanceBytes& now, const BalanceBytes& figure) {
  return {UndoAction::kLeaveAndReport, now, figure};
}

bool NamesAFigure(const UndoIntent& intent) {
  return intent.action == UndoAction::kLeaveAndReport && intent.after != BalanceBytes{};
}

UndoIntent JudgeVictim(const BalanceCase& c, bool arithmetic, bool band_figures) {
  const UndoIntent intent = JudgeBalance(c);
  // Putting the old value back writes exactly c.old, so other bytes in a write come from the
  // addition.
  const auto by_arithmetic = [&](const UndoIntent& i) { return i.action == UndoAction::kWrite && i.after != c.old; };
  if (c.proven) return by_arithmetic(intent) && !arithmetic ? NamedWithFigure(c.now, intent.after) : intent;
  if (!band_figures || intent.action != UndoAction::kLeaveAndReport || !c.same_record) return intent;
  // Proof is assumed on a copy to learn the figure, which is then named and not written.
  BalanceCase as_proven = c;
  as_proven.proven = true;
  const UndoIntent would = JudgeBalance(as_proven);
  return by_arithmetic(would) ? NamedWithFigure(c.now, would.after) : intent;
}

namespace {

BalanceBytes Widened(const Real48& credits) {
  BalanceBytes bytes{};
  std::copy(credits.bytes.begin(), credits.bytes.end(), bytes.begin());
  return bytes;
}

}  // namespace

UndoIntent JudgeCredits(const CreditsCase& c) {
  const UndoIntent leave{UndoAction::kLeave, Widened(c.now), {}};
  const UndoIntent report{UndoAction::kLeaveAndReport, Widened(c.now), {}};
  const UndoIntent write_old{UndoAction::kWrite, Widened(c.now), Widened(c.old)};
  if (c.night.bytes == c.old.bytes || (c.same_record && c.now.bytes == c.old.bytes)) return leave;
  if (!c.same_record) return report;
  const double night = DecodeReal48(c.night);
  // The cap is a value play reaches whatever the night did.
  if (c.now.bytes == c.night.bytes) return night == kCreditsCap ? report : write_old;
  if (NightOrTorn(c.offset, c.now.bytes, c.old.bytes, c.night.bytes)) return write_old;
  const double value = DecodeReal48(c.now);
  const double given = night - DecodeReal48(c.old);
  Real48 left;
  // Credits of 1600 after a loot of 500 leave 1100; 300 would leave -200 and are reported, as is a
  // result EncodeReal48 refuses.
  if (value == kCreditsCap || !(value - given >= 0.0) || !EncodeReal48(value - given, left)) return report;
  if (c.proven && c.arithmetic) return {UndoAction::kWrite, Widened(c.now), Widened(left)};
  // A figure of 0 would read as none: its record is named alone.
  const bool figure = value - given > 0.0 && c.figures;
  return figure ? NamedWithFigure(Widened(c.now), Widened(left)) : report;
}

}  // namespace vaultrax
