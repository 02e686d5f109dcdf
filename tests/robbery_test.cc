// Robbery nights on the real binary: report lines, the log, and every byte
// of the game's files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "tests/harness.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {
namespace {

// 25 December 2026 is a Friday and the day before it a Thursday. Both stop the clock at 14:05:09,
// which the reports write as 2:05:09 pm, so one expected time serves every test here.
constexpr const char* kFriday = "2026-12-25 14:05:09";
constexpr const char* kThursday = "2026-12-24 14:05:09";
constexpr std::size_t kPlayerSize = 1426;
constexpr std::size_t kAlienSize = 76;
constexpr std::size_t kMessageSize = kMessageRecordSize;
constexpr std::size_t kNewsSize = kNewsRecordSize;
// The balance is a double at an odd offset in a record of even size, so it is never aligned and
// has to be copied out with memcpy.
constexpr std::size_t kBalanceOffset = 1363;
// On the console the bullet is this character in UTF-8; the activity log holds the single byte
// 0xFE in its place.
constexpr const char* kBullet = "\u25a0";

const std::string& kBanner = BannerText();

// The report lines as the console shows them: "*" stands for the bullet.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (std::string line : lines) {
    // Only the first star of a line is replaced, and a line without one goes through as it is.
    const auto star = line.find('*');
    if (star != std::string::npos) line.replace(star, 1, kBullet);
    out += line + "\n";
  }
  return out;
}

// Records are counted from the start of the file, so n = 0 is the first slot. Players and aliens
// are numbered from 1 in the tests, which leaves slot 0 to something else, while messages and news
// use slot 0 for their first entry.
std::string Slice(const std::string& file, std::size_t record_size, std::size_t n) {
  return file.substr(n * record_size, record_size);
}

// There is no bounds check: the file must hold record n completely, so compare sizes before
// calling this on output of a run.
double BalanceOf(const std::string& players, std::size_t n) {
  double balance;
  std::memcpy(&balance, players.data() + n * kPlayerSize + kBalanceOffset, sizeof balance);
  return balance;
}

// Decoded by the format's definition, independently of the program.
double DecodeCredits(const std::string& alien) {
  // The credits are the last six bytes of an alien record, 70 to 75. The cast keeps bytes above
  // 0x7F from turning negative where char is signed.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(alien[70 + i]); };
  // A zero exponent byte means the number 0, whatever the other five bytes hold.
  if (byte(0) == 0) return 0.0;
  double fraction = 0.0;
  // Byte 1 is the lowest, with weight 2^-39, and byte 5 the highest, with weight 2^-7. The top bit
  // of byte 5 is the sign, so it is masked out of the fraction.
  for (int i = 1; i <= 5; ++i) fraction += (i == 5 ? (byte(5) & 0x7F) : byte(i)) * std::ldexp(1.0, 8 * (i - 1) - 39);
  // Example: 95 00 00 00 24 74 has exponent 0x95 - 129 = 20 and fraction 0x74/128 + 0x24/32768 =
  // 0.90625 + 0.00109863, and 2^20 times 1.90734863 is 2,000,000.
  const double value = std::ldexp(1.0 + fraction, byte(0) - 129);
  return (byte(5) & 0x80) ? -value : value;
}

// Time and date are fixed because each run that writes messages uses the frozen clock and game day
// 900. Messages take a lower-case pm and dashes in the date.
std::string ExpectedMessage(std::uint16_t to, std::int16_t code, const std::string& text) {
  return MessageRecord(to, code, text, " 2:05:09 pm", "06-19-02");
}

// The stamp of a news record differs from that of a message: upper-case PM, and slashes in the
// date.
std::string ExpectedNews(const std::string& text) { return NewsRecord(text, " 2:05:09 PM", "06/19/02"); }

struct GameFiles {
  std::string config, players, aliens, messages, news;
  // Comparing two snapshots checks all five files at once, which is how the tests state that a run
  // changed nothing. The activity log is not part of it.
  bool operator==(const GameFiles&) const = default;
};

// A test builds a game with MakeGame, starts the binary with Run and compares Files() with
// before_. All of it happens in one scratch directory, so a file that a run leaves behind is still
// there for the next run of the same test.
class RobberyTest : public ::testing::Test {
 protected:
  // May be called again within a test to start over with another game. It returns void because the
  // fatal assertions of gtest need that.
  void MakeGame(const tools::GameSpec& game) {
    std::string error;
    ASSERT_TRUE(tools::WriteGame(dir_.path(), game, error)) << error;
    // The snapshot has to follow the write, and is taken anew on each call. Files that a test
    // edits by hand afterwards are not reflected in it.
    before_ = Files();
  }
  // Without a time the run takes place on the Friday. The wrapper is how the tests pass in the
  // result of InjectFault, to make a chosen system call fail.
  RunResult Run(const std::vector<std::string>& arguments, const char* time = kFriday,
                std::vector<std::string> wrapper = {}) {
    RunOptions options;
    options.cwd = dir_.path();
    options.fake_time = time;
    options.wrapper = std::move(wrapper);
    return RunVaultrax(arguments, options);
  }
  GameFiles Files() {
    // The order must match the members of GameFiles, since they are filled by position and all
    // have the same type.
    return {ReadFile(dir_ / "TWCFIG.DAT"), ReadFile(dir_ / "TWUSER.DAT"), ReadFile(dir_ / "ALIENS.DAT"),
            ReadFile(dir_ / "TWSMF.DAT"), ReadFile(dir_ / "TWOPENG.DAT")};
  }

