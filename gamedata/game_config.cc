#include "gamedata/game_config.h"

#include "gamedata/game_file.h"
#include "gamedata/game_lock.h"
#include "gamedata/interrupted_night.h"
#include "gamedata/io_error.h"
#include "options/options.h"
#include "platform/exit_codes.h"
#include "platform/durable_file.h"
#include "platform/file.h"
#include "platform/name_resolution.h"
#include "platform/privileges.h"
#include "platform/process.h"
#include "platform/screen.h"

namespace vaultrax {
namespace {

std::string game_data_path;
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
// A longer file is cut to its record first, so that a stop in between
// leaves a game day of 0, which the next run writes again.
int WriteGameDayInPlace(platform::RecordFile& file) {
  std::uint64_t length = 0;
  int code = platform::QueryLength(file, length);
  if (code == kIoOk && length > kConfigRecordSize) code = platform::TruncateRecordFile(file, kConfigRecordSize);
  if (code == kIoOk) code = platform::SeekTo(file, kGameDayOffset);
  if (code == kIoOk) code = platform::WriteExact(file, std::span(game_config.bytes).subspan<kGameDayOffset, 2>());
  if (code == kIoOk) code = platform::SyncRecordFile(file);
  return code;
}

}  // namespace

const std::string& GameDataPath() { return game_data_path; }
const ConfigRecord& GameConfig() { return game_config; }
bool GameDaySetAtStart() { return game_day_set; }

std::string GameFileName(const char* bare_name) { return game_data_path + bare_name; }

void GameDataInit() {
  const bool skip_config = HelpAsked() || CommandLineEmpty();
  // The whole value: a cut one could name another game. One too long for
  // the system fails to open as "Path not found", named as given.
  if (!skip_config && FindOption("DP") != 0) {
    game_data_path = OptionValue("DP");
    if (game_data_path.empty() || game_data_path.back() != '\\') game_data_path += "\\";
  }
  // Every game file lies in this directory: its components are looked up once.
  platform::FixResolvedDirectory(game_data_path);
  // Root works as the game's owner from here on, before anything of the
  // game or of the working directory is opened.
  platform::BecomeOwnerOf(GameFileName(kPlayerFileName));
  // Before anything of the game is read, so that no two runs ever share it.
  TakeGameLock();
  // A night stopped halfway is undone before anything else of the game is read.
  // Only under the lock: without a TWUSER.DAT there is nothing to undo on,
  // and the run ends at its open.
  if (GameLockTaken()) RecoverInterruptedNight();
  if (skip_config) return;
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
  CloseOrStop(file, name);
  if (GameDay(game_config) == 0) {
    SetGameDay(game_config, InitialGameDay(game_config));
    // The run that holds the game writes it; this one stops at TWUSER.DAT.
    if (!GameLockRefused()) SaveGameConfig();
    game_day_set = true;
  }
  return true;
}

void SaveGameConfig() {
  const std::string name = GameFileName(kConfigFileName);
  platform::RecordFile file;
  NoteIoResult(platform::OpenReadWrite(name, file));
  if (ReportIoError(name)) return;
  NoteIoResult(WriteGameDayInPlace(file));
  if (ReportIoError(name)) return;
  CloseOrStop(file, name);
}

}  // namespace vaultrax
