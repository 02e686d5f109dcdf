// The undo of a stopped night, step by step: the class the undo's files
// share (night_undo.cc runs the steps in their order).
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <map>
#include <set>

#include "calendar/calendar.h"
#include "gamedata/game_config.h"
#include "gamedata/game_path.h"
#include "gamedata/game_file.h"
#include "gamedata/io_error.h"
#include "gamedata/message_news_files.h"
#include "gamedata/records.h"
#include "gamedata/robbery_share.h"
#include "recovery/appended_records.h"
#include "recovery/balance_judgement.h"
#include "recovery/file_verdict.h"
#include "recovery/named_figures.h"
#include "platform/boot_id.h"
#include "platform/durable_file.h"
#include "platform/exit_codes.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "recovery/recovery_steps.h"
#include "recovery/night_journal.h"
#include "recovery/night_records.h"
#include "recovery/undo_agreement.h"
#include "recovery/undo_evidence.h"
#include "recovery/undo_file.h"
#include "recovery/undo_report.h"
#include "recovery/undo_scan.h"

namespace vaultrax {

constexpr std::size_t kCreditsSize = kReal48Size;

// What the undo decided before its first step, reached once in Run() and
// handed to each step.
struct Judgement {
  // As the steps take it: a TWUSER.DAT put back or replaced proves no
  // victim reached, so every one is judged as one in the uncertain band.
  Evidence evidence;
  ArithmeticVerdict arithmetic = ArithmeticVerdict::kTheNights;  // on TWUSER.DAT
  bool another_game = false;  // none of the journal's players is here: nothing is undone
  std::optional<std::uint16_t> player_count;  // TWCFIG.DAT's now
};

class NightUndo {
 public:
  NightUndo(const NightJournal& journal, NightState& state, platform::RecordFile& journal_file, bool same_process);
  // Every step, each marked done; then the report, made from the marks, so
  // that a run after a stop tells all of it again.
  std::vector<std::string> Run();

 private:
  void SyncJournal() { SyncJournalFile(journal_file_, failed_line_); }

  // The evidence weighed from the marks and the machine, and weighed again,
  // the count not trusted, where the files disagree with it.
  Evidence WeighTheEvidence();
  // The verdict on TWUSER.DAT, reached once and kept, the arithmetic it
  // allows, and whether the journal is another game's.
  Judgement Judge(const Evidence& weighed);
  ArithmeticVerdict SettleThePlayersFile(const Evidence& weighed, std::optional<std::uint16_t> player_count);
  // TWSMF.DAT's step, then TWOPENG.DAT's for a night of the first version.
  void UndoAppendedFiles(const NightMessages& messages);
  void ForgetUndecidedWithoutFigures();
  void ReadNamed();
  void WriteNamed();

  // TWCFIG.DAT's player count now: a victim past it is no player the game
  // counts, and only that victim loses its proof.
  std::optional<std::uint16_t> ReadPlayerCount();
  bool PastThePlayerCount(std::size_t victim, std::optional<std::uint16_t> player_count) const;

  // The balance the robbery pass overwrote: the one it found, where that
  // differs from the count's.
  BalanceBytes OverwrittenBalance(std::size_t victim) const;
  // What the night's write of a balance that was old leaves.
  BalanceBytes NightBalance(const BalanceBytes& old) const;
  // The victim's record as TWUSER.DAT holds it; none past the file's end.
  std::optional<PlayerRecord> VictimRecord(std::size_t victim, std::uint64_t players_length);
  // Whether the record still has the victim's identity (the hash of its name).
  bool SameVictim(const PlayerRecord& record, std::size_t victim) const;

  // players_length: TWUSER.DAT's, asked once for the step (the undo never changes it).
  UndoIntent BalanceIntent(std::size_t victim, std::uint64_t players_length, const Judgement& judgement);

  // Whether the step's records agree with its count: none it has done still
  // holds the value it was judged by, none it has not done holds the value
  // it writes. Where a remount goes unseen, a count can be lost with the
  // journal's unsynced page, or a write with the file's.
  bool TheCountAgrees(std::size_t first, std::size_t last, std::uint64_t players_length);
  bool HoldsBalance(std::size_t victim, const BalanceBytes& value, std::uint64_t players_length);

