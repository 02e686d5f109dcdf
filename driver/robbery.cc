#include "driver/robbery.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/calendar.h"
#include "driver/activity_log.h"
#include "driver/report.h"
#include "driver/run_settings.h"
#include "gamedata/game_config.h"
#include "gamedata/message_news_files.h"
#include "gamedata/player_alien_files.h"
#include "gamedata/robbery_share.h"
#include "recovery/failed_night.h"
#include "recovery/apply_named.h"
#include "options/options.h"
#include "platform/exit_codes.h"
#include "platform/process.h"
#include "platform/standard_streams.h"
#include "recovery/night_history.h"
#include "recovery/night_writer.h"
#include "recovery/recovery.h"
#include "platform/dice.h"
#include "platform/screen.h"
#include "text/real48.h"
#include "text/text_format.h"

namespace vaultrax {
namespace {

constexpr std::uint16_t kNoRobber = kLastRobber + 1;
constexpr std::int16_t kStolenMessageCode = -4;
constexpr std::int16_t kFollowUpMessageCode = 0;

using platform::kGreen;
using platform::kLightGreen;
using platform::kLightRed;
using platform::kWhite;
using namespace std::string_view_literals;

// The night's texts, as it writes them and as its journal knows them again.
constexpr std::string_view kStolenMessageLead = "~2";
constexpr std::string_view kStolenMessageEnd = "~c Credits were stolen from your account at the Galactic Bank.";
constexpr std::string_view kFollowUpMessage = "~cSorry, but we are not a member of the FDIC.";
constexpr std::string_view kTotalNewsEnd = "~c Credits were stolen.";
constexpr std::string_view kPoliceNews = "~cThe Federation Police would appreciate any assistance in bringing";

// The log's lines after its room is reserved, but the victims'.
constexpr std::string_view kSuccessLine = "    \xFE The Robbery was successful...";
constexpr std::string_view kTotalLineLead = "    \xFE A total of ";
constexpr std::string_view kTotalLineEnd = " credits were stolen...";
constexpr std::string_view kCompleteLine = "\xFE VAULTRAX run is complete...";

std::string RobbedByNews(const std::string& name) {
  return "~cThe Galactic Bank at the Stardock was robbed by ~B" + name + "~c at ~2";
}
std::string TotalNews() {
  return "~con ~2" + TrimLeft(TrimRight(ShortGameDate(GameDay(GameConfig())))) + "~c.  A total of ~2";
}
std::string JusticeNews(const std::string& name) {
  return "~B" + name + "~c to justice.  Your reward will be any credits you recover!";
}

std::string AmountText(const Real48& amount) {
  AmountBuffer buffer;
  return std::string(WholeAmountText(amount, buffer));
}

// The lines of a night put right by its own run, after its failure.
bool TellPutRightNight(const std::vector<std::string>& lines) {
  platform::SetTextColor(platform::kYellow);
  for (const std::string& line : lines) platform::WriteLineUnchecked(line);
  bool logged = true;
  if (Settings().LogEnabled) {
    for (const std::string& line : lines) logged = TryWriteLogLine(line) && logged;
  }
  return logged;
}

std::uint16_t FindRobber(AlienRecord& alien) {
  for (std::uint16_t n = kFirstRobber; n <= kLastRobber; ++n) {
    ReadAlien(n, alien);
    if (Alignment(alien) < 0) return n;
  }
  return kNoRobber;
}

// The longest line 8 and its line end: a Real48 amount has at most 39
// digits and their commas.
constexpr std::uint64_t kVictimLogLine = 6 + 2 + 7 + 52 + 14 + 3 + 2;
// Lines 6, 7, 9, 11 and the closing empty line, names aside.
constexpr std::uint64_t kNightLogLines = 40 + 40 + 80 + 35 + 2;

// The money in the bank: every eligible balance, before anything is written.
// The victims and their balances go into the night's journal.
double CountMoney(JournalVictims& victims, std::uint64_t& log_bytes) {
  const std::uint16_t count = PlayerRecordCount(GameConfig());
  double total = 0.0;  // a Real48's value, rounded so at each balance
  // Many records a read: the count looks at each once, and only its copy.
  constexpr std::uint32_t kPlayersARead = 64;
  std::vector<PlayerRecord> block(std::min<std::uint32_t>(count, kPlayersARead));
  bool whole_block = false;
  for (std::uint32_t n = 1; n <= count; ++n) {
    const std::uint32_t in_block = (n - 1) % kPlayersARead;
    if (in_block == 0) {
      whole_block = ReadPlayers(static_cast<std::uint16_t>(n),
                                std::span(block).first(std::min<std::uint32_t>(count - n + 1, kPlayersARead)));
    }
    // Where the file ends among them, each is read as it comes.
    if (!whole_block) ReadPlayer(static_cast<std::uint16_t>(n), block[in_block]);
    const PlayerRecord& player = block[in_block];
    if (!IsEligible(player)) continue;
    total = RoundedToReal48(total + BankBalance(player));
    victims.Append(static_cast<std::uint16_t>(n), RecordIdentity(CountedText(player.bytes, kPlayerName)),
                   std::span(player.bytes).subspan<kBankBalanceOffset, kVictimOldBalanceSize>());
    log_bytes += kVictimLogLine + player.bytes[kPlayerName.offset];
  }
  return total;
}

// The journal's picture of the night: what it changes and how its own
// records read, the stamps aside.
NightJournal PlanNight(std::uint16_t robber_number, const AlienRecord& alien, JournalVictims victims) {
  NightJournal journal;
  journal.robber = robber_number;
  journal.robber_identity = RecordIdentity(CountedText(alien.bytes, kAlienName));
  journal.take_percent = Settings().TakePercent;
  journal.old_credits = Credits(alien);
  journal.victims = std::move(victims);
  journal.message_texts = {TextPattern{false, std::string(kStolenMessageLead), std::string(kStolenMessageEnd)},
                           TextPattern{true, std::string(kFollowUpMessage), ""}};
  journal.message_codes = {kStolenMessageCode, kFollowUpMessageCode};
  journal.message_date = ShortGameDate(GameDay(GameConfig()));
  const std::string name = TrimRight(AlienName(alien));
  journal.news_texts = {TextPattern{false, RobbedByNews(name), ""},
                        TextPattern{false, TotalNews(), std::string(kTotalNewsEnd)},
                        TextPattern{true, std::string(kPoliceNews), ""}, TextPattern{true, JusticeNews(name), ""}};
  journal.news_date = NewsDateText();
  return journal;
}

// What a message has in common all night.
MessageRecord MessageTemplate(std::string_view text, std::int16_t code, std::string_view date) {
  MessageRecord message;
  SetMessageText(message, text);
  SetMessageCode(message, code);
  SetMessageDate(message, date);
  return message;
}

// A victim's two messages, made from what they have in common all night:
// only the fields that change are written again, in place, so that the
// bytes past a text stay zero as in a record made anew.
class VictimMessages {
 public:
  explicit VictimMessages(std::string_view date)
      : templates_{MessageTemplate(kStolenMessageLead, kStolenMessageCode, date),
                   MessageTemplate(kFollowUpMessage, kFollowUpMessageCode, date)},
        records_(templates_) {}

