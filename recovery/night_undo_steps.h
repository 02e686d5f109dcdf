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
#include "recovery/undo_evidence.h"
#include "recovery/undo_file.h"
#include "recovery/undo_report.h"

namespace vaultrax {

// Records of an appended file looked at together: a night of 65,535 victims
// appends 24 MB of messages, read a window at a time.
constexpr std::size_t kWindowRecords = 4096;
constexpr std::size_t kCreditsSize = kReal48Size;

enum class PositionRecord : std::uint8_t { kNone, kNight, kGame };

class NightUndo {
 public:
  NightUndo(const NightJournal& journal, NightState& state, platform::RecordFile& journal_file, bool same_process);
  // Every step, each marked done; then the report, made from the marks, so
  // that a run after a stop tells all of it again.
  std::vector<std::string> Run();

 private:
  void SyncJournal() { SyncJournalFile(journal_file_, failed_line_); }

  // Weighed again, the count not trusted, where the files disagree with it.
  void CheckTheMapping();
  // The verdict on TWUSER.DAT, reached once and kept, and the arithmetic it allows.
  void SettleThePlayersFile();
  // TWSMF.DAT's step, then TWOPENG.DAT's for a night of the first version.
  void UndoAppendedFiles();
  void ForgetUndecidedWithoutFigures();
  void ReadNamed();
  void WriteNamed();

  // TWCFIG.DAT's player count now: a victim past it is no player the game
  // counts, and only that victim loses its proof.
  void ReadPlayerCount();
  bool PastThePlayerCount(std::size_t victim) const;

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
  UndoIntent BalanceIntent(std::size_t victim, std::uint64_t players_length);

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
  void UndoBalances();

  // The loot the night gave the robber, worked out again from the plan
  // where the night did not get to journal what it wrote.
  Real48 NightCredits() const;
  UndoIntent CreditsIntent();

  // What the robber's step decided is kept: a record it named stays named.
  void UndoRobber();

  // Whether record is victim's message `which`, all of it or what a torn
  // record kept of it.
  bool MessageFits(std::span<const std::uint8_t> record, std::size_t which, std::size_t victim,
                   const KnownBytes* known) const;

  // The night's messages in the order it wrote them: for each victim it
  // reached, in record order, the first message, then the second.
  RecordMatcher MessageMatcher();

  // Where the night's messages landed, where that is proven: on the
  // night's boot and mount what the mapping says of a victim reached,
  // after a reboot what a durable mark vouches for.
  void FindPositions();

  // The files as the mapped progress says the night left them: victims
  // reached past the durable mark do not hold their old balances beside
  // ones holding the night's, none past the count holds its night value,
  // and each position past the mark holds the night's two messages.
  bool FilesAgreeWithTheMapping();
  bool RobberAgreesWithTheMapping();
  // held_old: a victim reached holds its old value.
  bool BalancesAgreeWithTheMapping(bool& held_old);
  bool MessagesAgreeWithTheMapping();

  // A victim whose messages may be in the file where no position proves
  // them: on the night's boot and mount (from the fourth version) only one
  // whose write had begun, the last such one or one whose write did not
  // tell where it ended; after a reboot every one without a proven position.
  bool UnprovenMessages(std::size_t victim) const;
  bool AnyMessagesUnproven() const;
  template <typename Fits>
  bool SecondFollows(std::uint64_t offset, std::size_t victim, const Fits& fits) const;

  // News of a night of the first version: its four lines in their order.
  RecordMatcher NewsMatcher();

  // A journal copied into another game's directory: neither the robber's
  // record nor any victim's there holds its identity (play renames a slot
  // now and then, never all of them). Nothing of that game is the night's.
  bool AnotherGamesPlayers();

  // What the proven victims hold, for the verdict on whether arithmetic may
  // touch TWUSER.DAT (file_verdict.h). The game directory's inode decides
  // nothing: it names what the journal is.
  ArithmeticVerdict PlayersFileArithmetic();
  bool RecordZeroIsAPlayer();

  // Whether each proven position still holds the night's two messages,
  // byte for byte but for an address an earlier undo set to no player. One
  // that does not is the game's: nothing at or before it is cut, and the
  // night's messages are not looked for elsewhere.
  // region: the file's bytes from region_start, a window of the scan.
  void CheckPositions(std::span<const std::uint8_t> region, std::uint64_t region_start);

  // What a proven position says of the record at offset, in the file being scanned.
  PositionRecord PositionHolds(std::uint64_t offset) const;

  // The kind of every record after boundary up to length, looked at in
  // windows of the file so that a night of any size takes little memory:
  // first the proven positions checked, then the records scanned in order,
  // each window with the record after it, which a first message's pair
  // may need.
  std::vector<RecordKind> ScanInWindows(UndoFile& file, std::uint64_t boundary, std::uint64_t length,
                                        const FileBeforeAppends& before, AppendedFile which);

  // The night's records of the first `staying` that stay where they are,
  // readdressed to no player where that is the rule: how many.
  std::size_t KeepStaying(UndoFile& file, std::uint64_t boundary, std::uint64_t length,
                          const std::vector<RecordKind>& kinds, std::size_t staying, AppendedFile which);
  // Returns how many of the night's records stay where the game's follow.
  std::size_t UndoAppended(UndoFile& file, const FileBeforeAppends& before, AppendedFile which);

  // Kept, so that a retry and its report say why as the first run did.
  void NoteMappingUnproven();

  // What the report needs beside the marks, asked as the report is made.
  ReportFacts ReportFactsNow();

  const NightJournal& journal_;
  NightState& state_;
  platform::RecordFile& journal_file_;
  const bool same_process_;
  Evidence evidence_;
  std::set<std::uint32_t> skipped_;
  std::vector<VictimChange> changed_balances_;  // balances the robbery pass found changed, journaled
  // Proven positions of the night's messages, by offset: the first one's
  // offset, its victim and what was written there.
  struct PositionPair {
    std::uint64_t offset;
    std::size_t victim;
    MessagesPosition position;
  };
  std::vector<PositionPair> positions_;
  // Victims whose proven position the last scan checked: whole records there.
  std::vector<bool> position_checked_;
  // Each record after scan_boundary_ at a proven position, as the last scan
  // found it: the night's, or the game's that took its place.
  std::vector<PositionRecord> at_positions_;
  std::uint64_t scan_boundary_ = 0;
  std::size_t scan_record_size_ = 0;
  // The region being scanned, from file offset scan_start_.
  std::span<const std::uint8_t> scan_region_;
  std::uint64_t scan_start_ = 0;
  NamedFigures named_;
  bool named_changed_ = false;  // named_ holds figures not yet durable
  const std::uint64_t night_key_;
  ArithmeticVerdict arithmetic_ = ArithmeticVerdict::kTheNights;
  bool another_game_ = false;
  std::optional<std::uint16_t> player_count_;  // TWCFIG.DAT's now
  const std::string night_of_;  // the night's date in the report
  const std::string failed_line_;
  UndoFile players_{kPlayerFileName, kPlayerRecordSize, kExitPlayerFile, failed_line_};
  UndoFile aliens_{kAlienFileName, kAlienRecordSize, kExitAlienFile, failed_line_};
  UndoFile messages_{kMessageFileName, kMessageRecordSize, kExitMessageFile, failed_line_};
  UndoFile news_{kNewsFileName, kNewsRecordSize, kExitNewsWriting, failed_line_};
};

}  // namespace vaultrax
