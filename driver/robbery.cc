#include "driver/robbery.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "calendar/calendar.h"
#include "driver/activity_log.h"
#include "driver/report.h"
#include "driver/run_settings.h"
#include "gamedata/game_config.h"
#include "gamedata/message_news_files.h"
#include "gamedata/player_alien_files.h"
#include "platform/dice.h"
#include "platform/screen.h"
#include "text/real48.h"
#include "text/text_format.h"

namespace vaultrax {
namespace {

constexpr std::uint16_t kLastCandidateRobber = 32;
constexpr std::uint16_t kNoRobber = kLastCandidateRobber + 1;
constexpr double kCreditsCap = 2000000.0;
constexpr double kPercentDivisor = 100.0;
constexpr std::int16_t kStolenMessageCode = -4;
constexpr std::int16_t kFollowUpMessageCode = 0;

using platform::kGreen;
using platform::kLightGreen;
using platform::kLightRed;
using platform::kWhite;
using namespace std::string_view_literals;

std::string AmountText(const Real48& amount) { return TrimLeft(RealToText(amount, 10, 0)); }

Real48 Sum(const Real48& a, double b) { return ToReal48(DecodeReal48(a) + b); }

std::uint16_t FindRobber(AlienRecord& alien) {
  for (std::uint16_t n = 1; n <= kLastCandidateRobber; ++n) {
    ReadAlien(n, alien);
    if (Alignment(alien) < 0) return n;
  }
  return kNoRobber;
}

// The money in the bank: every eligible balance, before anything is written.
Real48 CountMoney() {
  const std::uint16_t count = PlayerRecordCount(GameConfig());
  Real48 total;
  PlayerRecord player;
  for (std::uint32_t n = 1; n <= count; ++n) {
    ReadPlayer(static_cast<std::uint16_t>(n), player);
    if (IsEligible(player)) total = Sum(total, BankBalance(player));
  }
  return total;
}

// What a message has in common all night. Each message starts from a copy,
// so the bytes past its texts stay zero, as in a record made anew.
MessageRecord MessageTemplate(std::string_view text, std::int16_t code, std::string_view date) {
  MessageRecord message;
  SetMessageText(message, text);
  SetMessageCode(message, code);
  SetMessageDate(message, date);
  return message;
}

void SendMessage(MessageRecord message, std::uint16_t player_number) {
  SetToPlayer(message, player_number);
  SetMessageTime(message, StampTime());
  AppendMessage(message);
}

// Takes the share from every eligible player; returns the sum taken.
Real48 RobPlayers() {
  const std::uint16_t count = PlayerRecordCount(GameConfig());
  const double share = Settings().TakePercent / kPercentDivisor;
  const std::string date = ShortGameDate(GameDay(GameConfig()));
  const MessageRecord stolen_message = MessageTemplate({}, kStolenMessageCode, date);
  const MessageRecord follow_up_message =
      MessageTemplate("~cSorry, but we are not a member of the FDIC.", kFollowUpMessageCode, date);
  Real48 total;
  PlayerRecord player;
  // Built anew for each victim in buffers that keep their room.
  std::string line;
  std::string text;
  for (std::uint32_t n = 1; n <= count; ++n) {
    const auto number = static_cast<std::uint16_t>(n);
    ReadPlayer(number, player);
    if (!IsEligible(player)) continue;
    const double before = BankBalance(player);
    const Real48 taken = ToReal48(share * before);
    const double taken_value = DecodeReal48(taken);
    double balance = before - taken_value;
    if (balance < 0.0) balance = 0.0;
    SetBankBalance(player, balance);
    WritePlayer(number, player);
    const std::string amount_text = RealToText(taken, 10, 0);
    const std::string_view amount = TrimmedLeft(amount_text);
    line.assign("      \xFE Taking "sv).append(amount).append(" credits from "sv);
    line.append(TrimmedRight(PlayerNameBytes(player))).append("..."sv);
    ReportLine(line, kKeepColour);
    MessageRecord stolen = stolen_message;
    text.assign("~2"sv).append(amount).append("~c"sv).append(" Credits were stolen from your account at the Galactic Bank."sv);
    SetMessageText(stolen, text);
    SendMessage(stolen, number);
    SendMessage(follow_up_message, number);
    total = Sum(total, taken_value);
  }
  return total;
}

void PayRobber(std::uint16_t robber_number, AlienRecord& alien, const Real48& stolen) {
  const double credits = DecodeReal48(Credits(alien)) + DecodeReal48(stolen);
  SetCredits(alien, ToReal48(credits > kCreditsCap ? kCreditsCap : credits));
  WriteAlien(robber_number, alien);
}

void PublishNews(const AlienRecord& alien, const Real48& stolen) {
  const std::string name = TrimRight(AlienName(alien));
  AppendNews("~cThe Galactic Bank at the Stardock was robbed by ~B" + name + "~c" + " at " + "~2" +
             TrimLeft(StampTime()));
  AppendNews("~con ~2" + TrimLeft(TrimRight(ShortGameDate(GameDay(GameConfig())))) + "~c" + ".  A total of " + "~2" +
             AmountText(stolen) + "~c" + " Credits were stolen.");
  AppendNews("~cThe Federation Police would appreciate any assistance in bringing");
  AppendNews("~B" + name + "~c" + " to justice.  Your reward will be any credits you recover!");
}

// Line 7: the name in light red, the rest in green, one line in the log.
void ReportRobber(const AlienRecord& alien) {
  const std::string lead = "    \xFE " + AlienName(alien);
  const std::string rest = " cleans out the accounts...";
  platform::SetTextColor(kLightRed);
  platform::WriteText(lead);
  platform::SetTextColor(kGreen);
  platform::WriteText(rest);
  platform::EndLine();
  if (Settings().LogEnabled) WriteLogLine(lead + rest);
}

}  // namespace

bool IsEligible(const PlayerRecord& player) {
  return !PlayerNameBytes(player).empty() && ActiveFlag(player) != 0 && BankBalance(player) > 0.0;
}

void RunRobbery() {
  ReportLine("\xFE Checking Day...", kWhite);
  if (!Settings().RobberyDay) {
    ReportLine("\xFE No Robberies will take place today...", kWhite);
    return;
  }
  ReportLine("  \xFE Attempting to rob the Galactic Bank...", kLightGreen);

  AlienRecord alien;
  const std::uint16_t robber_number = FindRobber(alien);
  if (robber_number == kNoRobber) {
    ReportLine("    \xFE No evil aliens available to rob the bank...", kLightRed,
               "    \xFE No evil aliens available to rob the Bank...");
  }
  const bool bank_has_money = DecodeReal48(CountMoney()) > 0.0;
  if (!bank_has_money) {
    ReportLine("    \xFE No money in the Galactic Bank...", kLightRed, "    \xFE No Money in the Galactic Bank...");
  }
  const int dice = platform::RollDice();
  if (dice > Settings().OddsPercent || robber_number == kNoRobber || !bank_has_money) {
    ReportLine("  \xFE The Robbery was unsuccessful...", kGreen);
    ReportLine("\xFE VAULTRAX run is complete...", kWhite);
    return;
  }

  ReportLine("    \xFE The Robbery was successful...", kLightGreen);
  ReportRobber(alien);
  const Real48 stolen = RobPlayers();
  PayRobber(robber_number, alien, stolen);
  PublishNews(alien, stolen);
  ReportLine("    \xFE A total of " + AmountText(stolen) + " credits were stolen...", kLightGreen);
  ReportLine("\xFE VAULTRAX run is complete...", kWhite);
}

}  // namespace vaultrax
