/*
 * Reads and writes single records of the player and alien files through two file-scope GameFile
 * objects, which carry the name, record size and exit code of each file. Reads hand over to the
 * numbered-record routines with the wording for their errors. The Try writes instead report
 * failure to the caller and leave the file and step in shared state, from which StopOnFailedWrite
 * later ends the run. The checks and flushes note a platform result first and then let
 * StopOnFileError act on it.
 */
#include "gamedata/player_alien_files.h"

#include "gamedata/game_file.h"
#include "gamedata/game_lock.h"
#include "gamedata/io_error.h"
#include "platform/durable_file.h"
#include "platform/exit_codes.h"
#include "platform/process.h"

namespace vaultrax {
namespace {

GameFile alien_file{kAlienFileName, kAlienRecordSize, kExitAlienFile};
GameFile player_file{kPlayerFileName, kPlayerRecordSize, kExitPlayerFile};

// The alien read's seek text has no "#": the game's own wording.
constexpr const char* kAlienReadSeekText = "SEEKING During READ, Record ";
constexpr const char* kReadSeekText = "SEEKING During READ, Record #";
constexpr const char* kWriteSeekText = "SEEKING During WRITE, Record #";
constexpr const char* kReadText = "READING Record #";
constexpr const char* kWriteText = "WRITING Record #";

}  // namespace

void OpenAlienFile() { OpenGameFile(alien_file); }
void OpenPlayerFile() {
  // The lock is asked about before the open, so a refusal is dealt with before this routine
  // touches the player file.
  if (GameLockRefused()) StopForGameLock();
  OpenGameFile(player_file);
}
void CloseAlienFile() { CloseGameFile(alien_file); }
void ClosePlayerFile() { CloseGameFile(player_file); }

void ReadAlien(std::uint16_t n, AlienRecord& alien) {
  ReadNumberedRecord(alien_file, n, alien.bytes, kAlienReadSeekText, kReadText);
}

void ReadPlayer(std::uint16_t n, PlayerRecord& player) {
  ReadNumberedRecord(player_file, n, player.bytes, kReadSeekText, kReadText);
}

bool ReadPlayers(std::uint16_t n, std::span<PlayerRecord> players) {
  // The records are filled as one run of bytes, 3 players being 4,278 of them; any padding would
  // shift the records after the first.
  static_assert(sizeof(PlayerRecord) == kPlayerRecordSize);
  return ReadNumberedRecords(player_file, n,
                      std::span(reinterpret_cast<std::uint8_t*>(players.data()), players.size_bytes()),
                      kReadSeekText, kReadText);
}

namespace {
// The file and the step of the last failed Try write.
GameFile* failed_file = nullptr;
const char* failed_step = nullptr;

bool TryWrite(GameFile& file, std::uint16_t n, std::size_t offset, std::span<const std::uint8_t> field) {
  failed_step = TryWriteNumberedField(file, n, offset, field, kWriteSeekText, kWriteText);
  failed_file = &file;
  return failed_step == nullptr;
}
}  // namespace

bool TryWritePlayerBalance(std::uint16_t n, const PlayerRecord& player) {
  // The bytes come from the record as it stands, so SetBankBalance must have been called on it
  // first.
  return TryWrite(player_file, n, kBankBalanceOffset, std::span(player.bytes).subspan(kBankBalanceOffset, 8));
}

bool TryWriteAlienCredits(std::uint16_t n, const AlienRecord& alien) {
  return TryWrite(alien_file, n, kCreditsOffset, std::span(alien.bytes).subspan(kCreditsOffset, kReal48Size));
}

bool PeekPlayerBalance(std::uint16_t n, std::span<std::uint8_t, 8> balance) {
  // Gives the stored bytes undecoded, so they can be compared exactly with what was to be written.
  return PeekNumberedField(player_file, n, kBankBalanceOffset, balance);
}

bool PeekAlienCredits(std::uint16_t n, Real48& credits) {
  return PeekNumberedField(alien_file, n, kCreditsOffset, credits.bytes);
}

// Needs an earlier Try write, since failed_file is null until then; n must be the number that
// write was given.
void StopOnFailedWrite(std::uint16_t n) {
  StopOnRecordError(*failed_file, failed_step, n, failed_file->exit_code);
  // A Try write that did not fail has nothing to stop on.
  platform::StopProcess(failed_file->exit_code);
}

void CheckPlayerWrites(std::uint16_t last_victim) {
  NoteIoResult(platform::CheckWritableUpTo(player_file.file,
                                           std::uint64_t{last_victim} * kPlayerRecordSize + kBankBalanceOffset + 8));
  StopOnFileError(player_file, "RESERVING SPACE, ", player_file.exit_code);
}

void CheckAlienWrite(std::uint16_t robber) {
  // Credits are the last 6 bytes of the record, so its end is theirs too: 32 * 76 + 76 = 2,508 for
  // robber 32.
  NoteIoResult(platform::CheckWritableUpTo(alien_file.file, std::uint64_t{robber} * kAlienRecordSize + kAlienRecordSize));
  StopOnFileError(alien_file, "RESERVING SPACE, ", alien_file.exit_code);
}

void FlushAlienFile() {
  NoteIoResult(platform::SyncRecordFile(alien_file.file));
  StopOnFileError(alien_file, "FLUSHING ", alien_file.exit_code);
}

void FlushPlayerData() {
  NoteIoResult(platform::SyncRecordFileData(player_file.file));
  StopOnFileError(player_file, "FLUSHING ", player_file.exit_code);
}

void FlushPlayerFile() {
  NoteIoResult(platform::SyncRecordFile(player_file.file));
  StopOnFileError(player_file, "FLUSHING ", player_file.exit_code);
}

}  // namespace vaultrax
