#include "driver/run_sequence.h"

#include "calendar/calendar.h"
#include "console/console_services.h"
#include "driver/activity_log.h"
#include "driver/banner.h"
#include "driver/robbery.h"
#include "driver/run_options.h"
#include "driver/run_settings.h"
#include "gamedata/game_config.h"
#include "gamedata/game_file.h"
#include "gamedata/game_lock.h"
#include "gamedata/message_news_files.h"
#include "gamedata/player_alien_files.h"
#include "options/options.h"
#include "platform/command_line.h"
#include "platform/dice.h"
#include "platform/dos_error.h"
#include "platform/exit_codes.h"
#include "platform/file_changes.h"
#include "platform/privileges.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/standard_streams.h"
#include "recovery/night_history.h"
#include "recovery/night_writer.h"
#include "recovery/recovery.h"

namespace vaultrax {
namespace {

constexpr int kFriday = 6;
constexpr const char* kDryRunStartLine = "\xFE DRY RUN: nothing will be written to any game file or the log...";
constexpr const char* kDryRunEndLine = "\xFE DRY RUN: no file was changed...";

// In yellow, and the colour put back: what follows looks as in a real night.
void ShowDryRunLine(const char* line) {
  platform::SetTextColor(platform::kYellow);
  platform::WriteLine(line);
  platform::SetTextColor(platform::kLightGreen);
}

// A line of the stopped night's report as a dry run says it: what would be done.
std::string AsPreview(std::string line) {
  for (const auto& [done, would] : {std::pair<std::string_view, std::string_view>{" was undone...", " would be undone..."},
                                    {" was finished: its news was added...",
                                     " would be finished: its news would be added..."}}) {
    if (line.ends_with(done)) return line.substr(0, line.size() - done.size()).append(would);
  }
  return line;
}

bool dry_run_end_shown = false;

// At the end of the run, and at a stop on the way: true on every path.
void ShowDryRunEnd() {
  if (dry_run_end_shown) return;
  dry_run_end_shown = true;
  platform::SayAtStopSignal({});
  ShowDryRunLine(kDryRunEndLine);
}

// --recover: the stopped night put right and told, and nothing else; no
// word where there was nothing to do.
[[noreturn]] void RecoverAndStop(bool dry_run) {
  if (GameLockRefused()) StopForGameLock();
  // No TWUSER.DAT: its open says so.
  if (!GameLockTaken()) OpenPlayerFile();
  if (dry_run) ShowDryRunLine(kDryRunStartLine);
  const std::vector<std::string>& report = InterruptedNightReport();
  if (!report.empty()) {
    platform::SetTextColor(platform::kYellow);
    for (const std::string& line : report) platform::WriteLine(dry_run ? AsPreview(line) : line);
    if (OptionGiven("LOG") && OpenActivityLog()) {
      for (const std::string& line : report) WriteLogLine(line);
      CloseActivityLog();
    }
    ForgetInterruptedNight();
  }
  if (dry_run) ShowDryRunEnd();
  platform::SetTextColor(platform::kLightGrey);
  platform::RestoreScreen();
  platform::StopProcess(InterruptedNightNamedRecords() ? kExitRecordsNamed : kExitNormal);
}

// --nights: the game's last nights instead of a night; no file is opened
// for writing and no lock is taken, as the history is only ever replaced whole.
[[noreturn]] void ShowNights(std::size_t count) {
  const std::vector<NightLine>& nights = NightHistory();
  const int code = platform::WriteStandardOutput(JsonAsked() ? NightsJson(nights, count) : NightsTable(nights, count));
  platform::StopProcess(code == kIoOk ? kExitNormal : code);
}

}  // namespace

void OpenGameFiles() {
  OpenAlienFile();
  OpenPlayerFile();
  OpenMessageFile();
  OpenNewsFile();
}

void CloseGameFiles() {
  CloseAlienFile();
  ClosePlayerFile();
  CloseMessageFile();
  CloseNewsFile();
  if (Settings().LogEnabled) CloseActivityLog();
}

void RunVaultrax(int argc, const char* const* argv) {
  platform::ScreenInit();
  platform::SetCommandLine(argc, argv);
  ConsoleServicesInit();
  OptionsInit();
  if (LongHelpAsked()) ShowHelpAlone();
  if (VersionAsked()) ShowVersion();
  for (const std::string& warning : OptionWarnings()) platform::Diagnose(platform::Severity::kWarning, warning);
  if (const auto country = CountryAsked()) UseCountry(*country);
  // The one place a dry run is known: it is the real night over an overlay
  // that keeps every change in memory, chosen before any game file is opened.
  const bool dry_run = DryRunAsked();
  static const std::unique_ptr<platform::FileChanges> overlay = dry_run ? platform::MakeOverlayChanges() : nullptr;
  if (overlay) {
    platform::UseFileChanges(*overlay);
    platform::AtProcessEnd(ShowDryRunEnd);
    // A SIGTERM or SIGHUP ends the run as it ends the real night, but after the closing line.
    platform::SayAtStopSignal(platform::LineAlone(platform::kYellow, kDryRunEndLine));
  }
  CalendarInit();
  // The order of start-up, before anything of the game is read: its
  // directory; root becomes the game's owner before any file of the game
  // or of the working directory is opened; the lock, so that no two runs
  // share the game (one refused by it changes nothing and stops at
  // TWUSER.DAT's open); a night stopped halfway put right, only under the
  // lock (without a TWUSER.DAT there is nothing to undo on); then the
  // configuration.
  FindGameDirectory();
  if (const auto nights = NightsAsked()) ShowNights(*nights);
  platform::BecomeOwnerOf(GameFileName(kPlayerFileName));
  TakeGameLock();
  if (GameLockTaken()) RecoverInterruptedNight();
  if (RecoverAsked()) RecoverAndStop(dry_run);
  GameDataInit();
  platform::SeedDice();

  // A quiet night with nothing wrong writes not a byte, to a terminal neither;
  // a help screen was asked for and shows whole.
  if (!QuietAsked() || HelpAsked()) {
    platform::SetTextBackground(platform::kBlack);
    platform::ClearScreen();
    ShowBanner();
  }
  if (dry_run) ShowDryRunLine(kDryRunStartLine);
  if (!InterruptedNightReport().empty()) {
    platform::SetTextColor(platform::kYellow);
    for (const std::string& line : InterruptedNightReport()) platform::WriteLine(dry_run ? AsPreview(line) : line);
  }

  OpenGameFiles();
  if (ApplyNamedAsked()) {
    RunApplyNamed();
  } else {
    Settings().RobberyDay = DayOfWeek(DateToDayNumber(TodayDateText())) == kFriday;
    ApplyRunOptions();
    RunRobbery();
  }
  CloseGameFiles();
  // A shutdown that came during the night ends the process here, the log whole.
  EndNight();
  if (dry_run) ShowDryRunEnd();

  platform::SetTextColor(platform::kLightGrey);
  platform::RestoreScreen();
  platform::StopProcess(kExitNormal);
}

}  // namespace vaultrax
