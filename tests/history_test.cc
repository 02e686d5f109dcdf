// The game's last nights in VLTRAX.HST: a line from every run that reaches
// a night, what a stopped night leaves there, the second robbery of a day,
// and --nights.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/harness.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {
namespace {

const std::vector<std::string> kRobbery{"/DAY:1234567", "/ODDS:100"};
const std::vector<std::string> kQuietDay{"/DAY:0"};
const std::string kFriday = "2027-01-08 06:00:01";
const std::string kFridayNoon = "2027-01-08 12:00:00";
const std::string kSaturday = "2027-01-09 06:00:01";

// A game whose day is set, so that no run writes it back first.
tools::GameSpec Game() {
  tools::GameSpec game = tools::DemoGame();
  game.game_day = 900;
  return game;
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(tools::WriteGame(dir_.path(), Game(), error)) << error;
  }
  RunResult Run(const std::vector<std::string>& arguments, const std::string& when,
                std::vector<std::string> wrapper = {}) const {
    RunOptions options;
    options.cwd = dir_.path();
    options.fake_time = when;
    options.wrapper = std::move(wrapper);
    return RunVaultrax(arguments, options);
  }
  std::string History() const { return ReadFile(dir_ / "VLTRAX.HST"); }
  // The nights' lines, the heading left out.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream text(History());
    for (std::string line; std::getline(text, line);) {
      if (!line.starts_with("#")) lines.push_back(line);
    }
    return lines;
  }
  // A line without its last field, the night's key, which no test can know.
  std::vector<std::string> LinesWithoutKeys() const {
    std::vector<std::string> lines = Lines();
    for (std::string& line : lines) line.resize(line.rfind('\t'));
    return lines;
  }

  ScratchDir dir_;
};

std::vector<std::string> Killing(const std::string& call, int when) {
  return {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
          "-e", "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(when)};
}

const std::string kRobbed = "2027-01-08T06:00:01+00:00\t06-19-02\tyes\tVashtar Null\t4\t668563\tdone";

TEST_F(HistoryTest, EachNightAddsItsLineAndASecondRobberyOfTheDayIsSaidOrRefused) {
  ASSERT_EQ(Run(kQuietDay, "2027-01-07 06:00:00").exit_code, 0);
  const RunResult first = Run(kRobbery, kFriday);
  ASSERT_EQ(first.exit_code, 0) << first.out;
  EXPECT_EQ(first.err, "");

  // Once a day: refused before any write, the game as the first night left it.
  const std::map<std::string, std::string> robbed_once = GameBytes(dir_);
  const std::string history = History();
  const RunResult preview = Run({"/DAY:1234567", "/ODDS:100", "--once-a-day", "--dry-run"}, kFridayNoon);
  EXPECT_EQ(preview.exit_code, 75);
  EXPECT_NE(preview.err.find("--once-a-day refuses a second robbery"), std::string::npos) << preview.err;
  EXPECT_EQ(History(), history);
  const RunResult refused = Run({"/DAY:1234567", "/ODDS:100", "--once-a-day"}, kFridayNoon);
  EXPECT_EQ(refused.exit_code, 75);
  EXPECT_EQ(refused.err,
            "vaultrax: the game was robbed already today, at 2027-01-08T06:00:01+00:00: --once-a-day refuses a second "
            "robbery; nothing was changed.\n");
  EXPECT_NE(refused.out.find("robbed already today"), std::string::npos) << refused.out;
  EXPECT_EQ(GameBytes(dir_), robbed_once);
  EXPECT_FALSE(FileExists(dir_ / "VLTRAX.JNL"));

  // Without it the second robbery happens, said at priority 4.
  const RunResult second = Run(kRobbery, kFridayNoon);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.err,
            "vaultrax: the game was robbed already today, at 2027-01-08T06:00:01+00:00; it is robbed a second time.\n");
  EXPECT_NE(GameBytes(dir_), robbed_once);

  // The next local day is a new day.
  const RunResult saturday = Run({"/DAY:1234567", "/ODDS:100", "--once-a-day"}, kSaturday);
  EXPECT_EQ(saturday.exit_code, 0) << saturday.err;
  EXPECT_EQ(saturday.err, "");

  EXPECT_EQ(LinesWithoutKeys(), (std::vector<std::string>{
                                    "2027-01-07T06:00:00+00:00\t06-19-02\tno\t\t0\t0\tdone",
                                    kRobbed,
                                    "2027-01-08T12:00:00+00:00\t06-19-02\tno\t\t0\t0\tfailed 75",
                                    "2027-01-08T12:00:00+00:00\t06-19-02\tyes\tVashtar Null\t4\t501422\tdone",
                                    "2027-01-09T06:00:01+00:00\t06-19-02\tyes\tVashtar Null\t4\t376066\tdone",
                                }));
  EXPECT_EQ(Lines()[0].substr(Lines()[0].rfind('\t')), "\t-");
}