  // "~2", the amount and the rest: the lead stays from the template, and
  // what the last victim's text held past this one's end goes back to zero.
  void SetStolenAmount(std::string_view amount) {
    std::array<std::uint8_t, kMessageRecordSize>& bytes = records_[0].bytes;
    constexpr std::size_t kTextAt = kMessageText.offset + 1;
    constexpr std::size_t kTextEnd = kTextAt + kMessageText.capacity;
    const std::size_t old_end = kTextAt + bytes[kMessageText.offset];
    std::size_t end = kTextAt + kStolenMessageLead.size();
    for (const std::string_view piece : {amount, kStolenMessageEnd}) {
      const std::size_t n = std::min(piece.size(), kTextEnd - end);
      std::memcpy(bytes.data() + end, piece.data(), n);
      end += n;
    }
    bytes[kMessageText.offset] = static_cast<std::uint8_t>(end - kTextAt);
    if (old_end > end) std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(end),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(old_end), std::uint8_t{0});
  }

  // Both in one write.
  void Send(NightWriter& writer, std::uint16_t player_number, std::size_t victim) {
    for (std::size_t i = 0; i < records_.size(); ++i) {
      SetToPlayer(records_[i], player_number);
      // Each record reads the clock, as a message built alone would.
      const TimeStamp stamp = StampTimeNow();
      if (stamp.clock_second != stamped_[i]) {
        ResetField(i, kMessageTime);
        SetMessageTime(records_[i], stamp.text);
        stamped_[i] = stamp.clock_second;
      }
    }
    writer.SendMessages(victim, records_);
  }

 private:
  void ResetField(std::size_t i, TextField field) {
    std::copy_n(templates_[i].bytes.begin() + static_cast<std::ptrdiff_t>(field.offset), field.end() - field.offset,
                records_[i].bytes.begin() + static_cast<std::ptrdiff_t>(field.offset));
  }

