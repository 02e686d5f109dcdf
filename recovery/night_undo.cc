// The undo's sequence: its steps in the rules' order (recovery.h), each
// marked done, then the report.
#include "recovery/night_undo.h"

#include "recovery/night_undo_steps.h"

namespace vaultrax {

NightUndo::NightUndo(const NightJournal& journal, NightState& state, platform::RecordFile& journal_file, bool same_process)
    : journal_(journal),
      state_(state),
      journal_file_(journal_file),
      machine_(ReadMachine(journal, same_process)),
      files_(ReadFiles(journal)),
      night_key_(NightKey(journal)),
      night_of_(FormatDateText(journal.night_date)),
      failed_line_(UndoFailedLine(night_of_)) {
  for (std::size_t i = 0; i < state.ChangeCount(); ++i) {
    // An entry that never reached the disk whole is no change: its victim
    // lies past the durable mark, which is written only after it.
    const std::optional<VictimChange> change = state.Change(i);
    if (!change) continue;
    if (change->flags & kChangeSkipped) skipped_.insert(change->index);
    if (change->flags & kChangeBalance) changed_balances_.push_back(*change);
  }
}

std::vector<std::string> NightUndo::Run() {
  players_.Open();
  aliens_.Open();
  // Findings, then verdicts, each reached once; then the steps, the only
  // writes; then the report from the marks.
  const Evidence weighed = WeighTheEvidence();
  const NightMessages messages = FindMessages(weighed);
  if (weighed.unproven != MappingUnproven::kNo && state_.Done() == RecoveryDone::kNo) {
    NoteMappingUnproven(weighed.unproven);
  }
  ReadNamed();
  const Judgement judgement = Judge(weighed);
  if (state_.Done() == RecoveryDone::kNo && !judgement.another_game) {
    UndoBalances(judgement);
    UndoRobber(judgement);
    UndoAppendedFiles(messages);
  }
  std::vector<std::string> lines = UndoReport(journal_, state_, ReportFactsNow(judgement));
  players_.Finish();
  aliens_.Finish();
  state_.SetDone(RecoveryDone::kUndone);
  SyncJournal();
  ForgetUndecidedWithoutFigures();
  return lines;
}

Evidence NightUndo::WeighTheEvidence() {
  const Evidence evidence = Weigh(MarksOf(journal_, state_), machine_, true);
  // The mapped progress is the files' only while they agree with it.
  // Looked at only before the undo's first write, and the verdict kept.
  if (!evidence.mapped || state_.Done() != RecoveryDone::kNo) return evidence;
  const bool first_look = !state_.FilesDisagreed() && state_.BalancesUndone() == 0 &&
                          !state_.JudgedStep().has_value() && state_.PlayersFile() == PlayersFileVerdict::kNotJudged &&
                          state_.RobberUndoState() == RobberUndo::kNotJudged;
  if (!state_.FilesDisagreed() && !(first_look && !FilesAgreeWithTheMapping())) return evidence;
  if (!state_.FilesDisagreed()) {
    state_.SetFilesDisagreed();
    SyncJournal();
  }
  return Weigh(MarksOf(journal_, state_), machine_, false);
}

Judgement NightUndo::Judge(const Evidence& weighed) {
  Judgement judgement;
  judgement.player_count = ReadPlayerCount();
  judgement.arithmetic = SettleThePlayersFile(weighed, judgement.player_count);
  judgement.evidence = weighed;
  // A TWUSER.DAT put back or replaced proves nothing: every victim is
  // judged as one in the uncertain band, where only the night's own value
  // is undone and nothing is given by arithmetic.
  if (judgement.arithmetic == ArithmeticVerdict::kReplaced) judgement.evidence.reached = 0;
  judgement.another_game = AnotherGamesPlayers();
  return judgement;
}

ArithmeticVerdict NightUndo::SettleThePlayersFile(const Evidence& weighed, std::optional<std::uint16_t> player_count) {
  if (state_.PlayersFile() == PlayersFileVerdict::kNotJudged) {
    const ArithmeticVerdict verdict = PlayersFileArithmetic(weighed, player_count);
    // The verdict's half that the journal has no room for, durable before it.
    if (named_.Undecided(night_key_) != (verdict == ArithmeticVerdict::kUndecided)) {
      named_.SetUndecided(night_key_, verdict == ArithmeticVerdict::kUndecided);
      WriteNamed();
    }
    state_.SetPlayersFile(verdict == ArithmeticVerdict::kReplaced ? PlayersFileVerdict::kNotTheNights
                                                                  : PlayersFileVerdict::kTheNights);
    SyncJournal();
  }
  return state_.PlayersFile() != PlayersFileVerdict::kTheNights ? ArithmeticVerdict::kReplaced
         : named_.Undecided(night_key_)                          ? ArithmeticVerdict::kUndecided
                                                                 : ArithmeticVerdict::kTheNights;
}

void NightUndo::UndoAppendedFiles(const NightMessages& messages) {
  // A message or news file the game has since removed holds nothing of the night.
  const bool messages_there = !state_.MessagesUndone() && messages_.OpenIfThere();
  // Messages that must stay go to record 0, which the game keeps for no
  // player; where record 0 is a player they keep their victims' address.
  if (messages_there && RecordZeroIsAPlayer()) {
    state_.SetMessagesKeepTheirAddress();
    SyncJournal();
  }
  const std::size_t messages_left = messages_there ? UndoAppended(messages_, journal_.messages, AppendedFile::kMessages, messages) : 0;
  if (!state_.MessagesUndone()) {
    state_.SetAppendedLeft(AppendedFile::kMessages, static_cast<std::uint32_t>(messages_left));
    state_.SetAppendedUndone(AppendedFile::kMessages);
    SyncJournal();
  }
  const bool news_there = journal_.legacy && !state_.NewsUndone() && news_.OpenIfThere();
  const std::size_t news_left = news_there ? UndoAppended(news_, journal_.news, AppendedFile::kNews, messages) : 0;
  if (!state_.NewsUndone()) {
    state_.SetAppendedLeft(AppendedFile::kNews, static_cast<std::uint32_t>(news_left));
    state_.SetAppendedUndone(AppendedFile::kNews);
    SyncJournal();
  }
  if (messages_there) messages_.Finish();
  if (news_there) news_.Finish();
}

void NightUndo::ForgetUndecidedWithoutFigures() {
  // The undecided mark serves the steps; with no figure of this night it
  // would leave a file with nothing to apply.
  const bool figures = std::any_of(named_.figures.begin(), named_.figures.end(),
                                   [&](const NamedFigure& figure) { return figure.night == night_key_; });
  if (named_.Undecided(night_key_) && !figures) {
    named_.SetUndecided(night_key_, false);
    WriteNamed();
  }
}

void NightUndo::ReadNamed() {
  bool damaged = false;
  StopOnFailure(ReadNamedFigures(named_, damaged), "READING " + GameFileName(kNamedFiguresName), kExitJournal,
                failed_line_);
}

void NightUndo::WriteNamed() {
  StopOnFailure(WriteNamedFigures(named_), "WRITING " + GameFileName(kNamedFiguresName), kExitJournal, failed_line_);
  named_changed_ = false;
}

std::optional<std::uint16_t> NightUndo::ReadPlayerCount() {
  std::vector<std::uint8_t> config;
  if (platform::ReadWholeFile(GameFileName(kConfigFileName), 64 * 1024, config) != kIoOk ||
      config.size() < kConfigRecordSize) {
    return std::nullopt;
  }
  ConfigRecord record;
  std::copy_n(config.begin(), kConfigRecordSize, record.bytes.begin());
  return PlayerRecordCount(record);
}

bool NightUndo::PastThePlayerCount(std::size_t victim, std::optional<std::uint16_t> player_count) const {
  return vaultrax::PastThePlayerCount(player_count, journal_.victims.Number(victim));
}

BalanceBytes NightUndo::NightBalance(const BalanceBytes& old) const {
  return BalanceBytesOf(TakeShare(ReadDouble(old, 0), ShareOf(journal_.take_percent)).balance_left);
}

std::optional<PlayerRecord> NightUndo::VictimRecord(std::size_t victim, std::uint64_t players_length) {
  const std::uint16_t number = journal_.victims.Number(victim);
  const std::uint64_t at = std::uint64_t{number} * kPlayerRecordSize;
  if (players_length < at + kPlayerRecordSize) return std::nullopt;
  PlayerRecord record;
  players_.ReadAt(at, record.bytes, RecordText(number));
  return record;
}

bool NightUndo::SameVictim(const PlayerRecord& record, std::size_t victim) const {
  return RecordIdentity(CountedText(record.bytes, kPlayerName)) == journal_.victims.Identity(victim);
}

BalanceBytes NightUndo::OverwrittenBalance(std::size_t victim) const {
  for (auto change = changed_balances_.rbegin(); change != changed_balances_.rend(); ++change) {
    if (change->index == victim) return change->old_balance;
  }
  return journal_.victims.CountedBalance(victim);
}

ReportFacts NightUndo::ReportFactsNow(const Judgement& judgement) {
  ReportFacts facts;
  facts.night_of = night_of_;
  facts.another_game = judgement.another_game;
  facts.message_file_there = files_.message_file_there;
  facts.messages_replaced = files_.messages_replaced;
  facts.arithmetic = judgement.arithmetic;
  facts.players_length = players_.Length();
  facts.aliens_length = aliens_.Length();
  facts.player_count = judgement.player_count;
  facts.named = &named_;
  facts.night_key = night_key_;
  return facts;
}

void NightUndo::NoteMappingUnproven(MappingUnproven unproven) {
  if (state_.MountChanged() || state_.NoUniqueMountId() || state_.AnotherMountNamespace()) return;
  if (unproven == MappingUnproven::kMountChanged) state_.SetMountChanged();
  if (unproven == MappingUnproven::kNoUniqueMountId) state_.SetNoUniqueMountId();
  if (unproven == MappingUnproven::kAnotherMountNamespace) state_.SetAnotherMountNamespace();
  SyncJournal();
}

std::vector<std::string> UndoNight(const NightJournal& journal, NightState& state, platform::RecordFile& journal_file,
                                   bool same_process) {
  NightUndo undo(journal, state, journal_file, same_process);
  return undo.Run();
}

}  // namespace vaultrax