// Where the night was stopped decides whether it counts as today's robbery:
// before its commit it is undone and does not; after it, it is finished and
// does, whether or not its own line was written before the stop.
TEST_F(HistoryTest, AStoppedNightCountsOnlyOnceCommitted) {
  const struct {
    const char* where;
    std::vector<std::string> wrapper;
    std::vector<std::string> lines;  // before the next run's own
    bool counts;
  } cases[] = {
      // The first flush after the robber's credits, before the commit.
      {"before the commit", Killing("fsync", 3), {"2027-01-08\t06-19-02\tyes\tVashtar Null\t4\t0\tundone"}, false},
      // The history's rename: committed, its line not written.
      {"before its line", Killing("rename", 2),
       {"2027-01-08T06:00:01+00:00\t06-19-02\tyes\tVashtar Null\t4\t668563\tfinished"}, true},
      // The journal's removal, the run's first unlink: its line written.
      {"after its line", Killing("unlink", 1), {kRobbed}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    std::filesystem::remove(dir_ / "VLTRAX.HST");
    std::string error;
    ASSERT_TRUE(tools::WriteGame(dir_.path(), Game(), error)) << error;
    const RunResult killed = Run(kRobbery, kFriday, c.wrapper);
    ASSERT_EQ(killed.signal, 0);  // strace's own exit: the program was killed under it
    ASSERT_TRUE(FileExists(dir_ / "VLTRAX.JNL")) << killed.out;

    const RunResult next = Run({"/DAY:1234567", "/ODDS:100", "--once-a-day"}, kFridayNoon);
    std::vector<std::string> lines = LinesWithoutKeys();
    ASSERT_GE(lines.size(), c.lines.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(c.lines.size())), c.lines);
    EXPECT_EQ(next.exit_code, c.counts ? 75 : 0) << next.out << next.err;
    EXPECT_EQ(next.err.find("robbed already today, at 2027-01-08T06:00:01+00:00") != std::string::npos, c.counts)
        << next.err;
    EXPECT_FALSE(FileExists(dir_ / "VLTRAX.JNL"));
    // Then the next run's own line, and no other: a night told once.
    EXPECT_EQ(lines.size(), c.lines.size() + 1);
  }
}

// A night that fails says so with its exit code; the run after it undoes
// it and says that too.
TEST_F(HistoryTest, AFailedNightAndItsUndoEachHaveALine) {
  const RunResult failed = Run(kRobbery, kFriday, InjectFault("", "fsync", "EIO", "3"));
  ASSERT_NE(failed.exit_code, 0);
  ASSERT_EQ(Run(kQuietDay, kFridayNoon).exit_code, 0);
  const std::string status = std::to_string(failed.exit_code);
  EXPECT_EQ(LinesWithoutKeys(), (std::vector<std::string>{
                                    "2027-01-08T06:00:01+00:00\t06-19-02\tyes\tVashtar Null\t4\t0\tfailed " + status,
                                    "2027-01-08T06:00:01+00:00\t06-19-02\tyes\tVashtar Null\t4\t0\tundone",
                                    "2027-01-08T12:00:00+00:00\t06-19-02\tno\t\t0\t0\tdone",
                                }));
  const std::vector<std::string> lines = Lines();
  EXPECT_EQ(lines[0].substr(lines[0].rfind('\t')), lines[1].substr(lines[1].rfind('\t')));
  EXPECT_NE(lines[0].substr(lines[0].rfind('\t')), "\t-");
}

