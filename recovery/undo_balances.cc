// The undo's steps on the balances and the robber's credits.
#include "recovery/night_undo_steps.h"

namespace vaultrax {

UndoIntent NightUndo::BalanceIntent(std::size_t victim, std::uint64_t players_length, const Judgement& judgement) {
  const Evidence& evidence = judgement.evidence;
  const ArithmeticVerdict arithmetic = judgement.arithmetic;
  UndoIntent intent;
  if (victim >= evidence.band_end || skipped_.contains(static_cast<std::uint32_t>(victim))) return intent;
  const std::optional<PlayerRecord> record = VictimRecord(victim, players_length);
  if (!record) {
    intent.action = UndoAction::kLeaveAndReport;
    return intent;
  }
  const std::uint64_t at = std::uint64_t{journal_.victims.Number(victim)} * kPlayerRecordSize;
  const BalanceBytes now = BankBalanceOf(*record);
  const BalanceBytes old = OverwrittenBalance(victim);
  const BalanceBytes night = NightBalance(old);
  const bool same_record = journal_.legacy || SameVictim(*record, victim);
  const bool limited = PastThePlayerCount(victim, judgement.player_count);
  // After a reboot a victim of the band that played is named with what it
  // gets if the night's write reached it: the operator knows whether a
  // backup was put back or a power cut came.
  const bool band_figures = !evidence.mapped && arithmetic != ArithmeticVerdict::kReplaced && !limited;
  return JudgeVictim({old, night, now, at + kBankBalanceOffset, same_record, victim < evidence.reached && !limited},
                     arithmetic == ArithmeticVerdict::kTheNights, band_figures);
}

bool NightUndo::TheCountAgrees(std::size_t first, std::size_t last, std::uint64_t players_length) {
  const std::size_t applied = state_.StepApplied();
  const std::size_t in_flight = state_.StepInFlight();
  for (std::size_t i = first; i < last; ++i) {
    const std::optional<UndoIntent> intent = state_.Intent(i - first);
    // The victim the count stops at may hold either value.
    if (!intent || intent->action != UndoAction::kWrite || (i == applied && in_flight == i + 1)) continue;
    if (HoldsBalance(i, i < applied ? intent->before : intent->after, players_length)) return false;
  }
  return true;
}

bool NightUndo::HoldsBalance(std::size_t victim, const BalanceBytes& value, std::uint64_t players_length) {
  const std::optional<BalanceBytes> now = BalanceNow(victim, players_length);
  return now && *now == value;
}

std::optional<BalanceBytes> NightUndo::BalanceNow(std::size_t victim, std::uint64_t players_length) {
  const std::uint16_t number = journal_.victims.Number(victim);
  const std::uint64_t at = std::uint64_t{number} * kPlayerRecordSize + kBankBalanceOffset;
  if (players_length < at + kVictimOldBalanceSize) return std::nullopt;
  BalanceBytes now{};
  players_.ReadAt(at, now, RecordText(number));
  return now;
}

void NightUndo::Apply(std::size_t victim, const UndoIntent& intent, std::uint64_t players_length, bool retried) {
  if (intent.action == UndoAction::kLeaveAndReport) {
    state_.SetLeftAndReported(victim);
    if (NamesAFigure(intent)) {
      named_.Add({NamedFile::kPlayers, journal_.victims.Number(victim), intent.before, intent.after, night_key_});
      named_changed_ = true;
    }
    return;
  }
  if (intent.action != UndoAction::kWrite) return;
  const std::optional<BalanceBytes> read = BalanceNow(victim, players_length);
  if (!read) {
    state_.SetLeftAndReported(victim);
    return;
  }
  BalanceBytes now = *read;
  if (now == intent.after) return;
  const std::uint16_t number = journal_.victims.Number(victim);
  const std::uint64_t at = std::uint64_t{number} * kPlayerRecordSize + kBankBalanceOffset;
  // A value play reaches whatever was there (everything withdrawn) proves
  // nothing on a retry: the earlier run's write may lie under it.
  if (now != intent.before || (retried && !(ReadDouble(now, 0) > 0.0))) {
    state_.SetLeftAndReported(victim);
    return;
  }
  const int code = players_.TryWriteAt(at, intent.after);
  if (code == kIoOk) return;
  // A failed write that left the record as it was never happened: a retry
  // judges it anew from what play leaves.
  if (players_.Peek(at, now) && now == intent.before) state_.SetStepInFlight(0);
  players_.StopOnFailure(code, "WRITING " + RecordText(number) + players_.Name(), players_.exit_code);
}

void NightUndo::UndoBalances(const Judgement& judgement) {
  const std::size_t end = judgement.evidence.band_end;
  while (state_.BalancesUndone() < end) {
    const std::size_t first = state_.BalancesUndone();
    const std::size_t last = std::min(end, first + kVictimsPerMark);
    const std::uint64_t players_length = players_.Length();
    // Each mark only after what it vouches for is durable, then synced
    // itself: the intents before the mark that trusts them, the step's
    // writes and names before the mark that says it is done.
    const auto step = static_cast<std::uint32_t>(first);
    const platform::BootId boot = machine_.boot_id;
    const bool retried = state_.JudgedStep() == step;
    if (!retried) {
      for (std::size_t i = first; i < last; ++i) state_.SetIntent(i - first, step, BalanceIntent(i, players_length, judgement));
      state_.SetUndoBoot(boot);
      state_.SetStepApplied(step);
      state_.SetStepInFlight(0);
      SyncJournal();
      state_.SetJudgedStep(step);
      SyncJournal();
    }
    // On the boot and mount of the run that stopped in this step, its count says
    // exactly which writes happened: the rest never did, and are judged
    // again from what play left.
    const bool counted = retried && boot != platform::BootId{} && state_.UndoBoot() == boot && judgement.evidence.page_cache &&
                         state_.StepApplied() >= first && state_.StepApplied() <= last &&
                         TheCountAgrees(first, last, players_length);
    const std::size_t applied = counted ? state_.StepApplied() : first;
    const std::size_t in_flight = counted ? state_.StepInFlight() : 0;
    for (std::size_t i = applied; i < last; ++i) {
      state_.SetStepInFlight(static_cast<std::uint32_t>(i + 1));
      if (counted && in_flight != i + 1) {
        Apply(i, BalanceIntent(i, players_length, judgement), players_length, false);
      } else {
        // An intent that fails its check cannot say whether its write happened.
        const std::optional<UndoIntent> intent = state_.Intent(i - first);
        Apply(i, intent.value_or(UndoIntent{UndoAction::kLeaveAndReport, {}, {}}), players_length, retried);
      }
      state_.SetStepApplied(static_cast<std::uint32_t>(i + 1));
    }
    players_.SyncData();
    SyncJournal();
    if (named_changed_) WriteNamed();
    state_.SetBalancesUndone(static_cast<std::uint32_t>(last));
    SyncJournal();
  }
}

Real48 NightUndo::NightCredits() const {
  if (state_.Robber() != RobberProgress::kNotPaid) return Real48{state_.RobberCredits()};
  const double share = ShareOf(journal_.take_percent);
  Real48 stolen;
  for (std::size_t i = 0; i < journal_.victims.size(); ++i) {
    if (skipped_.contains(static_cast<std::uint32_t>(i))) continue;
    stolen = AddTaken(stolen, TakeShare(ReadDouble(OverwrittenBalance(i), 0), share).taken);
  }
  return CreditsWithLoot(journal_.old_credits, stolen);
}

UndoIntent NightUndo::CreditsIntent(const Judgement& judgement) {
  const Evidence& evidence = judgement.evidence;
  const ArithmeticVerdict arithmetic = judgement.arithmetic;
  UndoIntent intent;
  if (!evidence.robber_proven && !evidence.robber_in_band) return intent;
  const std::uint64_t at = std::uint64_t{journal_.robber} * kAlienRecordSize;
  if (aliens_.Length() < at + kAlienRecordSize) {
    intent.action = UndoAction::kLeaveAndReport;
    return intent;
  }
  AlienRecord alien;
  aliens_.ReadAt(at, alien.bytes, RecordText(journal_.robber));
  const bool aliens_moved = files_.aliens_replaced;
  CreditsCase c;
  c.old = journal_.old_credits;
  c.night = NightCredits();
  c.now = Credits(alien);
  c.offset = at + kCreditsOffset;
  c.same_record = journal_.legacy || RecordIdentity(CountedText(alien.bytes, kAlienName)) == journal_.robber_identity;
  c.proven = evidence.robber_proven;
  c.arithmetic = RobberArithmeticAllowed(evidence.mapped && evidence.robber_proven, aliens_moved, arithmetic);
  // Named with a figure as a balance is: never where a file shows itself
  // put back, nor for the robber in flight on the night's page cache.
  c.figures = !aliens_moved && arithmetic != ArithmeticVerdict::kReplaced &&
              (evidence.robber_proven || !evidence.mapped);
  return JudgeCredits(c);
}

void NightUndo::UndoRobber(const Judgement& judgement) {
  if (state_.RobberUndoState() == RobberUndo::kDone) return;
  if (state_.RobberUndoState() == RobberUndo::kNotJudged) {
    state_.SetRobberIntent(CreditsIntent(judgement));
    SyncJournal();
    state_.SetRobberUndoState(RobberUndo::kJudged);
    SyncJournal();
  }
  const UndoIntent intent = state_.RobberIntent();
  const std::uint64_t at = std::uint64_t{journal_.robber} * kAlienRecordSize + kCreditsOffset;
  std::array<std::uint8_t, kCreditsSize> before{};
  std::array<std::uint8_t, kCreditsSize> after{};
  std::copy_n(intent.before.begin(), kCreditsSize, before.begin());
  std::copy_n(intent.after.begin(), kCreditsSize, after.begin());
  bool named = intent.action == UndoAction::kLeaveAndReport;
  if (intent.action == UndoAction::kWrite) {
    if (aliens_.Length() < at + kCreditsSize) {
      named = true;
    } else {
      std::array<std::uint8_t, kCreditsSize> now{};
      aliens_.ReadAt(at, now, RecordText(journal_.robber));
      if (now != after && now != before) {
        named = true;
      } else if (now != after) {
        const int code = aliens_.TryWriteAt(at, after);
        if (code != kIoOk) {
          // Never written: a retry judges the robber anew from what play leaves.
          if (aliens_.Peek(at, now) && now == before) {
            state_.SetRobberUndoState(RobberUndo::kNotJudged);
            SyncJournal();
          }
          aliens_.StopOnFailure(code, "WRITING " + RecordText(journal_.robber) + aliens_.Name(), aliens_.exit_code);
        }
      }
    }
  }
  aliens_.SyncData();
  if (named && NamesAFigure(intent)) {
    named_.Add({NamedFile::kAliens, journal_.robber, intent.before, intent.after, night_key_});
    WriteNamed();
  }
  if (named) {
    // A write found overtaken by play is named without a figure.
    UndoIntent left = intent;
    if (left.action == UndoAction::kWrite) left.after = {};
    left.action = UndoAction::kLeaveAndReport;
    state_.SetRobberIntent(left);
  }
  state_.SetRobberUndoState(RobberUndo::kDone);
  SyncJournal();
}

}  // namespace vaultrax
