// The rules a night and its undo keep. Each is something a test can break.
//
// What the night records
//  1. A commit point. Once every victim's balance and messages and the
//     robber's credits are written, the night syncs TWUSER.DAT, TWSMF.DAT
//     and ALIENS.DAT and writes its commit record (the news it is about to
//     append, under a check of its own), synced. A stopped night that
//     committed is finished forward: its missing news lines appended, then
//     the journal removed. It is never undone, as play may already have
//     spent the loot.
//  2. Exact progress. The plan holds each victim's record number, the
//     identity of its record (a hash of the name) and its balance at the
//     money count; a balance the robbery pass finds changed is journaled
//     before it is overwritten, and a victim no longer eligible is marked
//     skipped. A count, stored through a shared mapping after each balance
//     write, is exact after a kill; a durable mark every 4,096 victims,
//     written after TWUSER.DAT and TWSMF.DAT are synced and then synced
//     itself, survives a power cut. The journal records the boot it ran in.
//  3. Refuse what cannot be undone. A game file with the append-only or the
//     immutable attribute is refused at its open, as one that cannot be
//     written; the journal is made with the room its undo's marks need.
//  4. The game day in place. The start-up write-back of a game day of 0
//     writes its two bytes in place and is not journaled: every run sets it.
//  5. A lock that cannot be replaced from under it. TWUSER.DAT's name must
//     lead to the locked file before the journal is written and after the
//     last write; a POSIX or OFD lock of another program on it refuses the
//     run; the night holds a lock on its journal, so that a run that locked
//     a TWUSER.DAT renamed over it cannot act on the journal of a night
//     still running.
//
// What the undo does
//  6. Only what the evidence proves. In the night's own run, and on the
//     boot, mount and mount namespace the night ran in, the
//     mapped count gives the victims reached exactly, and only the one
//     after them, when the mark set before each balance write names it, may
//     have been in the middle of its write (a write that failed is read back
//     before the night stops, and one that left the record as it was is no
//     write); after a reboot
//     only the durable mark proves anything, and every victim past it is in
//     an uncertain band. A proven victim whose record still has its identity
//     gets its old balance back when it holds the night's value, or a split
//     of the night's and the old value at a 512-byte boundary (a torn
//     write); otherwise the game's change is kept and the night's share
//     given back, unless the balance is 0.0 or less, which play reaches
//     whatever the night did. In the band only a record holding exactly the
//     night's value, when that is not 0.0, is undone. Every other record
//     that holds neither its old value nor a state the undo could put right,
//     and every record whose identity changed, is left as the game has it
//     and named in the report. Victims never reached are not touched. The
//     robber's credits follow the same rules, with the cap of 2,000,000 a
//     value play can reach, and credits that would go below 0 left as they
//     are. No arithmetic is done on a guess.
//  7. Idempotent. The balances are undone in steps of 4,096 victims: what
//     each step will write is journaled and synced first, then written and
//     synced, then the step is marked done and synced. A step found half
//     done writes only where a record still holds the value it was judged
//     by, and names the others; a step marked done is never judged again.
//     The robber's step goes the same way. The messages are judged anew
//     from what the file holds (a message readdressed before is still known
//     as the night's), which only ever lets the undo do less. What each step
//     named or left is kept in the journal, and the journal is removed only
//     once the report is on the console and in the log: a run stopped
//     before that tells the whole of it again. On the boot that stopped a
//     step its count says which writes happened, while the step's records
//     agree with it.
//  8. No game record moved or lost. The night's own records, and zero-filled
//     or torn ones where the night appended, are cut only where nothing of
//     the game's follows them; where the game's records follow, they stay
//     where they are, the night's messages are readdressed to no player
//     (ToPlayer 0) and the report says so. A cut is made only while no
//     other program has the file open, under a lease that makes one that
//     opens it wait, the length asked again under it; a file another
//     program has open is not cut, as if the game's records followed. A
//     partial last record the night overwrote is put back only when
//     nothing follows it. A file that no longer holds its last record
//     before the night where it was (purged, rewritten) is left alone.
//  9. Trust nothing it reads. A journal that breaks a rule of the plan is
//     refused whole (night_journal.h), and so is a state area no run leaves.
//     A record past the end of its file now is skipped and named. A journal
//     of the first version is read: its progress and identities unknown,
//     every victim is in the band and its news may be there to take out.
//     A failed step says so, and the next run takes the undo up again.
#include "recovery/night_undo.h"

