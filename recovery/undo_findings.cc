// What the files hold, against what the journal says the night wrote.
#include "recovery/night_undo_steps.h"

namespace vaultrax {

bool NightUndo::FilesAgreeWithTheMapping() {
  bool held_old = false;
  if (!RobberAgreesWithTheMapping() || !BalancesAgreeWithTheMapping(held_old)) return false;
  // Every one at its old value is a game put back from before the night,
  // its messages with it: the verdict on TWUSER.DAT says so, not a loss.
  if (held_old || !state_.KeepsPositions()) return true;
  return MessagesAgreeWithTheMapping();
}

bool NightUndo::RobberAgreesWithTheMapping() {
  // A robber the mapping has unpaid that holds the night's credits (the
  // cap proves nothing: play reaches it).
  if (state_.Robber() == RobberProgress::kNotPaid) {
    const std::uint64_t at = std::uint64_t{journal_.robber} * kAlienRecordSize + kCreditsOffset;
    std::array<std::uint8_t, kCreditsSize> now{};
    if (aliens_.Length() >= at + kCreditsSize) {
      aliens_.ReadAt(at, now, RecordText(journal_.robber));
      if (now == NightCredits().bytes && now != journal_.old_credits.bytes && DecodeReal48(Real48{now}) != kCreditsCap) {
        return false;
      }
    }
  }
  return true;
}

bool NightUndo::BalancesAgreeWithTheMapping(bool& held_old) {
  const std::size_t victims = journal_.victims.size();
  const std::size_t durable = std::min<std::size_t>(state_.Durable(), victims);
  const std::size_t reached = std::min<std::size_t>(state_.Reached(), victims);
  const std::uint64_t players_length = players_.Length();
  bool held_night = false;
  for (std::size_t v = durable; v < victims; ++v) {
    if (skipped_.contains(static_cast<std::uint32_t>(v))) continue;
    const std::optional<PlayerRecord> record = VictimRecord(v, players_length);
    if (!record || !SameVictim(*record, v)) continue;
    const BalanceBytes now = BankBalanceOf(*record);
    const BalanceBytes old = OverwrittenBalance(v);
    const BalanceBytes night = NightBalance(old);
    // A balance of 0 or less is one play reaches whatever the night did.
    if (night == old || !(ReadDouble(night, 0) > 0.0)) continue;
    if (v >= reached && now == night) return false;
    if (v < reached && now == old) held_old = true;
    if (v < reached && now == night) held_night = true;
  }
  // Every victim reached holding its old value is a file put back, not
  // one that lost part of the night: the verdict on TWUSER.DAT says so.
  return !(held_old && held_night);
}

bool NightUndo::MessagesAgreeWithTheMapping() {
  const std::size_t victims = journal_.victims.size();
  const std::size_t durable = std::min<std::size_t>(state_.Durable(), victims);
  const std::size_t reached = std::min<std::size_t>(state_.Reached(), victims);
  UndoFile look{kMessageFileName, kMessageRecordSize, kExitMessageFile, failed_line_};
  // A file that was there before the night and is gone now was deleted
  // by the game, the night's messages with it; one the night made may
  // have been lost with its directory's page.
  if (!look.OpenIfThere()) return journal_.messages.old_length > 0 || reached <= durable;
  const std::uint64_t length = look.Length();
  // A file rewritten since, or put in its place by the game, holds nothing
  // at the night's offsets to agree with.
  bool agree = true;
  if (!KeptItsOldRecords(look, journal_.messages) ||
      NotTheNightsFile(journal_.files.messages, GameFileName(kMessageFileName))) {
    look.StopOnFailure(platform::CloseFile(look.file), "CLOSING " + look.Name(), kExitMessageFile);
    return true;
  }
  // Where the next victim's messages would have gone: after the last
  // position, or at the old end.
  std::uint64_t next = journal_.messages.old_length - journal_.messages.old_tail.size();
  std::size_t unwritten = 0;  // the first victim whose messages the mapping has unwritten
  for (std::size_t v = 0; v < victims && agree; ++v) {
    if (skipped_.contains(static_cast<std::uint32_t>(v))) continue;
    const std::optional<MessagesPosition> position = v < reached ? state_.Position(v) : std::nullopt;
    if (!position) {
      unwritten = v;
      break;
    }
    next = position->offset + 2 * kMessageRecordSize;
    unwritten = v + 1;
    if (v < durable) continue;
    std::array<std::uint8_t, 2 * kMessageRecordSize> both{};
    if (length < position->offset + both.size()) {
      agree = false;
      break;
    }
    look.ReadAt(position->offset, both, "");
    agree = MessagesHash(both, state_.Version()) == position->hash;
  }
  // Its messages right there, torn, while the mapping says their write
  // never began: the mapping lost them. (Whole ones may be a game's
  // copy of them; only a power cut tears a record.)
  if (agree && unwritten < victims && unwritten + 1 > state_.MessagesInFlight() && length > next) {
    std::vector<std::uint8_t> both(static_cast<std::size_t>(std::min<std::uint64_t>(length - next, 2 * kMessageRecordSize)));
    look.ReadAt(next, both, "");
    bool theirs = true;
    bool torn = both.size() % kMessageRecordSize != 0;
    for (std::size_t which = 0; which < 2 && theirs; ++which) {
      const std::size_t from = which * kMessageRecordSize;
      if (from + kMessageRecordSize > both.size()) break;
      const auto record = std::span<const std::uint8_t>(both).subspan(from, kMessageRecordSize);
      const KnownBytes known(record, next + from, record.size());
      torn = torn || !known.All();
      theirs = known.All() ? MessageFits(record, which, unwritten, nullptr)
                           : !known.Any() || MessageFits(record, which, unwritten, &known);
    }
    agree = !(theirs && torn);
  }
  look.StopOnFailure(platform::CloseFile(look.file), "CLOSING " + look.Name(), kExitMessageFile);
  return agree;
}

bool NightUndo::AnotherGamesPlayers() {
  if (!state_.AnotherGameDirectory() || journal_.legacy) return false;
  const std::uint64_t robber_at = std::uint64_t{journal_.robber} * kAlienRecordSize;
  if (aliens_.Length() >= robber_at + kAlienRecordSize) {
    AlienRecord alien;
    aliens_.ReadAt(robber_at, alien.bytes, RecordText(journal_.robber));
    if (RecordIdentity(CountedText(alien.bytes, kAlienName)) == journal_.robber_identity) return false;
  }
  const std::uint64_t players_length = players_.Length();
  bool checked = false;
  for (std::size_t victim = 0; victim < journal_.victims.size(); ++victim) {
    if (skipped_.contains(static_cast<std::uint32_t>(victim))) continue;
    const std::optional<PlayerRecord> record = VictimRecord(victim, players_length);
    if (!record) continue;
    if (SameVictim(*record, victim)) return false;
    checked = true;
  }
  return checked;
}

ArithmeticVerdict NightUndo::PlayersFileArithmetic() {
  PlayersFileFindings findings;
  findings.mapped = evidence_.mapped;
  findings.other_inode = NotTheNightsFile(journal_.files.players, GameFileName(kPlayerFileName));
  if (findings.other_inode) state_.SetPlayersFileReplaced();
  if (NotTheNightsFile(journal_.files.directory, GameDataPath())) state_.SetAnotherGameDirectory();
  const std::uint64_t players_length = players_.Length();
  for (std::size_t victim = 0; victim < evidence_.reached; ++victim) {
    if (skipped_.contains(static_cast<std::uint32_t>(victim)) || PastThePlayerCount(victim)) continue;
    const BalanceBytes old = OverwrittenBalance(victim);
    const BalanceBytes night = NightBalance(old);
    if (night == old) continue;
    const std::optional<PlayerRecord> record = VictimRecord(victim, players_length);
    if (!record || (!journal_.legacy && !SameVictim(*record, victim))) continue;
    const std::uint64_t at = std::uint64_t{journal_.victims.Number(victim)} * kPlayerRecordSize;
    const BalanceBytes now = BankBalanceOf(*record);
    // A torn write that kept only the sector holding the bytes the two
    // values share reads as the old value: that is what a backup holds.
    const ProvenHolds holds = now == old                                                  ? ProvenHolds::kOldValue
                              : NightOrTorn(at + kBankBalanceOffset, now, old, night) ? ProvenHolds::kNightValue
                                                                                      : ProvenHolds::kPlayedSince;
    findings.victims.push_back({holds, victim < state_.Durable()});
  }
  return JudgeArithmetic(findings);
}

}  // namespace vaultrax