  const std::array<MessageRecord, 2> templates_;
  std::array<MessageRecord, 2> records_;
  std::array<std::optional<std::int64_t>, 2> stamped_;  // the second of the time each record holds; none at first
};

// A line built of pieces in place, cut to the text capacity as the
// console's and the log's lines are.
class LineBuilder {
 public:
  LineBuilder& Clear() {
    size_ = 0;
    return *this;
  }
  LineBuilder& Append(std::string_view piece) {
    const std::size_t n = std::min(piece.size(), bytes_.size() - size_);
    std::memcpy(bytes_.data() + size_, piece.data(), n);
    size_ += n;
    return *this;
  }
  std::string_view View() const { return {bytes_.data(), size_}; }

 private:
  std::array<char, kTextCapacity> bytes_;
  std::size_t size_ = 0;
};

// Line 8: a victim's share.
std::string_view VictimLine(LineBuilder& line, std::string_view amount, const PlayerRecord& player) {
  line.Clear().Append("      \xFE Taking "sv).Append(amount).Append(" credits from "sv);
  return line.Append(TrimmedRight(PlayerNameBytes(player))).Append("..."sv).View();
}

// Takes the share from every eligible player; returns the sum taken. A
// player who became eligible after the count is not in the journal and
// is left alone.
Real48 RobPlayers(NightWriter& writer, const JournalVictims& victims) {
  const std::uint16_t count = PlayerRecordCount(GameConfig());
  const double share = ShareOf(Settings().TakePercent);
  VictimMessages messages(ShortGameDate(GameDay(GameConfig())));
  double total = 0.0;  // a Real48's value: its bytes are made once, at the end
  PlayerRecord player;
  LineBuilder line;
  AmountBuffer amount_buffer;
  std::size_t planned = 0;
  for (std::uint32_t n = 1; n <= count; ++n) {
    const auto number = static_cast<std::uint16_t>(n);
    ReadPlayer(number, player);
    while (planned < victims.size() && victims.Number(planned) < number) ++planned;
    if (planned == victims.size() || victims.Number(planned) != number) continue;
    const std::size_t victim = planned;
    if (!IsEligible(player)) {
      writer.SkipVictim(victim);
      continue;
    }
    const auto [taken, balance] = TakeShareValues(BankBalance(player), share);
    writer.TakeShare(victim, number, player, balance);
    const std::string_view amount = WholeAmountText(taken, amount_buffer);
    ReportLine(VictimLine(line, amount, player), kKeepColour);
    messages.SetStolenAmount(amount);
    messages.Send(writer, number, victim);
    total = AddTakenValue(total, taken);
    writer.VictimDone(victim);
  }
  return ToReal48(total);
}

// The four lines of news, made before the commit point that keeps them.
CommitRecord NightNews(const AlienRecord& alien, const Real48& stolen) {
  const std::string name = TrimRight(AlienName(alien));
  CommitRecord commit;
  commit.total_stolen = stolen;
  commit.news = {RobbedByNews(name) + TrimLeft(StampTime()),
                 TotalNews() + AmountText(stolen) + std::string(kTotalNewsEnd), std::string(kPoliceNews),
                 JusticeNews(name)};
  return commit;
}

constexpr std::string_view kCleansOut = " cleans out the accounts...";

std::string RobberLead(const AlienRecord& alien) { return "    \xFE " + AlienName(alien); }

// Line 7: the name in light red, the rest in green, one line in the log.
void ReportRobber(const AlienRecord& alien) { ReportLine(RobberLead(alien), kLightRed, kCleansOut, kGreen); }

std::string TotalLine(const Real48& stolen) {
  return std::string(kTotalLineLead).append(AmountText(stolen)).append(kTotalLineEnd);
}

// The bytes of the log's lines after its room is reserved, as the counted
// balances make them: worked out only where room for the longest lines
// would pass the file-size limit. A victim's balance the game changes after
// the count can make a line longer; its write then fails as on a full disk.
std::uint64_t ExactNightLogBytes(const JournalVictims& victims, const AlienRecord& alien) {
  constexpr std::uint64_t kLineEnd = 2;
  const double share = ShareOf(Settings().TakePercent);
  LineBuilder line;
  AmountBuffer amount;
  PlayerRecord player;
  Real48 total;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < victims.size(); ++i) {
    ReadPlayer(victims.Number(i), player);
    const Real48 taken = TakeShare(ReadDouble(victims.CountedBalance(i), 0), share).taken;
    total = AddTaken(total, taken);
    bytes += VictimLine(line, WholeAmountText(taken, amount), player).size() + kLineEnd;
  }
  bytes += kSuccessLine.size() + RobberLead(alien).size() + kCleansOut.size();
  bytes += std::min(TotalLine(total).size(), kTextCapacity) + kCompleteLine.size();
  // Four lines and the closing empty one.
  return bytes + 5 * kLineEnd;
}

