/*
 * Overrides the shared settings with the options given; one left out keeps its current value, so
 * the Friday default must be set before this runs. The dice must be seeded and the game
 * configuration loaded by then too.
 */
#include "driver/run_options.h"

#include <algorithm>
#include <string>

#include "calendar/calendar.h"
#include "driver/activity_log.h"
#include "driver/banner.h"
#include "driver/run_settings.h"
#include "gamedata/game_config.h"
#include "options/options.h"
#include "platform/dice.h"
#include "platform/screen.h"
#include "text/text_format.h"

namespace vaultrax {
namespace {

constexpr std::uint8_t kMaxPercent = 100;
constexpr int kRandomDayChance = 50;

std::uint8_t PercentOption(const char* key) { return std::min(OptionNumber(key), kMaxPercent); }

}  // namespace

void ApplyRunOptions() {
  RunSettings& settings = Settings();
  if (HelpAsked()) ShowHelpScreen();

  if (OptionGiven("DAY")) {
    const std::int16_t weekday = DayOfWeek(DateToDayNumber(TodayDateText()));
    const std::string days = OptionValue("DAY");
    // Replaces the Friday default: with "1R" on a Friday (6) this gives false, and only a roll of
    // 50 or less below turns it true.
    settings.RobberyDay = days.find(IntToText(weekday, 1)) != std::string::npos;
    if (days.find('R') != std::string::npos && platform::RollDice() <= kRandomDayChance) {
      settings.RobberyDay = true;
    }
  }
  if (OptionGiven("ODDS")) settings.OddsPercent = PercentOption("ODDS");
  if (OptionGiven("TAKE")) settings.TakePercent = PercentOption("TAKE");

  if (OptionGiven("LOG")) {
    settings.LogEnabled = true;
    if (!OpenActivityLog()) {
      platform::WriteLine(std::string("Unable to create ") + kActivityLogName + ".");
      // Closing the files tests this flag, so the run goes on without a log.
      settings.LogEnabled = false;
      return;
    }
    WriteLogLine(StampTime() + " - " + ShortGameDate(GameDay(GameConfig())));
    WriteLogLine("");
  }
}

}  // namespace vaultrax
