#include "recovery/undo_agreement.h"

#include <algorithm>
#include <array>

#include "gamedata/records.h"
#include "gamedata/robbery_share.h"
#include "recovery/balance_judgement.h"

namespace vaultrax {

BalancesAgreement BalancesAgreeWithTheCount(std::span<const CountedVictim> victims) {
  BalancesAgreement agreement;
  bool held_night = false;
  for (const CountedVictim& victim : victims) {
    if (!victim.reached && victim.holds == ProvenHolds::kNightValue) return {false, agreement.held_old};
    if (victim.reached && victim.holds == ProvenHolds::kOldValue) agreement.held_old = true;
    if (victim.reached && victim.holds == ProvenHolds::kNightValue) held_night = true;
  }
  agreement.agree = !(agreement.held_old && held_night);
  return agreement;
}

bool RobberAgreesWithTheCount(RobberProgress robber, const std::optional<Real48>& now, const Real48& night,
                              const Real48& old) {
  if (robber != RobberProgress::kNotPaid || !now) return true;
  return !(now->bytes == night.bytes && now->bytes != old.bytes && DecodeReal48(*now) != kCreditsCap);
}

bool MessagesAgreeWithTheCount(const ReadBytes& read, std::uint64_t length, const CountedMessages& count) {
  const NightJournal& journal = *count.journal;
  const std::size_t victims = count.skipped.size();
  // Where the next victim's messages would have gone: after the last
  // position, or at the old end.
  std::uint64_t next = journal.messages.old_length - journal.messages.old_tail.size();
  std::size_t unwritten = 0;  // the first victim whose messages the count has unwritten
  for (std::size_t v = 0; v < victims; ++v) {
    if (count.skipped[v]) continue;
    const std::optional<MessagesPosition> position = v < count.reached ? count.positions[v] : std::nullopt;
    if (!position) {
      unwritten = v;
      break;
    }
    next = position->offset + 2 * kMessageRecordSize;
    unwritten = v + 1;
    if (v < count.durable) continue;
    std::array<std::uint8_t, 2 * kMessageRecordSize> both{};
    if (length < position->offset + both.size()) return false;
    read(position->offset, both);
    if (MessagesHash(both, count.version) != position->hash) return false;
  }
  // Its messages right there, torn, while the count says their write
  // never began: the count lost them. (Whole ones may be a game's copy of
  // them; only a power cut tears a record.)
  if (unwritten >= victims || unwritten + 1 <= count.in_flight || length <= next) return true;
  std::vector<std::uint8_t> both(static_cast<std::size_t>(std::min<std::uint64_t>(length - next, 2 * kMessageRecordSize)));
  read(next, both);
  bool theirs = true;
  bool torn = both.size() % kMessageRecordSize != 0;
  for (std::size_t which = 0; which < 2 && theirs; ++which) {
    const std::size_t from = which * kMessageRecordSize;
    if (from + kMessageRecordSize > both.size()) break;
    const auto record = std::span<const std::uint8_t>(both).subspan(from, kMessageRecordSize);
    const KnownBytes known(record, next + from, record.size());
    torn = torn || !known.All();
    theirs = known.All() ? MessageFits(journal, record, which, unwritten, nullptr)
                         : !known.Any() || MessageFits(journal, record, which, unwritten, &known);
  }
  return !(theirs && torn);
}

}  // namespace vaultrax