  ScratchDir dir_;
  GameFiles before_;
};

// The demo game already holds its game day, so only the robbery writes;
// its initial game day is another, which no date may show.
tools::GameSpec Demo() {
  tools::GameSpec game = tools::DemoGame();
  // Counted from 1 January 2000 as day 0, day 900 is 19 June 2002: 366 + 365 = 731 days reach
  // 2002, and 169 more reach 19 June. That is the 06-19-02 in the expected texts.
  game.game_day = 900;
  game.initial_game_day = 17;
  return game;
}

// The dice of a run at this frozen time.
int FirstRoll(const char* time) { return DiceRollsAt(time, 1).at(0); }

TEST_F(RobberyTest, DemoNightChangesExactlyWhatTheRobberyOwns) {
  MakeGame(Demo());
  // Naming all seven days and odds of 100 leaves nothing to the weekday or the dice.
  const RunResult result = Run({"/DAY:1234567", "/ODDS:100", "/LOG"});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  // Amounts are rounded to whole credits only for display. Without /TAKE a quarter is taken: Mira
  // Quell loses 12,062.6875, shown as 12,063, and keeps three times that, 36,188.0625. The total
  // is rounded from the exact sum 668,562.5625, not added up from the rounded lines.
  EXPECT_EQ(result.out, kBanner + Lines({
                                      "* Checking Day...",
                                      "  * Attempting to rob the Galactic Bank...",
                                      "    * The Robbery was successful...",
                                      "    * Vashtar Null    cleans out the accounts...",
                                      "      * Taking 31,250 credits from Captain Orla Vance...",
                                      "      * Taking 12,063 credits from Mira Quell...",
                                      "      * Taking 625,000 credits from Juno Sparrowhawk...",
                                      "      * Taking 250 credits from Ysolde Marr...",
                                      "    * A total of 668,563 credits were stolen...",
                                      "* VAULTRAX run is complete...",
                                  }));

  // The log has no banner. It opens with a time and date heading and an empty line, closes with
  // another empty line, and ends its lines with CR LF.
  EXPECT_EQ(ReadFile(dir_ / "VLTRAX.LOG"),
            " 2:05:09 pm - 06-19-02\r\n\r\n"
            "\xFE Checking Day...\r\n"
            "  \xFE Attempting to rob the Galactic Bank...\r\n"
            "    \xFE The Robbery was successful...\r\n"
            "    \xFE Vashtar Null    cleans out the accounts...\r\n"
            "      \xFE Taking 31,250 credits from Captain Orla Vance...\r\n"
            "      \xFE Taking 12,063 credits from Mira Quell...\r\n"
            "      \xFE Taking 625,000 credits from Juno Sparrowhawk...\r\n"
            "      \xFE Taking 250 credits from Ysolde Marr...\r\n"
            "    \xFE A total of 668,563 credits were stolen...\r\n"
            "\xFE VAULTRAX run is complete...\r\n"
            "\r\n");

  const GameFiles after = Files();
  EXPECT_EQ(after.config, before_.config);
  // Each victim's balance, and nothing else in the player file.
  ASSERT_EQ(after.players.size(), before_.players.size());
  // Records 3, 4 and 6 belong to nobody who is robbed: they get no report line and no message,
  // although 3 and 4 hold money.
  const std::pair<std::size_t, double> balances[] = {
      {1, 93750.0}, {2, 36188.0625}, {3, 90000.0}, {4, 5000.0}, {5, 1875000.0}, {6, 0.0}, {7, 749.625}};
  std::string players = before_.players;
  for (auto [n, balance] : balances) {
    EXPECT_EQ(BalanceOf(after.players, n), balance) << n;
    // Writing the expected balances into the old file gives the complete expected file, so the
    // comparison after the loop catches a change to any other byte.
    std::memcpy(players.data() + n * kPlayerSize + kBalanceOffset, &balance, sizeof balance);
  }
  EXPECT_EQ(after.players, players);
  // The robber's credits, and nothing else in the alien file.
  EXPECT_EQ(DecodeCredits(Slice(after.aliens, kAlienSize, 2)), 1200000.0 + 668562.5625);
  // Record 2 starts at 152 and its credits at 222, and record 3 starts at 228. These two
  // comparisons leave out just the six credit bytes, which were decoded above and must hold the
  // unrounded sum.
  EXPECT_EQ(after.aliens.substr(0, 2 * kAlienSize + 70), before_.aliens.substr(0, 2 * kAlienSize + 70));
  EXPECT_EQ(after.aliens.substr(3 * kAlienSize), before_.aliens.substr(3 * kAlienSize));

  const std::string sorry = "~cSorry, but we are not a member of the FDIC.";
  const std::string stolen = " Credits were stolen from your account at the Galactic Bank.";
  // Each victim gets two messages in a row, the amount with code -4 and then the apology with code
  // 0. The 2 after a tilde belongs to the markup: "~231,250" is "~2" followed by 31,250.
  EXPECT_EQ(after.messages, ExpectedMessage(1, -4, "~231,250~c" + stolen) + ExpectedMessage(1, 0, sorry) +
                                ExpectedMessage(2, -4, "~212,063~c" + stolen) + ExpectedMessage(2, 0, sorry) +
                                ExpectedMessage(5, -4, "~2625,000~c" + stolen) + ExpectedMessage(5, 0, sorry) +
                                ExpectedMessage(7, -4, "~2250~c" + stolen) + ExpectedMessage(7, 0, sorry));
  // Here too "~22:05:09 pm" is "~2" and the time, without the leading blank it has in the log
  // heading. The text keeps the lower-case pm and the dashes, unlike the stamp of the record
  // itself.
  EXPECT_EQ(after.news,
            ExpectedNews("~cThe Galactic Bank at the Stardock was robbed by ~BVashtar Null~c at ~22:05:09 pm") +
                ExpectedNews("~con ~206-19-02~c.  A total of ~2668,563~c Credits were stolen.") +
                ExpectedNews("~cThe Federation Police would appreciate any assistance in bringing") +
                ExpectedNews("~BVashtar Null~c to justice.  Your reward will be any credits you recover!"));
}

