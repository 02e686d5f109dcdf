// The undo's sequence: its steps in the rules' order (recovery.h), each
// marked done, then the report.
#include "recovery/night_undo.h"

#include "recovery/night_undo_steps.h"

namespace vaultrax {

NightUndo::NightUndo(const NightJournal& journal, NightState& state, platform::RecordFile& journal_file, bool same_process)
    : journal_(journal),
      state_(state),
      journal_file_(journal_file),
      same_process_(same_process),
      evidence_(Weigh(MarksOf(journal, state), ReadMachine(journal, same_process), true)),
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
  CheckTheMapping();
  FindPositions();
  if (evidence_.unproven != MappingUnproven::kNo && state_.Done() == RecoveryDone::kNo) NoteMappingUnproven();
  ReadNamed();
  ReadPlayerCount();
  SettleThePlayersFile();
  another_game_ = AnotherGamesPlayers();
  if (state_.Done() == RecoveryDone::kNo && !another_game_) {
    UndoBalances();
    UndoRobber();
    UndoAppendedFiles();
  }
  std::vector<std::string> lines = UndoReport(journal_, state_, ReportFactsNow());
  players_.Finish();
  aliens_.Finish();
  state_.SetDone(RecoveryDone::kUndone);
  SyncJournal();
  ForgetUndecidedWithoutFigures();
  return lines;
}

void NightUndo::CheckTheMapping() {
  // The mapped progress is the files' only while they agree with it: a
  // file system shut down and mounted again where the kernel gives no
  // unique mount id loses what was not synced, the mapping's pages too.
  // Looked at only before the undo's first write, and the verdict kept.
  if (evidence_.mapped && state_.Done() == RecoveryDone::kNo) {
    const bool first_look = !state_.FilesDisagreed() && state_.BalancesUndone() == 0 &&
                            !state_.JudgedStep().has_value() && state_.PlayersFile() == PlayersFileVerdict::kNotJudged &&
                            state_.RobberUndoState() == RobberUndo::kNotJudged;
    if (state_.FilesDisagreed() || (first_look && !FilesAgreeWithTheMapping())) {
      evidence_ = Weigh(MarksOf(journal_, state_), ReadMachine(journal_, same_process_), false);
      if (!state_.FilesDisagreed()) {
        state_.SetFilesDisagreed();
        SyncJournal();
      }
    }
  }
}

void NightUndo::SettleThePlayersFile() {
  if (state_.PlayersFile() == PlayersFileVerdict::kNotJudged) {
    const ArithmeticVerdict verdict = PlayersFileArithmetic();
    // The verdict's half that the journal has no room for, durable before it.
    if (named_.Undecided(night_key_) != (verdict == ArithmeticVerdict::kUndecided)) {
      named_.SetUndecided(night_key_, verdict == ArithmeticVerdict::kUndecided);
      WriteNamed();
    }
    state_.SetPlayersFile(verdict == ArithmeticVerdict::kReplaced ? PlayersFileVerdict::kNotTheNights
                                                                  : PlayersFileVerdict::kTheNights);
    SyncJournal();
  }
  arithmetic_ = state_.PlayersFile() != PlayersFileVerdict::kTheNights ? ArithmeticVerdict::kReplaced
                : named_.Undecided(night_key_)                          ? ArithmeticVerdict::kUndecided
                                                                        : ArithmeticVerdict::kTheNights;
  // A TWUSER.DAT put back or replaced proves nothing: every victim is
  // judged as one in the uncertain band, where only the night's own value
  // is undone and nothing is given by arithmetic.
  if (arithmetic_ == ArithmeticVerdict::kReplaced) evidence_.reached = 0;
}

void NightUndo::UndoAppendedFiles() {
  // A message or news file the game has since removed holds nothing of the night.
  const bool messages_there = !state_.MessagesUndone() && messages_.OpenIfThere();
  // Messages that must stay go to record 0, which the game keeps for no
  // player; where record 0 is a player they keep their victims' address.
  if (messages_there && RecordZeroIsAPlayer()) {
    state_.SetMessagesKeepTheirAddress();
    SyncJournal();
  }
  const std::size_t messages_left = messages_there ? UndoAppended(messages_, journal_.messages, AppendedFile::kMessages) : 0;
  if (!state_.MessagesUndone()) {
    state_.SetAppendedLeft(AppendedFile::kMessages, static_cast<std::uint32_t>(messages_left));
    state_.SetAppendedUndone(AppendedFile::kMessages);
    SyncJournal();
  }
  const bool news_there = journal_.legacy && !state_.NewsUndone() && news_.OpenIfThere();
  const std::size_t news_left = news_there ? UndoAppended(news_, journal_.news, AppendedFile::kNews) : 0;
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

void NightUndo::ReadPlayerCount() {
  std::vector<std::uint8_t> config;
  if (platform::ReadWholeFile(GameFileName(kConfigFileName), 64 * 1024, config) != kIoOk ||
      config.size() < kConfigRecordSize) {
    return;
  }
  ConfigRecord record;
  std::copy_n(config.begin(), kConfigRecordSize, record.bytes.begin());
  player_count_ = PlayerRecordCount(record);
}

bool NightUndo::PastThePlayerCount(std::size_t victim) const {
  return vaultrax::PastThePlayerCount(player_count_, journal_.victims.Number(victim));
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

ReportFacts NightUndo::ReportFactsNow() {
  ReportFacts facts;
  facts.night_of = night_of_;
  facts.another_game = another_game_;
  facts.message_file_there = platform::IdentityOf(GameFileName(kMessageFileName)).inode != 0;
  facts.messages_replaced = NotTheNightsFile(journal_.files.messages, GameFileName(kMessageFileName));
  facts.arithmetic = arithmetic_;
  facts.players_length = players_.Length();
  facts.aliens_length = aliens_.Length();
  facts.player_count = player_count_;
  facts.named = &named_;
  facts.night_key = night_key_;
  return facts;
}

void NightUndo::NoteMappingUnproven() {
  if (state_.MountChanged() || state_.NoUniqueMountId() || state_.AnotherMountNamespace()) return;
  if (evidence_.unproven == MappingUnproven::kMountChanged) state_.SetMountChanged();
  if (evidence_.unproven == MappingUnproven::kNoUniqueMountId) state_.SetNoUniqueMountId();
  if (evidence_.unproven == MappingUnproven::kAnotherMountNamespace) state_.SetAnotherMountNamespace();
  SyncJournal();
}

std::vector<std::string> UndoNight(const NightJournal& journal, NightState& state, platform::RecordFile& journal_file,
                                   bool same_process) {
  NightUndo undo(journal, state, journal_file, same_process);
  return undo.Run();
}

}  // namespace vaultrax