// A second robbery of the game on one local day is said, and refused when
// the run asks for once a day, before anything of the night is written.
void CheckSecondRobbery() {
  const std::optional<std::string> first = FirstRobberyToday();
  if (!first) return;
  if (OnceADayAsked()) {
    ReportLine("  \xFE The Galactic Bank was robbed already today...", kLightRed);
    platform::Diagnose(platform::Severity::kError, "the game was robbed already today, at " + *first +
                                                       ": --once-a-day refuses a second robbery; nothing was changed.");
    platform::StopProcess(kExitSecondRobbery);
  }
  platform::Diagnose(platform::Severity::kWarning,
                     "the game was robbed already today, at " + *first + "; it is robbed a second time.");
}

}  // namespace

bool IsEligible(const PlayerRecord& player) {
  return !PlayerNameBytes(player).empty() && ActiveFlag(player) != 0 && BankBalance(player) > 0.0;
}

namespace {

void LogAndForgetInterruptedNight() {
  // Shown on the console at start-up, before the log was open.
  if (Settings().LogEnabled) {
    for (const std::string& line : InterruptedNightReport()) WriteLogLine(line);
  }
  ForgetInterruptedNight();
}

}  // namespace

void RunApplyNamed() {
  const bool undone_now = !InterruptedNightReport().empty();
  LogAndForgetInterruptedNight();
  // Figures named by this very run are read by the operator first.
  if (undone_now) {
    ReportLine("\xFE Nothing was applied: read the lines above, then run vaultrax --apply-named again...", kWhite);
    return;
  }
  for (const std::string& line : ApplyNamedFigures()) ReportLine(line, kWhite);
}

void RunRobbery() {
  LogAndForgetInterruptedNight();
  BeginNightLine(ShortGameDate(GameDay(GameConfig())));
  ReportLine("\xFE Checking Day...", kWhite);
  if (!Settings().RobberyDay) {
    ReportLine("\xFE No Robberies will take place today...", kWhite);
    RecordNightLine({});
    return;
  }
  ReportLine("  \xFE Attempting to rob the Galactic Bank...", kLightGreen);

  AlienRecord alien;
  const std::uint16_t robber_number = FindRobber(alien);
  if (robber_number == kNoRobber) {
    ReportLine("    \xFE No evil aliens available to rob the bank...", kLightRed,
               "    \xFE No evil aliens available to rob the Bank...");
  }
  JournalVictims victims;
  victims.Reserve(PlayerRecordCount(GameConfig()));
  std::uint64_t log_bytes = kNightLogLines + 2 * kAlienName.capacity;
  const bool bank_has_money = CountMoney(victims, log_bytes) > 0.0;
  if (!bank_has_money) {
    ReportLine("    \xFE No money in the Galactic Bank...", kLightRed, "    \xFE No Money in the Galactic Bank...");
  }
  const int dice = platform::RollDice();
  if (dice > Settings().OddsPercent || robber_number == kNoRobber || !bank_has_money) {
    ReportLine("  \xFE The Robbery was unsuccessful...", kGreen);
    ReportLine(kCompleteLine, kWhite);
    RecordNightLine({});
    return;
  }
  CheckSecondRobbery();

  // Everything that can be known to fail fails here, before the first write.
  if (Settings().LogEnabled) ReserveLogSpace(log_bytes, [&] { return ExactNightLogBytes(victims, alien); });
  NightJournal night = PlanNight(robber_number, alien, std::move(victims));
  TellPutRightNightBy(TellPutRightNight);
  NightWriter writer(night);
  NoteNightRobbery(night, TrimRight(AlienName(alien)));
  ReportLine(kSuccessLine, kLightGreen);
  ReportRobber(alien);
  const Real48 stolen = RobPlayers(writer, night.victims);
  writer.PayRobber(robber_number, alien, CreditsWithLoot(Credits(alien), stolen));
  const CommitRecord commit = NightNews(alien, stolen);
  writer.Commit(commit);
  // Before the journal goes: until this line is durable, the committed
  // journal is what proves the night, and the next run finishes it.
  RecordNightLine(AmountText(stolen));
  writer.Finish();
  ReportLine(TotalLine(stolen), kLightGreen);
  ReportLine(kCompleteLine, kWhite);
}

}  // namespace vaultrax