// Runs that change no file: which report lines they give.
TEST_F(RobberyTest, NightsWithoutARobbery) {
  tools::GameSpec no_evil = Demo();
  no_evil.aliens.clear();
  // A neutral alignment of 0 is no evil one.
  for (int n = 1; n <= 32; ++n) {
    // Odd records get alignment 0 and even ones 5, so both kinds of alien that may not rob are met
    // during the search.
    no_evil.aliens.push_back({"Trader", static_cast<std::int16_t>(n % 2 == 1 ? 0 : 5), 0.0});
  }
  no_evil.aliens.push_back({"Late Villain", -1, 0.0});  // record 33 does not count
  tools::GameSpec no_money = Demo();
  // Neither a negative balance nor a NaN counts as money in the bank.
  for (auto& player : no_money.players) player.balance = player.name == "Mira Quell" ? std::nan("") : -5.0;
  // Built from the two games above, so it has to come after their aliens and players are complete.
  tools::GameSpec neither = no_evil;
  neither.players = no_money.players;
  tools::GameSpec no_players = Demo();
  // Only the record count is set to 0. The player list stays, so the case is about the count.
  no_players.player_record_count = 0;

  const std::string checking = "* Checking Day...";
  const std::string attempting = "  * Attempting to rob the Galactic Bank...";
  const std::string none_today = "* No Robberies will take place today...";
  const std::string no_aliens = "    * No evil aliens available to rob the bank...";
  const std::string no_cash = "    * No money in the Galactic Bank...";
  const std::string failed = "  * The Robbery was unsuccessful...";
  const std::string complete = "* VAULTRAX run is complete...";
  // A random day is the first roll of a run at 50 or less; the Thursday
  // that gives each kind of roll.
  std::string drawn, not_drawn;
  // The frozen time decides the dice, so trying the seconds of one minute finds a time for each
  // outcome. It has to be a Thursday: on a Friday a robbery would take place without any /DAY, and
  // a drawn day would prove nothing.
  for (int second = 0; second < 60 && (drawn.empty() || not_drawn.empty()); ++second) {
    const std::string time = "2026-12-24 14:05:" + std::string(second < 10 ? "0" : "") + std::to_string(second);
    (FirstRoll(time.c_str()) <= 50 ? drawn : not_drawn) = time;
  }
  ASSERT_FALSE(drawn.empty() || not_drawn.empty());
  // Odds one below the roll must fail; NightsWithARobbery has the other side of the boundary,
  // where odds equal to the roll succeed.
  const std::string below_roll = "/ODDS:" + std::to_string(FirstRoll(kFriday) - 1);

  struct Case {
    const char* name;
    tools::GameSpec game;
    std::vector<std::string> arguments;
    std::string time;
    std::string lines;
  };
  // Cases that expect no robbery day mostly use odds of 100, so that only the day can stop the
  // robbery. Cases that expect an attempt use odds of 0, so that it fails and leaves the files
  // alone. A night without an attempt ends without the completion line, and the last case shows
  // that money is looked for even when no robber was found.
  const Case cases[] = {
      {"thursday", Demo(), {"/ODDS:100"}, kThursday, Lines({checking, none_today})},
      {"friday not named", Demo(), {"/DAY:17", "/ODDS:100"}, kFriday, Lines({checking, none_today})},
      {"empty day", Demo(), {"/DAY", "/ODDS:100"}, kFriday, Lines({checking, none_today})},
      {"digits outside 1-7", Demo(), {"/DAY:089"}, kFriday, Lines({checking, none_today})},
      {"thursday named", Demo(), {"/DAY:x5x", "/ODDS:0"}, kThursday, Lines({checking, attempting, failed, complete})},
      {"odds 0", Demo(), {"/ODDS:0"}, kFriday, Lines({checking, attempting, failed, complete})},
      {"odds one below the roll", Demo(), {below_roll}, kFriday, Lines({checking, attempting, failed, complete})},
      {"random day drawn", Demo(), {"/DAY:r", "/ODDS:0"}, drawn, Lines({checking, attempting, failed, complete})},
      {"random day not drawn", Demo(), {"/DAY:R", "/ODDS:100"}, not_drawn, Lines({checking, none_today})},
      {"no evil alien", no_evil, {"/ODDS:100"}, kFriday, Lines({checking, attempting, no_aliens, failed, complete})},
      {"no money", no_money, {"/ODDS:100"}, kFriday, Lines({checking, attempting, no_cash, failed, complete})},
      {"no players", no_players, {"/ODDS:100"}, kFriday, Lines({checking, attempting, no_cash, failed, complete})},
      {"neither", neither, {"/ODDS:100"}, kFriday,
       Lines({checking, attempting, no_aliens, no_cash, failed, complete})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory of its own for each case, so that no log or record file from an earlier case can
    // affect the result.
    ScratchDir dir;
    std::string error;
    ASSERT_TRUE(tools::WriteGame(dir.path(), c.game, error));
    const std::string players = ReadFile(dir / "TWUSER.DAT");
    const std::string aliens = ReadFile(dir / "ALIENS.DAT");
    RunOptions options;
    options.cwd = dir.path();
    options.fake_time = c.time;
    std::vector<std::string> arguments = c.arguments;
    // Logging is switched on to show that it does not alter the console output.
    arguments.push_back("/LOG");
    const RunResult result = RunVaultrax(arguments, options);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, kBanner + c.lines);
    EXPECT_EQ(ReadFile(dir / "TWUSER.DAT"), players);
    EXPECT_EQ(ReadFile(dir / "ALIENS.DAT"), aliens);
    EXPECT_EQ(ReadFile(dir / "TWSMF.DAT"), "");
    EXPECT_EQ(ReadFile(dir / "TWOPENG.DAT"), "");
  }
}