std::string OldLine(int n) {
  return "2026-01-01T06:00:00+00:00\t06-19-02\tno\t\t0\t" + std::to_string(n) + "\tdone\t-";
}

// A night that changed nothing appends its line; the file is published
// whole, the last thousand nights kept, once it may hold more of them.
TEST_F(HistoryTest, TheLastThousandNightsAreKept) {
  const auto old_history = [](int lines) {
    std::string history = "# an older heading\n";
    for (int n = 1; n <= lines; ++n) history += OldLine(n) + "\n";
    return history;
  };
  // Under the bound: appended; read back, and published at the next robbery, as the last thousand.
  WriteFile(dir_ / "VLTRAX.HST", old_history(1000));
  ASSERT_EQ(Run(kQuietDay, kFriday).exit_code, 0);
  EXPECT_EQ(History(), old_history(1000) + "2027-01-08T06:00:01+00:00\t06-19-02\tno\t\t0\t0\tdone\t-\n");
  const RunResult shown = Run({"--nights=2000", "--json"}, kFriday);
  EXPECT_TRUE(shown.out.starts_with("{\"nights\": [\n  {\"time\": \"2026-01-01T06:00:00+00:00\", \"game_date\": "
                                    "\"06-19-02\", \"robbery\": false, \"robber\": \"\", \"victims\": 0, \"credits\": 2,"))
      << shown.out.substr(0, 200);
  ASSERT_EQ(Run(kRobbery, kFriday).exit_code, 0);
  std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_EQ(lines.front(), OldLine(3));
  EXPECT_TRUE(lines.back().starts_with(kRobbed)) << lines.back();

  // Past it: published whole.
  WriteFile(dir_ / "VLTRAX.HST", old_history(7000));
  ASSERT_EQ(Run(kQuietDay, kSaturday).exit_code, 0);
  lines = Lines();
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_EQ(lines.front(), OldLine(6002));
  EXPECT_EQ(lines[998], OldLine(7000));
  EXPECT_TRUE(lines.back().starts_with("2027-01-09T06:00:01+00:00\t")) << lines.back();
  EXPECT_TRUE(History().starts_with("# vaultrax nights: "));
}

// What proves something is made durable; a night that changed nothing
// appends its line in one write without a sync, and still the robbery
// before it is found.
TEST_F(HistoryTest, ANightThatChangedNothingAppendsItsLineWithoutASync) {
  ASSERT_EQ(Run(kRobbery, kFriday).exit_code, 0);
  const std::string robbed = History();
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    std::string when;
  } cases[] = {
      {"no robbery day", kQuietDay, "2027-01-08 07:00:00"},
      {"a failed roll", {"/DAY:1234567", "/ODDS:0"}, "2027-01-08 08:00:00"},
  };
  std::string expected = robbed;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string trace = dir_ / "calls.txt";
    const RunResult night = Run(c.arguments, c.when,
                                {"strace", "-f", "-qq", "-y", "-o", trace, "-e",
                                 "trace=openat,write,writev,pwrite64,fsync,fdatasync,rename,renameat,renameat2,unlink"});
    ASSERT_EQ(night.exit_code, 0) << night.out << night.err;
    EXPECT_EQ(night.err, "");
    std::istringstream calls(ReadFile(trace));
    int writes = 0;
    for (std::string call; std::getline(calls, call);) {
      EXPECT_EQ(call.find("VLTRAX.HS_"), std::string::npos) << call;
      if (call.find("VLTRAX.HST") == std::string::npos) continue;
      call.erase(0, call.find_first_not_of("0123456789 "));  // the process id
      EXPECT_TRUE(call.starts_with("openat(") || call.starts_with("write(")) << call;
      writes += call.starts_with("write(");
    }
    EXPECT_EQ(writes, 1);
    expected += std::string(c.when).replace(10, 1, "T") + "+00:00\t06-19-02\tno\t\t0\t0\tdone\t-\n";
    EXPECT_EQ(History(), expected);
  }
  const RunResult refused = Run({"/DAY:1234567", "/ODDS:100", "--once-a-day"}, kFridayNoon);
  EXPECT_EQ(refused.exit_code, 75) << refused.out;
  EXPECT_NE(refused.err.find("robbed already today, at 2027-01-08T06:00:01+00:00"), std::string::npos) << refused.err;
}

