#include "gamedata/game_config.h"

#include "gamedata/game_file.h"
#include "gamedata/game_lock.h"
#include "gamedata/game_path.h"
#include "gamedata/io_error.h"
#include "options/options.h"
#include "platform/exit_codes.h"
#include "platform/durable_file.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/screen.h"

namespace vaultrax {
namespace {

ConfigRecord game_config;
bool game_day_set = false;

// A failed close is no file step of the report's kind: it ends the run at once.
void CloseOrStop(platform::RecordFile& file, const std::string& name) {
  const int code = platform::CloseFile(file);
  if (code != kIoOk) {
    platform::StopWithNotice("Error closing " + name + " (error " + std::to_string(code) + ").", code);
  }
}

// In place, and only the game day: a game that holds the file open, every
// link and every hard link see it, and two bytes in one sector cannot tear.
// A longer file is cut to its record first, and the cut synced, so that a
// stop or a power cut in between leaves a game day of 0, which the next run
// writes again: a day on the disk without its cut would keep the file long.
int WriteGameDayInPlace(platform::RecordFile& file) {
  std::uint64_t length = 0;
  // Asked by the open, which the read followed.
  int code = platform::QueryLengthAtOpen(file, length);
  if (code == kIoOk && length > kConfigRecordSize) {
    code = platform::TruncateRecordFile(file, kConfigRecordSize);
    if (code == kIoOk) code = platform::SyncRecordFile(file);
  }
  if (code == kIoOk) code = platform::SeekTo(file, kGameDayOffset);
  if (code == kIoOk) code = platform::WriteExact(file, std::span(game_config.bytes).subspan<kGameDayOffset, 2>());
  if (code == kIoOk) code = platform::SyncRecordFile(file);
  return code;
}

}  // namespace

const ConfigRecord& GameConfig() { return game_config; }
bool GameDaySetAtStart() { return game_day_set; }

void GameDataInit() {
  if (HelpAsked() || CommandLineEmpty()) return;
  if (!LoadGameConfig()) {
    platform::WriteLine("Unable to open " + GameFileName(kConfigFileName) + ".");
    platform::StopProcess(kExitConfigFile);
  }
}

bool LoadGameConfig() {
  const std::string name = GameFileName(kConfigFileName);
  platform::RecordFile file;
  NoteIoResult(platform::OpenReadWrite(name, file));
  if (ReportIoError(name)) return false;
  NoteIoResult(platform::ReadExact(file, game_config.bytes));
  if (ReportIoError(name)) return false;
  if (GameDay(game_config) == 0) {
    SetGameDay(game_config, InitialGameDay(game_config));
    game_day_set = true;
    // The run that holds the game writes it: one refused by the lock, or
    // with no TWUSER.DAT to lock (and so no owner to run as), stops at its
    // open and writes nothing. A failed write leaves the file open.
    if (GameLockTaken() && !SaveGameConfig(file)) return true;
  }
  CloseOrStop(file, name);
  return true;
}

bool SaveGameConfig(platform::RecordFile& file) {
  NoteIoResult(WriteGameDayInPlace(file));
  return !ReportIoError(GameFileName(kConfigFileName));
}

}  // namespace vaultrax