#include "recovery/night_undo_steps.h"

namespace vaultrax {

NightUndo::NightUndo(const NightJournal& journal, NightState& state, platform::RecordFile& journal_file, bool same_process)
    : journal_(journal),
      state_(state),
      journal_file_(journal_file),
      same_process_(same_process),
      evidence_(Weigh(journal, state, true, same_process)),
      night_key_(NightKey(journal)),
      night_of_(FormatDateText(journal.night_date)),
      failed_line_(UndoFailedLine(night_of_)) {
  for (std::size_t i = 0; i < state.ChangeCount(); ++i) {
    // An entry that never reached the disk whole is no change: its victim
    // lies past the durable mark, which is written only after it.
    const std::optional<VictimChange> change = state.Change(i);
    if (!change) continue;
    if (change->flags & kChangeSkipped) skipped_.insert(change->index);
    if (change->flags & kChangeBalance) read_.push_back(*change);
  }
}

std::vector<std::string> NightUndo::Run() {
  players_.Open();
  aliens_.Open();
  // The mapped progress is the files' only while they agree with it: a
  // file system shut down and mounted again where the kernel gives no
  // unique mount id loses what was not synced, the mapping's pages too.
  // Looked at only before the undo's first write, and the verdict kept.
  if (evidence_.mapped && state_.Done() == RecoveryDone::kNo) {
    const bool first_look = !state_.FilesDisagreed() && state_.BalancesUndone() == 0 &&
                            !state_.JudgedStep().has_value() && state_.PlayersFile() == PlayersFileVerdict::kNotJudged &&
                            state_.RobberUndoState() == RobberUndo::kNotJudged;
    if (state_.FilesDisagreed() || (first_look && !FilesAgreeWithTheMapping())) {
      evidence_ = Weigh(journal_, state_, false, same_process_);
      if (!state_.FilesDisagreed()) {
        state_.SetFilesDisagreed();
        SyncJournal();
      }
    }
  }
  FindPositions();
  if (evidence_.unproven != MappingUnproven::kNo && state_.Done() == RecoveryDone::kNo) NoteMappingUnproven();
  ReadNamed();
  ReadPlayerCount();
  if (state_.PlayersFile() == PlayersFileVerdict::kNotJudged) {
    const ArithmeticVerdict verdict = JudgePlayersFile();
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
  if (arithmetic_ == ArithmeticVerdict::kReplaced) evidence_.proven = 0;
  another_game_ = AnotherGamesPlayers();
  if (state_.Done() == RecoveryDone::kNo && !another_game_) {
    UndoBalances();
    UndoRobber();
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
  std::vector<std::string> lines = Report();
  players_.Finish();
  aliens_.Finish();
  state_.SetDone(RecoveryDone::kUndone);
  SyncJournal();
  // The undecided mark serves the steps; with no figure of this night it
  // would leave a file with nothing to apply.
  const bool figures = std::any_of(named_.figures.begin(), named_.figures.end(),
                                   [&](const NamedFigure& figure) { return figure.night == night_key_; });
  if (named_.Undecided(night_key_) && !figures) {
    named_.SetUndecided(night_key_, false);
    WriteNamed();
  }
  return lines;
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

const NamedFigure* NightUndo::FigureOf(NamedFile file, std::uint16_t record) const {
  for (const NamedFigure& figure : named_.figures) {
    if (figure.file == file && figure.record == record && figure.night == night_key_) return &figure;
  }
  return nullptr;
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
  return player_count_ && *player_count_ < journal_.victims.Number(victim);
}

BalanceBytes NightUndo::OverwrittenBalance(std::size_t victim) const {
  for (auto change = read_.rbegin(); change != read_.rend(); ++change) {
    if (change->index == victim) return change->old_balance;
  }
  return journal_.victims.CountedBalance(victim);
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
