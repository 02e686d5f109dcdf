#include "driver/run_sequence.h"

#include "calendar/calendar.h"
#include "console/console_services.h"
#include "driver/activity_log.h"
#include "driver/banner.h"
#include "driver/robbery.h"
#include "driver/run_options.h"
#include "driver/run_settings.h"
#include "gamedata/game_config.h"
#include "gamedata/interrupted_night.h"
#include "gamedata/message_news_files.h"
#include "gamedata/player_alien_files.h"
#include "options/options.h"
#include "platform/command_line.h"
#include "platform/dice.h"
#include "platform/exit_codes.h"
#include "platform/process.h"
#include "platform/screen.h"

namespace vaultrax {
namespace {

constexpr int kFriday = 6;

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
  CalendarInit();
  GameDataInit();
  platform::SeedDice();

  platform::SetTextBackground(platform::kBlack);
  platform::ClearScreen();
  ShowBanner();
  if (!InterruptedNightReport().empty()) {
    platform::SetTextColor(platform::kYellow);
    platform::WriteLine(InterruptedNightReport());
  }

  OpenGameFiles();
  Settings().RobberyDay = DayOfWeek(DateToDayNumber(TodayDateText())) == kFriday;
  ApplyRunOptions();
  RunRobbery();
  CloseGameFiles();

  platform::SetTextColor(platform::kLightGrey);
  platform::RestoreScreen();
  platform::StopProcess(kExitNormal);
}

}  // namespace vaultrax