// Who robs, and at which odds: the robber's line names it and only its
// credits change.
TEST_F(RobberyTest, NightsWithARobbery) {
  tools::GameSpec last_candidate = Demo();
  // With 31 harmless aliens first, the villain is record 32, the last one that may rob. The test
  // above has the villain in record 33, where it must be ignored.
  last_candidate.aliens.assign(31, {"Trader", 5, 0.0});
  last_candidate.aliens.push_back({"Villain", -1, 0.0});
  tools::GameSpec neutral_first = Demo();
  neutral_first.aliens = {{"Neutral", 0, 0.0}, {"Villain", -1, 0.0}};
  tools::GameSpec minus_one_first = Demo();
  // The first evil alien in the file robs, not the most evil one: -1 in record 1 goes before -450
  // in record 2.
  minus_one_first.aliens = {{"Villain", -1, 0.0}, {"Vashtar Null", -450, 0.0}};
  const std::string at_roll = "/ODDS:" + std::to_string(FirstRoll(kFriday));
  struct Case {
    const char* name;
    tools::GameSpec game;
    std::string odds;
    std::size_t robber;
    // The name as the report prints it, including blanks at its end. Vashtar Null shows three of
    // them here, while the news drops them.
    std::string robber_line;
  };
  const Case cases[] = {
      {"evil alien 32", last_candidate, "/ODDS:100", 32, "Villain"},
      {"alignment 0 first", neutral_first, "/ODDS:100", 2, "Villain"},
      {"alignment -1 first", minus_one_first, "/ODDS:100", 1, "Villain"},
      {"odds at the roll", Demo(), at_roll, 2, "Vashtar Null   "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeGame(c.game);
    const RunResult result = Run({c.odds});
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find(Lines({"    * The Robbery was successful...",
                                     "    * " + c.robber_line + " cleans out the accounts..."})),
              std::string::npos)
        << result.out;
    const std::string aliens = Files().aliens;
    // A fatal check, because substr throws when its start lies beyond the end of the string.
    ASSERT_EQ(aliens.size(), before_.aliens.size());
    // For robber 32 this is 32 * 76 + 70 = 2502. The six bytes from there must differ, and
    // everything before and after them must be the same.
    const std::size_t credits = c.robber * kAlienSize + 70;
    EXPECT_EQ(aliens.substr(0, credits), before_.aliens.substr(0, credits));
    EXPECT_NE(aliens.substr(credits, 6), before_.aliens.substr(credits, 6));
    EXPECT_EQ(aliens.substr(credits + 6), before_.aliens.substr(credits + 6));
  }
}