// A line appended when the power went may be cut short or followed by
// zeros: passed over without a word, and gone at the next whole publish.
TEST_F(HistoryTest, ALastLineCutShortIsPassedOverSilently) {
  const std::string robbed_line = kRobbed + "\tc5f159732124a5cb\n";
  const std::string heading = "# vaultrax nights: time, game date, robbery, robber, victims, credits, outcome, night (TAB between)\n";
  const std::string quiet = "2027-01-08T07:00:00+00:00\t06-19-02\tno\t\t0\t0\tdone\t-";
  for (const std::string& tail : {quiet.substr(0, 30), quiet, quiet + "\n" + std::string(7, '\0'), std::string(50, '\0')}) {
    SCOPED_TRACE(tail.size());
    WriteFile(dir_ / "VLTRAX.HST", heading + robbed_line + tail);
    const bool whole = tail.find('\n') != std::string::npos;
    const RunResult shown = Run({"--nights"}, kFridayNoon);
    EXPECT_EQ(shown.err, "");
    EXPECT_EQ(shown.out.find("2027-01-08T07:00:00") != std::string::npos, whole) << shown.out;
    const RunResult refused = Run({"/DAY:1234567", "/ODDS:100", "--once-a-day"}, kFridayNoon);
    EXPECT_EQ(refused.exit_code, 75);
    EXPECT_EQ(refused.err.find("damaged"), std::string::npos) << refused.err;
    const std::string kept = whole ? quiet + "\n" : "";
    EXPECT_EQ(History(), heading + robbed_line + kept + "2027-01-08T12:00:00+00:00\t06-19-02\tno\t\t0\t0\tfailed 75\t-\n");
  }
  // A night that changed nothing does not append after a torn line: it publishes the file whole.
  WriteFile(dir_ / "VLTRAX.HST", heading + robbed_line + quiet.substr(0, 30));
  const RunResult quiet_night = Run(kQuietDay, kFridayNoon);
  EXPECT_EQ(quiet_night.err, "");
  EXPECT_EQ(History(), heading + robbed_line + "2027-01-08T12:00:00+00:00\t06-19-02\tno\t\t0\t0\tdone\t-\n");
}

// Damaged or unreadable, the history never stops a night: said as a
// warning, what can be read kept.
TEST_F(HistoryTest, ADamagedHistoryNeverStopsANight) {
  const std::string robbed_line = kRobbed + "\tc5f159732124a5cb";
  const struct {
    const char* what;
    std::string bytes;  // empty: a directory in its place
    std::string warning;
    std::size_t kept;
  } cases[] = {
      {"foreign lines and a torn last one", robbed_line + "\nnot a night\n\x01\x02\xFF\n" + robbed_line.substr(0, 30),
       "vaultrax: " + (dir_ / "VLTRAX.HST") + " is damaged: 2 lines left out, the other 1 kept.\n", 1},
      {"a directory", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    std::filesystem::remove_all(dir_ / "VLTRAX.HST", ignored);
    if (c.bytes.empty()) {
      std::filesystem::create_directory(dir_ / "VLTRAX.HST");
    } else {
      WriteFile(dir_ / "VLTRAX.HST", c.bytes);
    }
    std::string error;
    ASSERT_TRUE(tools::WriteGame(dir_.path(), Game(), error)) << error;
    const RunResult night = Run(kRobbery, kSaturday);
    EXPECT_EQ(night.exit_code, 0) << night.out;
    EXPECT_NE(night.out.find("A total of 668,563 credits were stolen"), std::string::npos) << night.out;
    if (c.bytes.empty()) {
      EXPECT_NE(night.err.find("vaultrax: " + (dir_ / "VLTRAX.HST") + " cannot be read ("), std::string::npos) << night.err;
      EXPECT_NE(night.err.find("vaultrax: " + (dir_ / "VLTRAX.HST") + " could not be written ("), std::string::npos) << night.err;
      EXPECT_TRUE(std::filesystem::is_directory(dir_ / "VLTRAX.HST"));
      continue;
    }
    EXPECT_EQ(night.err, c.warning);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), c.kept + 1);
    EXPECT_EQ(lines[0], robbed_line);
    EXPECT_TRUE(lines.back().starts_with("2027-01-09T06:00:01+00:00\t")) << lines.back();
  }
}

