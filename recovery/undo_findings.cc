// What the files hold, against what the journal says the night wrote: the
// findings the verdicts are reached from.
#include "recovery/night_undo_steps.h"

namespace vaultrax {

bool NightUndo::FilesAgreeWithTheMapping() {
  if (!RobberAgreesWithTheMapping()) return false;
  const BalancesAgreement balances = BalancesAgreeWithTheCount(CountedVictims());
  if (!balances.agree) return false;
  // Every one at its old value is a game put back from before the night,
  // its messages with it: the verdict on TWUSER.DAT says so, not a loss.
  if (balances.held_old || !state_.KeepsPositions()) return true;
  return MessagesAgreeWithTheMapping();
}

bool NightUndo::RobberAgreesWithTheMapping() {
  std::optional<Real48> now;
  const std::uint64_t at = std::uint64_t{journal_.robber} * kAlienRecordSize + kCreditsOffset;
  if (state_.Robber() == RobberProgress::kNotPaid && aliens_.Length() >= at + kCreditsSize) {
    now.emplace();
    aliens_.ReadAt(at, now->bytes, RecordText(journal_.robber));
  }
  return RobberAgreesWithTheCount(state_.Robber(), now, NightCredits(), journal_.old_credits);
}

std::vector<CountedVictim> NightUndo::CountedVictims() {
  const std::size_t victims = journal_.victims.size();
  const std::size_t durable = std::min<std::size_t>(state_.Durable(), victims);
  const std::size_t reached = std::min<std::size_t>(state_.Reached(), victims);
  const std::uint64_t players_length = players_.Length();
  std::vector<CountedVictim> counted;
  for (std::size_t v = durable; v < victims; ++v) {
    if (skipped_.contains(static_cast<std::uint32_t>(v))) continue;
    const std::optional<PlayerRecord> record = VictimRecord(v, players_length);
    if (!record || !SameVictim(*record, v)) continue;
    const BalanceBytes now = BankBalanceOf(*record);
    const BalanceBytes old = OverwrittenBalance(v);
    const BalanceBytes night = NightBalance(old);
    if (night == old || !(ReadDouble(night, 0) > 0.0)) continue;
    const ProvenHolds holds = now == old     ? ProvenHolds::kOldValue
                              : now == night ? ProvenHolds::kNightValue
                                             : ProvenHolds::kPlayedSince;
    counted.push_back({v < reached, holds});
  }
  return counted;
}

bool NightUndo::MessagesAgreeWithTheMapping() {
  const std::size_t victims = journal_.victims.size();
  CountedMessages count;
  count.journal = &journal_;
  count.version = state_.Version();
  count.durable = std::min<std::size_t>(state_.Durable(), victims);
  count.reached = std::min<std::size_t>(state_.Reached(), victims);
  count.in_flight = state_.MessagesInFlight();
  UndoFile look{kMessageFileName, kMessageRecordSize, kExitMessageFile, failed_line_};
  // A file that was there before the night and is gone now was deleted
  // by the game, the night's messages with it; one the night made may
  // have been lost with its directory's page.
  if (!look.OpenIfThere()) return journal_.messages.old_length > 0 || count.reached <= count.durable;
  const std::uint64_t length = look.Length();
  // A file rewritten since, or put in its place by the game, holds nothing
  // at the night's offsets to agree with.
  bool agree = true;
  if (KeptItsOldRecords(look, journal_.messages) &&
      !files_.messages_replaced) {
    count.skipped.assign(victims, false);
    for (const std::uint32_t v : skipped_) {
      if (v < victims) count.skipped[v] = true;
    }
    for (std::size_t v = 0; v < count.reached; ++v) count.positions.push_back(state_.Position(v));
    const ReadBytes read = [&look](std::uint64_t offset, std::span<std::uint8_t> bytes) {
      look.ReadAt(offset, bytes, "");
    };
    agree = MessagesAgreeWithTheCount(read, length, count);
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

ArithmeticVerdict NightUndo::PlayersFileArithmetic(const Evidence& evidence,
                                                  std::optional<std::uint16_t> player_count) {
  PlayersFileFindings findings;
  findings.mapped = evidence.mapped;
  findings.other_inode = files_.players_replaced;
  if (findings.other_inode) state_.SetPlayersFileReplaced();
  if (files_.directory_replaced) state_.SetAnotherGameDirectory();
  const std::uint64_t players_length = players_.Length();
  for (std::size_t victim = 0; victim < evidence.reached; ++victim) {
    if (skipped_.contains(static_cast<std::uint32_t>(victim)) || PastThePlayerCount(victim, player_count)) continue;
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