TEST_F(RobberyTest, LogVariantsOfTheFailureLines) {
  tools::GameSpec game = Demo();
  // Alignment 1 is not evil, so the search has to go on to record 2.
  game.aliens = {{"Gentle", 1, 0.0}};
  game.player_record_count = 0;
  MakeGame(game);
  // ALIENS.DAT ends at record 1: the search for a robber reads past it.
  RunResult result = Run({"/ODDS:100", "/LOG"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, kBanner + Lines({"* Checking Day...", "  * Attempting to rob the Galactic Bank..."}) +
                            "**ERROR** Disk read error - \n  READING Record #2, ALIENS.DAT.\n");
  // The error comes up while the robber is still being looked for, before any record file is
  // written.
  EXPECT_EQ(Files(), before_);

  // With 32 records the search ends normally and the failure lines can be reached.
  game.aliens.assign(32, {"Gentle", 1, 0.0});
  MakeGame(game);
  // The log is appended to, so the one from the failed run must go before the whole file can be
  // compared.
  std::filesystem::remove(dir_ / "VLTRAX.LOG");
  result = Run({"/ODDS:100", "/LOG"});
  EXPECT_EQ(result.exit_code, 0);
  // The log has its own spelling of two lines: "rob the Bank" and "No Money", where the console
  // writes "rob the bank" and "No money".
  EXPECT_EQ(ReadFile(dir_ / "VLTRAX.LOG"),
            " 2:05:09 pm - 06-19-02\r\n\r\n\xFE Checking Day...\r\n  \xFE Attempting to rob the Galactic Bank...\r\n"
            "    \xFE No evil aliens available to rob the Bank...\r\n"
            "    \xFE No Money in the Galactic Bank...\r\n"
            "  \xFE The Robbery was unsuccessful...\r\n\xFE VAULTRAX run is complete...\r\n\r\n");
}

TEST_F(RobberyTest, ShareTaken) {
  struct Case {
    const char* take;
    double taken_from_1000;
    const char* amount_text;
  };
  // The share is cut to eight bits and then limited to 100. So -1 becomes 255 and takes
  // everything, while 300 becomes 300 - 256 = 44 and takes 440 of 1000. A dollar sign marks
  // hexadecimal: $32 is 50, which takes 500.
  const Case cases[] = {
      {"/TAKE:0", 0.0, "0"},       {"/TAKE:100", 1000.0, "1,000"}, {"/TAKE:-1", 1000.0, "1,000"},
      {"/TAKE:300", 440.0, "440"}, {"/TAKE:10", 100.0, "100"},     {"/TAKE:$32", 500.0, "500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.take);
    tools::GameSpec game = Demo();
    game.players = {{"Solo", 1, 1000.0}};
    // Starting at 7 credits shows that the loot is added to what the robber has and does not
    // replace it.
    game.aliens = {{"Robber", -1, 7.0}};
    MakeGame(game);
    // Messages and news are appended, so both files are removed to let the sizes below count this
    // run alone.
    std::filesystem::remove(dir_ / "TWSMF.DAT");
    std::filesystem::remove(dir_ / "TWOPENG.DAT");
    const RunResult result = Run({c.take, "/ODDS:356"});  // 356 is 100 in eight bits
    ASSERT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find(std::string("Taking ") + c.amount_text + " credits from Solo..."), std::string::npos)
        << result.out;
    const GameFiles after = Files();
    EXPECT_EQ(BalanceOf(after.players, 1), 1000.0 - c.taken_from_1000);
    EXPECT_EQ(DecodeCredits(Slice(after.aliens, kAlienSize, 1)), 7.0 + c.taken_from_1000);
    // Two messages and four news lines are written even when the share is 0 and nothing was taken.
    EXPECT_EQ(after.messages.size(), 2 * kMessageSize);
    EXPECT_EQ(after.news.size(), 4 * kNewsSize);
  }
}

TEST_F(RobberyTest, CreditsAreCappedAtTwoMillion) {
  struct Case {
    double credits;
    double balance;
    double after;
  };
  // The last case leaves exactly the cap: a sum equal to it is stored as it is.
  const Case cases[] = {
      {3000000.0, 4.0, 2000000.0}, {1999999.0, 4.0, 2000000.0}, {1000.0, 4.0, 1004.0}, {1999996.0, 4.0, 2000000.0}};
  // The cap applies to the new total, not to the loot: 1,999,999 + 4 is stored as 2,000,000. A
  // robber who already holds 3,000,000 is brought down to it as well.
  for (const Case& c : cases) {
    tools::GameSpec game = Demo();
    game.players = {{"Solo", 1, c.balance}};
    game.aliens = {{"Robber", -1, c.credits}};
    MakeGame(game);
    // Taking the whole share makes the loot equal to the balance of the only player.
    ASSERT_EQ(Run({"/ODDS:100", "/TAKE:100"}).exit_code, 0);
    EXPECT_EQ(DecodeCredits(Slice(Files().aliens, kAlienSize, 1)), c.after) << c.credits;
  }
  // Exactly 2,000,000 is the cap's own encoding.
  EXPECT_EQ(Slice(Files().aliens, kAlienSize, 1).substr(70), std::string("\x95\0\0\0\x24\x74", 6));
}

TEST_F(RobberyTest, LongNamesAreCutInTheReportLine) {
  tools::GameSpec game = Demo();
  game.players = {{std::string(255, 'N'), 1, 100.0}};
  MakeGame(game);
  const RunResult result = Run({"/ODDS:100", "/LOG"});
  ASSERT_EQ(result.exit_code, 0);
  // A name this long runs over the active flag at offset 42, which reads as
  // its 42nd character; the log shows that control byte as "?".
  std::string name(255, 'N');
  name[41] = '?';
  // The text before the name is 31 bytes long and the logged line is cut at 255, so 224 characters
  // of the name remain and the closing dots are lost.
  const std::string line = "      \xFE Taking 25 credits from " + name;
  EXPECT_NE(ReadFile(dir_ / "VLTRAX.LOG").find(line.substr(0, 255) + "\r\n"), std::string::npos) << result.out;
}

// The log looks at a line eight bytes at a time: a control byte inside a
// whole word and one among the last bytes are both shown as "?".
TEST_F(RobberyTest, ControlBytesOfANameAreLoggedAsQuestionMarks) {
  tools::GameSpec game = Demo();
  // The literal is split because a hex escape takes in all hex digits that follow, and the D would
  // become part of it. The name starts at byte 31 of the line, so 0x1A is byte 35, inside a whole
  // word, and 0x7F is byte 40, the first of the four left over at the end.
  game.players = {{"Ctrl\x1a" "Dels\x7f", 1, 100.0}};
  MakeGame(game);
  const RunResult result = Run({"/ODDS:100", "/LOG"});
  ASSERT_EQ(result.exit_code, 0);
  EXPECT_NE(ReadFile(dir_ / "VLTRAX.LOG").find("      \xFE Taking 25 credits from Ctrl?Dels?...\r\n"), std::string::npos)
      << ReadFile(dir_ / "VLTRAX.LOG");
}

TEST_F(RobberyTest, BalanceTooLargeForTheMoneyCountChangesNothing) {
  for (double balance : {std::numeric_limits<double>::infinity(), 1e300}) {
    tools::GameSpec game = Demo();
    // The impossible balance comes last, after players who can be robbed. That no file changes
    // shows that the amounts are worked out before the first write.
    game.players.push_back({"Croesus", 1, balance});
    MakeGame(game);
    const RunResult result = Run({"/ODDS:100", "/LOG"});
    EXPECT_EQ(result.exit_code, 205) << balance;
    EXPECT_NE(result.err.find("Floating point overflow"), std::string::npos);
    EXPECT_EQ(Files(), before_);
  }
}

// The run undoes what it wrote before its commit point, and after it
// finishes the night: either way it ends with the failing file's status.
TEST_F(RobberyTest, FullDiskInTheMiddleOfTheRobbery) {
  struct Case {
    const char* file;
    const char* call;  // appends go to the end of an O_APPEND file with write
    // The number of the matching call that fails. Balances are written in the order 1, 2, 5, 7, so
    // the third pwrite64 on the player file is the one for record 5.
    const char* when;
    int exit_code;
    const char* context;
    bool whole;  // the night finished, else undone
  };
  // The news is written after the commit point, so its failure leads to a finished night.
  // Balances, messages and the robber's credits come before it, and a failure there is undone.
  const Case cases[] = {
      {"TWUSER.DAT", "pwrite64", "3", 9, "WRITING Record #5, TWUSER.DAT", false},
      // A victim's two messages go in one write, and the four news lines in one.
      {"TWSMF.DAT", "write", "2", 4, "WRITING TWSMF.DAT", false},
      {"TWOPENG.DAT", "write", "1", 1, "WRITING Record #0, TWOPENG.DAT", true},
      {"ALIENS.DAT", "pwrite64", "1", 1, "WRITING Record #2, ALIENS.DAT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    MakeGame(Demo());
    std::filesystem::remove(dir_ / "TWSMF.DAT");
    std::filesystem::remove(dir_ / "TWOPENG.DAT");
    // Both files start out empty, so the sizes checked below count only what this night left
    // behind.
    WriteFile(dir_ / "TWSMF.DAT", "");
    WriteFile(dir_ / "TWOPENG.DAT", "");
    const RunResult result =
        Run({"/ODDS:100"}, kFriday, InjectFault(dir_ / c.file, c.call, "ENOSPC", c.when));
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
    EXPECT_NE(result.out.find(std::string("**ERROR** Disk write error - \n  ") + c.context + ".\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find(c.whole ? "was finished: its news was added..." : "was undone..."), std::string::npos)
        << result.out;
    // The journal must be gone whether the night was undone or finished.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "VLTRAX.JNL"));
    const GameFiles after = Files();
    const std::size_t victims[] = {1, 2, 5, 7};
    for (const std::size_t victim : victims) {
      // Every victim has to agree with the outcome: all balances changed or none of them.
      EXPECT_EQ(BalanceOf(after.players, victim) != BalanceOf(before_.players, victim), c.whole) << victim;
    }
    EXPECT_EQ(after.messages.size(), (c.whole ? 8 : 0) * kMessageSize);
    EXPECT_EQ(after.news.size(), (c.whole ? 4 : 0) * kNewsSize);
    EXPECT_EQ(after.aliens != before_.aliens, c.whole);
  }
}

TEST_F(RobberyTest, AppendsOverwriteAPartialTailRecord) {
  MakeGame(Demo());
  // One whole record and 100 bytes of another. The first new message goes to slot 1, over the
  // partial one, and 1 + 8 makes nine records.
  WriteFile(dir_ / "TWSMF.DAT", std::string(kMessageSize + 100, 'm'));
  // One byte short of a record, so there is no whole one to keep: the news starts at slot 0 and
  // the file ends with just its four lines.
  WriteFile(dir_ / "TWOPENG.DAT", std::string(kNewsSize - 1, 'n'));
  ASSERT_EQ(Run({"/ODDS:100"}).exit_code, 0);
  const GameFiles after = Files();
  ASSERT_EQ(after.messages.size(), 9 * kMessageSize);
  EXPECT_EQ(after.messages.substr(0, kMessageSize), std::string(kMessageSize, 'm'));
  EXPECT_EQ(Slice(after.messages, kMessageSize, 1),
            ExpectedMessage(1, -4, "~231,250~c Credits were stolen from your account at the Galactic Bank."));
  ASSERT_EQ(after.news.size(), 4 * kNewsSize);
  EXPECT_EQ(Slice(after.news, kNewsSize, 2),
            ExpectedNews("~cThe Federation Police would appreciate any assistance in bringing"));
}

TEST_F(RobberyTest, PlayerCountBeyondTheFileStopsBeforeAnyWrite) {
  tools::GameSpec game = Demo();
  game.player_record_count = 9;  // the file ends after record 7
  MakeGame(game);
  const RunResult result = Run({"/ODDS:100"});
  EXPECT_EQ(result.exit_code, 9);
  EXPECT_TRUE(result.out.ends_with("**ERROR** Disk read error - \n  READING Record #8, TWUSER.DAT.\n")) << result.out;
  // The success line must not appear, so all players are read before the robbery is announced.
  EXPECT_EQ(result.out.find("Robbery was successful"), std::string::npos);
  EXPECT_EQ(Files(), before_);
}

TEST_F(RobberyTest, AFailedLogLineEndsTheRunWithItsErrorNumber) {
  MakeGame(Demo());
  // The heading and the empty line go through; the first report line does not.
  const RunResult result = Run({"/ODDS:100", "/LOG"}, kFriday, InjectFault(dir_ / "VLTRAX.LOG", "write", "ENOSPC", "3"));
  EXPECT_EQ(result.exit_code, 101) << result.out << result.err;
  // The notice names the log and the error number.
  EXPECT_NE(result.err.find("VLTRAX.LOG"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("101"), std::string::npos) << result.err;
  // Only the two writes before the failing one have reached the log.
  EXPECT_EQ(ReadFile(dir_ / "VLTRAX.LOG"), " 2:05:09 pm - 06-19-02\r\n\r\n");
  EXPECT_EQ(Files(), before_);
}

TEST_F(RobberyTest, HelpScreen) {
  MakeGame(Demo());
  const std::string& help = HelpText();
  for (const char* option : {"?", "-?", "/H", "HELP"}) {
    // A help request wins over the other arguments, wherever it stands. Even /LOG in front of it
    // creates no log.
    const RunResult result = Run({"/LOG", option, "/ODDS:100", "/DAY:6"});
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, kBanner + help) << option;
    EXPECT_FALSE(FileExists(dir_ / "VLTRAX.LOG"));
  }
  EXPECT_EQ(Files().players, before_.players);

  // The record files are opened before the help is looked at.
  std::filesystem::remove(dir_ / "TWSMF.DAT");
  ASSERT_EQ(Run({"?"}).exit_code, 0);
  // A missing message file is created, even by a run that only shows the help.
  EXPECT_TRUE(FileExists(dir_ / "TWSMF.DAT"));
  std::filesystem::remove(dir_ / "ALIENS.DAT");
  const RunResult result = Run({"?"});
  // A missing alien file is not created but ends the run, and the error takes the place of the
  // help text.
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, kBanner + "**ERROR** File not found - \n  OPENING ALIENS.DAT.\n");
}

TEST_F(RobberyTest, ActivityLogIsAppendedAndNeverEmptied) {
  MakeGame(Demo());
  // The existing log has a lower-case name. The run must find it regardless of case and add to it,
  // not start a second file in upper case.
  WriteFile(dir_ / "vltrax.log", "older run\r\n");
  ASSERT_EQ(Run({"/LOG"}, kThursday).exit_code, 0);
  EXPECT_EQ(ReadFile(dir_ / "vltrax.log"),
            "older run\r\n 2:05:09 pm - 06-19-02\r\n\r\n\xFE Checking Day...\r\n"
            "\xFE No Robberies will take place today...\r\n\r\n");
  EXPECT_FALSE(FileExists(dir_ / "VLTRAX.LOG"));

  // A log that exists but cannot be opened is left alone; the run goes on.
  std::filesystem::remove(dir_ / "vltrax.log");
  // A directory with the name of the log cannot be opened for writing. The file inside it shows
  // afterwards that it was not removed or replaced.
  std::filesystem::create_directory(dir_ / "VLTRAX.LOG");
  WriteFile(dir_ / "VLTRAX.LOG/keep", "x");
  const RunResult result = Run({"/LOG"}, kThursday);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, kBanner + "Unable to create VLTRAX.LOG.\n" +
                            Lines({"* Checking Day...", "* No Robberies will take place today..."}));
  EXPECT_EQ(ReadFile(dir_ / "VLTRAX.LOG/keep"), "x");
}

TEST_F(RobberyTest, ColoursOnATerminalAndNoneElsewhere) {
  MakeGame(Demo());
  // The options are set by hand because Run has no parameter for the terminal.
  RunOptions options;
  options.cwd = dir_.path();
  options.fake_time = kFriday;
  options.terminal = true;
  const RunResult terminal = RunVaultrax({"/ODDS:100"}, options);
  ASSERT_EQ(terminal.exit_code, 0);
  const std::string& bytes = terminal.out;
  // Gives the position of the first match. npos is the largest value, so a sequence missing on the
  // left side of EXPECT_LT fails the check.
  const auto at = [&](const std::string& what) { return bytes.find(what); };
  EXPECT_LT(at("\x1b[2J\x1b[H"), at("\u2500"));
  EXPECT_NE(at("\x1b[40m"), std::string::npos);
  // Cyan rule, yellow title, green series line, light green after the banner.
  EXPECT_LT(at("\x1b[36m"), at("\u2500"));
  EXPECT_LT(at("\x1b[93m"), at("THE VAULTRAX"));
  EXPECT_LT(at("\x1b[32m"), at("Part of the STARKIT"));
  EXPECT_NE(at("\x1b[97m\u25a0 Checking Day..."), std::string::npos);
  EXPECT_NE(at("\x1b[92m  \u25a0 Attempting"), std::string::npos);
  EXPECT_NE(at("\x1b[91m    \u25a0 Vashtar Null   \x1b[32m cleans out the accounts..."), std::string::npos);
  // Line 8 keeps the green of line 7: no colour change before it.
  EXPECT_NE(at("accounts...\r\n      \u25a0 Taking"), std::string::npos);
  EXPECT_EQ(bytes.substr(bytes.size() - std::string("\x1b[0m\x1b[24;1H").size()), "\x1b[0m\x1b[24;1H");

  // The failure lines: light red, then green, then white; the second red line
  // keeps the colour of the first.
  tools::GameSpec neither = Demo();
  // A full set of 32 aliens lets the search end without reading past the file, so both failure
  // lines are printed.
  neither.aliens.assign(32, {"Trader", 5, 0.0});
  neither.player_record_count = 0;
  MakeGame(neither);
  const RunResult failed = RunVaultrax({"/ODDS:100"}, options);
  ASSERT_EQ(failed.exit_code, 0) << failed.out;
  EXPECT_NE(failed.out.find("\x1b[92m  \u25a0 Attempting to rob the Galactic Bank...\r\n"
                            "\x1b[91m    \u25a0 No evil aliens available to rob the bank...\r\n"
                            "    \u25a0 No money in the Galactic Bank...\r\n"
                            "\x1b[32m  \u25a0 The Robbery was unsuccessful...\r\n"
                            "\x1b[97m\u25a0 VAULTRAX run is complete...\r\n"),
            std::string::npos)
      << failed.out;
  options.fake_time = kThursday;
  const RunResult no_day = RunVaultrax({"/ODDS:100"}, options);
  EXPECT_NE(no_day.out.find("\x1b[97m\u25a0 Checking Day...\r\n\u25a0 No Robberies will take place today...\r\n"),
            std::string::npos)
      << no_day.out;
  // Help in light grey, every line of it.
  const RunResult help = RunVaultrax({"/?"}, options);
  ASSERT_EQ(help.exit_code, 0);
  const auto help_at = help.out.find("\x1b[37mOptional command line parameters:\r\n");
  ASSERT_NE(help_at, std::string::npos) << help.out;
  // No further escape may follow, so the help text keeps one colour to the end and is not followed
  // by the reset that closes a robbery run.
  EXPECT_EQ(help.out.find('\x1b', help_at + 1), std::string::npos) << help.out.substr(help_at);
  // A file error after the banner stays in the banner's light green.
  std::filesystem::remove(dir_ / "TWUSER.DAT");
  const RunResult missing = RunVaultrax({"/ODDS:100"}, options);
  EXPECT_EQ(missing.exit_code, 9);
  EXPECT_TRUE(missing.out.ends_with("\r\n\x1b[92m**ERROR** File not found - \r\n  OPENING TWUSER.DAT.\r\n"))
      << missing.out;

  // Builds the game again, since the player file was removed for the error case above.
  MakeGame(Demo());
  options.terminal = false;
  options.fake_time = kFriday;
  const RunResult piped = RunVaultrax({"/ODDS:100"}, options);
  ASSERT_EQ(piped.exit_code, 0);
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos);
  // Output that does not go to a terminal has plain line feeds, without the carriage returns seen
  // above.
  EXPECT_EQ(piped.out.find('\r'), std::string::npos);
}

}  // namespace
}  // namespace vaultrax::testing
