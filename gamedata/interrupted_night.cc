#include "gamedata/interrupted_night.h"

#include "calendar/calendar.h"
#include "gamedata/game_config.h"
#include "gamedata/game_file.h"
#include "gamedata/game_lock.h"
#include "gamedata/io_error.h"
#include "gamedata/message_news_files.h"
#include "gamedata/night_undo.h"
#include "gamedata/player_alien_files.h"
#include "platform/durable_file.h"
#include "platform/exit_codes.h"
#include "platform/file.h"
#include "platform/game_lock.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/signals.h"

namespace vaultrax {
namespace {

std::vector<std::string> interrupted_night_report;

// The night's own journal, open and mapped from BeginNight to FinishNight.
platform::RecordFile journal_file;
std::span<std::uint8_t> journal_state_area;
std::size_t journal_victims = 0;

NightState State() { return NightState(journal_state_area, journal_victims); }

void StopOnFailure(int code, const std::string& context, int exit_code) {
  NoteIoResult(code);
  if (ReportIoError(context)) platform::StopProcess(exit_code);
}

void SyncJournal() {
  StopOnFailure(platform::SyncRecordFileData(journal_file), "FLUSHING " + GameFileName(kJournalName), kExitJournal);
}

[[noreturn]] void StopForDamagedJournal(const std::string& name) {
  platform::WriteLineUnchecked(name + " is damaged or was not written by VAULTRAX: the game was not touched.");
  platform::WriteLineUnchecked("Look after the game's files, then remove " + name + " to run again.");
  platform::StopProcess(kExitJournal);
}

// Opens a journal read from the disk for its state area.
NightState OpenJournalState(const DecodedJournal& decoded, platform::RecordFile& file) {
  const std::string name = GameFileName(kJournalName);
  StopOnFailure(platform::OpenReadWrite(name, file), "OPENING " + name, kExitJournal);
  std::span<std::uint8_t> area;
  StopOnFailure(platform::MapFileShared(file, decoded.state_offset, decoded.state_size, area), "READING " + name,
                kExitJournal);
  NightState state(area, decoded.plan.victims.size());
  if (!state.Valid()) StopForDamagedJournal(name);
  return state;
}

// A journal of the first version has no room for the undo's marks: it is
// written again in this version first, its progress unknown.
DecodedJournal InTheCurrentVersion(const DecodedJournal& decoded) {
  if (decoded.state_offset != 0) return decoded;
  const std::string name = GameFileName(kJournalName);
  const EncodedJournal encoded = EncodeJournal(decoded.plan);
  StopOnFailure(platform::PublishFile(GameFileName(kJournalTempName), name, encoded.Pieces(), encoded.size),
                "WRITING " + name, kExitJournal);
  platform::LockFile(name);  // the new file, as the old one was
  DecodedJournal again = decoded;
  again.state_offset = encoded.state_offset;
  again.state_size = encoded.size - encoded.state_offset;
  return again;
}

}  // namespace

void BeginNight(NightJournal& journal) {
  CheckGameLockStillHeld(false);
  if (!journal.victims.empty()) CheckPlayerWrites(journal.victims.Number(journal.victims.size() - 1));
  CheckAlienWrite(journal.robber);
  journal.messages = PrepareMessageAppends(journal.message_texts.size() * journal.victims.size());
  journal.news = PrepareNewsAppends(journal.news_texts.size());
  journal.night_date = TodayDateText();
  journal.boot_id = platform::CurrentBootId();
  journal.player_count = PlayerRecordCount(GameConfig());

  const std::string name = GameFileName(kJournalName);
  const EncodedJournal encoded = EncodeJournal(journal);
  StopOnFailure(platform::PublishFile(GameFileName(kJournalTempName), name, encoded.Pieces(), encoded.size),
                "WRITING " + name, kExitJournal);
  StopOnFailure(platform::OpenReadWrite(name, journal_file), "OPENING " + name, kExitJournal);
  StopOnFailure(platform::MapFileShared(journal_file, encoded.state_offset, encoded.size - encoded.state_offset,
                                        journal_state_area),
                "WRITING " + name, kExitJournal);
  journal_victims = journal.victims.size();
  // Held until the process ends: a run that locked a TWUSER.DAT renamed over
  // this one's still finds the night running.
  platform::LockFile(name);
  platform::HoldStopSignals();
}

void NoteBalanceRead(std::size_t victim, const BalanceBytes& balance) {
  State().AddChange(VictimChange{static_cast<std::uint32_t>(victim), kChangeBalance, balance});
}

void NoteVictimSkipped(std::size_t victim) {
  NightState state = State();
  state.AddChange(VictimChange{static_cast<std::uint32_t>(victim), kChangeSkipped, {}});
  state.SetReached(static_cast<std::uint32_t>(victim + 1));
}

void NoteBalanceWritten(std::size_t victim) { State().SetReached(static_cast<std::uint32_t>(victim + 1)); }

void NoteVictimDone(std::size_t victim) {
  const std::size_t done = victim + 1;
  if (done % kVictimsPerMark != 0 || done == journal_victims) return;
  FlushPlayerData();
  FlushMessageData();
  State().SetDurable(static_cast<std::uint32_t>(done));
  SyncJournal();
}

void NoteRobberBeingPaid(std::span<const std::uint8_t, 6> credits) {
  NightState state = State();
  state.SetRobberCredits(credits);
  state.SetRobber(RobberProgress::kBeingPaid);
}

void NoteRobberPaid() { State().SetRobber(RobberProgress::kPaid); }

void CommitNight(const CommitRecord& commit) {
  // After the night's last write to TWUSER.DAT: one that went to a file
  // renamed away is undone by the next run, as the journal is not committed.
  CheckGameLockStillHeld(true);
  FlushPlayerFile();
  FlushMessageFile();
  FlushAlienFile();
  NightState state = State();
  // Only the commit marks every victim durable: the robber's credits too.
  state.SetDurable(static_cast<std::uint32_t>(journal_victims));
  state.SetCommit(commit);
  SyncJournal();
}

void FinishNight() {
  FlushNewsFile();
  const std::string name = GameFileName(kJournalName);
  StopOnFailure(platform::RemoveFileDurably(name), "REMOVING " + name, kExitJournal);
}

void EndNight() { platform::ReleaseStopSignals(); }

void RecoverInterruptedNight() {
  const std::string name = GameFileName(kJournalName);
  // Left by a night stopped while writing its journal, before any game write.
  platform::RemoveFileDurably(GameFileName(kJournalTempName));
  std::vector<std::uint8_t> bytes;
  const int code = platform::ReadWholeFile(name, kMostJournalSize, bytes);
  // No journal, or no game directory: the configuration's own read reports that.
  if (code == kFileNotFound || code == kPathNotFound) return;
  // One larger than any night writes is no journal of a night.
  if (code == kDiskReadError) StopForDamagedJournal(name);
  StopOnFailure(code, "READING " + name, kExitJournal);
  DecodedJournal decoded;
  if (!DecodeJournal(bytes, decoded)) StopForDamagedJournal(name);
  bytes = {};
  // A night still running, on a TWUSER.DAT renamed over the one it locked,
  // holds its journal. Held from here on: no other run acts on it meanwhile.
  if (platform::LockFile(name) == platform::LockResult::kHeldElsewhere) StopForGameLock();
  decoded = InTheCurrentVersion(decoded);
  platform::RecordFile file;
  NightState state = OpenJournalState(decoded, file);
  interrupted_night_report = state.Committed() ? FinishCommittedNight(decoded.plan, state, file)
                                               : UndoNight(decoded.plan, state, file);
}

void ForgetInterruptedNight() {
  if (interrupted_night_report.empty()) return;
  const std::string name = GameFileName(kJournalName);
  StopOnFailure(platform::RemoveFileDurably(name), "REMOVING " + name, kExitJournal);
}

const std::vector<std::string>& InterruptedNightReport() { return interrupted_night_report; }

}  // namespace vaultrax