  // The victim's balance as TWUSER.DAT holds it; none past the file's end.
  std::optional<BalanceBytes> BalanceNow(std::size_t victim, std::uint64_t players_length);

  // A record still holding the value it was judged by gets the step's
  // value; one that changed since is the game's now.
  // retried: the step was judged by an earlier run, whose writes may have
  // happened and been played on since.
  void Apply(std::size_t victim, const UndoIntent& intent, std::uint64_t players_length, bool retried);
  void UndoBalances(const Judgement& judgement);

  // The loot the night gave the robber, worked out again from the plan
  // where the night did not get to journal what it wrote.
  Real48 NightCredits() const;
  UndoIntent CreditsIntent(const Judgement& judgement);

  // What the robber's step decided is kept: a record it named stays named.
  void UndoRobber(const Judgement& judgement);

  // The night's messages as the appended scan looks for them: where they
  // landed, where that is proven (on the night's boot and mount what the
  // mapping says of a victim reached, after a reboot what a durable mark
  // vouches for), and which victims may have some no position proves.
  NightMessages FindMessages(const Evidence& evidence) const;

  // The files as the mapped progress says the night left them
  // (undo_agreement.h), looked at through what they hold now.
  bool FilesAgreeWithTheMapping();
  bool RobberAgreesWithTheMapping();
  // The victims past the durable mark whose balance tells.
  std::vector<CountedVictim> CountedVictims();
  bool MessagesAgreeWithTheMapping();

  // A journal copied into another game's directory: neither the robber's
  // record nor any victim's there holds its identity (play renames a slot
  // now and then, never all of them). Nothing of that game is the night's.
  bool AnotherGamesPlayers();

  // What the proven victims hold, for the verdict on whether arithmetic may
  // touch TWUSER.DAT (file_verdict.h). The game directory's inode decides
  // nothing: it names what the journal is.
  ArithmeticVerdict PlayersFileArithmetic(const Evidence& evidence, std::optional<std::uint16_t> player_count);
  bool RecordZeroIsAPlayer();

  // The night's records of the first `staying` that stay where they are,
  // readdressed to no player where that is the rule: how many.
  std::size_t KeepStaying(UndoFile& file, std::uint64_t boundary, std::uint64_t length, const AppendedScan& scan,
                          std::size_t staying, AppendedFile which);
  // Returns how many of the night's records stay where the game's follow.
  // messages: what TWSMF.DAT's scan looks for (TWOPENG.DAT's looks for the news).
  std::size_t UndoAppended(UndoFile& file, const FileBeforeAppends& before, AppendedFile which,
                           const NightMessages& messages);

  // Kept, so that a retry and its report say why as the first run did.
  void NoteMappingUnproven(MappingUnproven unproven);

  // What the report needs beside the marks, asked as the report is made.
  ReportFacts ReportFactsNow(const Judgement& judgement);

  const NightJournal& journal_;
  NightState& state_;
  platform::RecordFile& journal_file_;
  // What the machine says, read once: the boot, TWUSER.DAT's mount and the
  // namespace; and the game files' identities.
  const MachineFindings machine_;
  const FilesFound files_;
  std::set<std::uint32_t> skipped_;
  std::vector<VictimChange> changed_balances_;  // balances the robbery pass found changed, journaled
  NamedFigures named_;
  bool named_changed_ = false;  // named_ holds figures not yet durable
  const std::uint64_t night_key_;
  const std::string night_of_;  // the night's date in the report
  const std::string failed_line_;
  UndoFile players_{kPlayerFileName, kPlayerRecordSize, kExitPlayerFile, failed_line_};
  UndoFile aliens_{kAlienFileName, kAlienRecordSize, kExitAlienFile, failed_line_};
  UndoFile messages_{kMessageFileName, kMessageRecordSize, kExitMessageFile, failed_line_};
  UndoFile news_{kNewsFileName, kNewsRecordSize, kExitNewsWriting, failed_line_};
};

}  // namespace vaultrax