TEST_F(HistoryTest, NightsShowsTheLastNightsAsATableOrJson) {
  ASSERT_EQ(Run(kQuietDay, "2027-01-07 06:00:00").exit_code, 0);
  ASSERT_EQ(Run(kRobbery, kFriday).exit_code, 0);
  const std::map<std::string, std::string> game = GameBytes(dir_);
  const std::string history = History();

  const RunResult table = Run({"--nights"}, kSaturday);
  EXPECT_EQ(table.exit_code, 0);
  EXPECT_EQ(table.err, "");
  EXPECT_EQ(table.out,
            "time                       game date  robbery  robber        victims  credits  outcome\n"
            "2027-01-07T06:00:00+00:00  06-19-02   no                           0        0  done\n"
            "2027-01-08T06:00:01+00:00  06-19-02   yes      Vashtar Null        4  668,563  done\n");
  const std::string json_text =
      "{\"nights\": [\n"
      "  {\"time\": \"2027-01-08T06:00:01+00:00\", \"game_date\": \"06-19-02\", \"robbery\": true, \"robber\": "
      "\"Vashtar Null\", \"victims\": 4, \"credits\": 668563, \"outcome\": \"done\", \"status\": null}\n"
      "]}\n";
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--nights", "1", "--json"},
                                                    {"--nights=1", "--json"}, {"--json", "--nights=1", "/DP:" + dir_.path()}}) {
    const RunResult json = Run(arguments, kSaturday);
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.out, json_text);
  }
  // Nothing of the game is touched, nor the history.
  EXPECT_EQ(GameBytes(dir_), game);
  EXPECT_EQ(History(), history);

  // For a script: one document.
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no python3 to parse the JSON";
  RunOptions python;
  python.cwd = dir_.path();
  const std::string program = "import json,subprocess;d=json.loads(subprocess.run(['" + BinaryPath() +
                              "','--nights','--json'],capture_output=True).stdout);print(len(d['nights']))";
  const RunResult parsed = RunCommand({"python3", "-c", program}, python);
  EXPECT_EQ(parsed.out, "2\n") << parsed.err;
}

TEST_F(HistoryTest, NightsOptionsOutOfPlaceAreRefused) {
  const struct {
    std::vector<std::string> arguments;
    std::string notice;
  } cases[] = {
      {{"--json"}, "vaultrax: --json goes with --nights; try 'vaultrax --help'.\n"},
      {{"--nights=0"},
       "vaultrax: --nights=0: the number of nights must be a whole number from 1; try 'vaultrax --help'.\n"},
      {{"--nights=ten"},
       "vaultrax: --nights=ten: the number of nights must be a whole number from 1; try 'vaultrax --help'.\n"},
      {{"@nights.opt"}, "vaultrax: --nights belongs on the command line, not in a parameter file.\n"},
  };
  WriteFile(dir_ / "nights.opt", "/DAY:0\n--nights\n");
  for (const auto& c : cases) {
    const RunResult result = Run(c.arguments, kFriday);
    EXPECT_EQ(result.exit_code, 64);
    EXPECT_EQ(result.err, c.notice);
  }
  EXPECT_FALSE(FileExists(dir_ / "VLTRAX.HST"));
}

}  // namespace
}  // namespace vaultrax::testing
