// The judgement of one victim's balance by the undo: what the evidence and
// the record allow it to write, as a function of values alone.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "recovery/night_journal.h"
#include "text/real48.h"

namespace vaultrax {

// The two values a write of after over before leaves when only the sectors
// on one side of a 512-byte boundary inside the field reached the disk;
// none where the field lies within one sector.
template <std::size_t N>
std::vector<std::array<std::uint8_t, N>> TornValues(std::uint64_t offset, const std::array<std::uint8_t, N>& before,
                                                    const std::array<std::uint8_t, N>& after) {
  std::vector<std::array<std::uint8_t, N>> torn;
  const std::uint64_t boundary = (offset / kSectorSize + 1) * kSectorSize;
  if (boundary >= offset + N) return torn;
  const auto split = static_cast<std::size_t>(boundary - offset);
  std::array<std::uint8_t, N> first_new = before;
  std::array<std::uint8_t, N> last_new = after;
  std::copy_n(after.begin(), split, first_new.begin());
  std::copy_n(before.begin(), split, last_new.begin());
  torn.push_back(first_new);
  torn.push_back(last_new);
  return torn;
}

// The night's value, or what a torn write of it over old left.
template <std::size_t N>
bool NightOrTorn(std::uint64_t offset, const std::array<std::uint8_t, N>& now, const std::array<std::uint8_t, N>& old,
                 const std::array<std::uint8_t, N>& night) {
  if (now == night) return true;
  const auto torn = TornValues(offset, old, night);
  return std::find(torn.begin(), torn.end(), now) != torn.end();
}

// What the undo knows of one victim's balance.
struct BalanceCase {
  BalanceBytes old{};        // before the night's write
  BalanceBytes night{};      // what the night wrote, or would have
  BalanceBytes now{};        // what the record holds
  std::uint64_t offset = 0;  // of the field in TWUSER.DAT, for the torn values
  bool same_record = true;   // the record still has the victim's identity
  bool proven = false;       // the evidence proves the night wrote it
};

// A proven victim gets its old value back from the night's (or a torn)
// value, or the share back on a positive finite balance play changed; in
// the uncertain band only the night's own value, when not 0.0, or a torn
// one, which only the night's write leaves, is put back. A record of
// another identity, or one holding neither its old value nor one of these,
// is left and reported. The intent's before is now.
UndoIntent JudgeBalance(const BalanceCase& c);

// Left and reported, with the value arithmetic would write where the file
// were proven the night's, for the operator to apply.
UndoIntent NamedWithFigure(const BalanceBytes& now, const BalanceBytes& figure);
bool NamesAFigure(const UndoIntent& intent);

// JudgeBalance where arithmetic may be barred: arithmetic false (the file
// not proven the night's) names a proven victim's share back instead of
// writing it; band_figures names what a victim of the band that played
// would get, had the night's write reached it.
UndoIntent JudgeVictim(const BalanceCase& c, bool arithmetic, bool band_figures);

// What the undo knows of the robber's credits.
struct CreditsCase {
  Real48 old;
  Real48 night;  // what the night wrote, or would have
  Real48 now;
  std::uint64_t offset = 0;  // of the field in ALIENS.DAT, for the torn values
  bool same_record = true;
  bool proven = false;        // the evidence proves the night paid it
  bool arithmetic = false;  // the loot may be taken from credits play changed
  bool figures = false;     // where it may not, credits play changed are named with what they would get
};

// As a balance, with the cap of 2,000,000 a value play reaches whatever the
// night did, and credits that would go below 0 left. The intent's values
// are in its first six bytes.
UndoIntent JudgeCredits(const CreditsCase& c);

}  // namespace vaultrax
