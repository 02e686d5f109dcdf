// What keeps a night and its undo safe where nobody watches: locks that
// cannot be replaced from under a run, files whose attributes would keep an
// undo from working, the file-size limit at the night's last byte, other
// programs appending while it runs, and writes of the owned bytes alone.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "recovery/night_journal.h"
#include "tests/harness.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {
namespace {

const std::vector<std::string> kNight{"/DAY:1234567", "/ODDS:100", "/LOG"};

tools::GameSpec Game(std::uint16_t players = 0) {
  tools::GameSpec game = players == 0 ? tools::DemoGame() : tools::LargeGame(players);
  game.game_day = 900;
  game.message_records = 2;
  game.news_records = 1;
  return game;
}

void MakeGame(const ScratchDir& dir, const tools::GameSpec& game) {
  std::string error;
  ASSERT_TRUE(tools::WriteGame(dir.path(), game, error)) << error;
}

std::vector<std::string> KillAt(const std::string& call, int when) {
  return {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(when)};
}

const std::string kLockReport = "**ERROR** File access denied - \n  OPENING TWUSER.DAT.\n";

// A night held up in the middle of its balances while TWUSER.DAT is renamed
// over: a second run locks the new file, but finds the journal held and
// touches nothing; the first run, after its last balance and credits, finds
// its lock no longer names TWUSER.DAT and stops before its commit point,
// keeping the journal; the next run undoes it.
TEST(GameLockTest, TWUSERRenamedOverDuringANightStopsBothRuns) {
  ScratchDir dir;
  MakeGame(dir, Game());
  const auto before = GameBytes(dir);
  WriteFile(dir / "copy.dat", before.at("TWUSER.DAT"));
  RunResult first;
  std::thread night([&] {
    // The third balance write waits a second and a half.
    first = RunIn(dir, kNight,
                  {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=pwrite64:delay_enter=1500000:when=3"});
  });
  for (int i = 0; i < 1000 && !FileExists(dir / "VLTRAX.JNL"); ++i) usleep(1000);
  usleep(100000);
  ASSERT_TRUE(FileExists(dir / "VLTRAX.JNL"));
  std::filesystem::rename(dir / "copy.dat", dir / "TWUSER.DAT");
  // Not TWSMF.DAT: while the night holds its write lease, an open of it
  // waits for the night's call in progress, here the held-up write.
  const std::string during = ReadFile(dir / "TWUSER.DAT");
  const std::string journal = ReadFile(dir / "VLTRAX.JNL");
  const RunResult second = RunIn(dir, {"/DAY:0"});
  EXPECT_EQ(second.exit_code, 9) << second.out;
  EXPECT_TRUE(second.out.ends_with(kLockReport + "  Another VAULTRAX run is using this game; nothing was changed.\n"))
      << second.out;
  EXPECT_EQ(ReadFile(dir / "TWUSER.DAT"), during);
  night.join();

  EXPECT_EQ(first.exit_code, 9) << first.out;
  EXPECT_TRUE(first.out.ends_with(
      kLockReport + "  TWUSER.DAT no longer leads to the file this run locked; the journal stays for the next run.\n"))
      << first.out;
  ASSERT_TRUE(FileExists(dir / "VLTRAX.JNL"));
  const RunResult next = RunIn(dir, {"/DAY:0"});
  ASSERT_EQ(next.exit_code, 0) << next.out;
  EXPECT_NE(next.out.find("was undone..."), std::string::npos) << next.out;
  EXPECT_FALSE(FileExists(dir / "VLTRAX.JNL"));
  // The new TWUSER.DAT held the balances from before the night, and keeps them.
  EXPECT_EQ(GameBytes(dir), before);
}

// An emulator may lock TWUSER.DAT with POSIX record locks, which a flock
// does not meet: the run is refused as for a second run.
TEST(GameLockTest, APosixOrOfdLockOfAnotherProgramRefusesTheRun) {
  for (const int command : {F_SETLK, F_OFD_SETLK}) {
    SCOPED_TRACE(command == F_SETLK ? "POSIX lock" : "OFD lock");
    ScratchDir dir;
    tools::GameSpec game = Game();
    game.game_day = 0;  // a run would write the game day back
    MakeGame(dir, game);
    const auto before = GameBytes(dir);
    const RunResult result = RunWhileTwuserLocked(dir, kNight, command, F_WRLCK, 1426, 1426);
    EXPECT_EQ(result.exit_code, 9);
    EXPECT_TRUE(result.out.ends_with(kLockReport + "  Another program holds a lock on TWUSER.DAT; nothing was changed.\n"))
        << result.out;
    EXPECT_EQ(GameBytes(dir), before);
    EXPECT_FALSE(FileExists(dir / "VLTRAX.LOG"));
  }
}

TEST(GameLockTest, ARunRefusedByTheLockLeavesAStoppedNightsJournalAlone) {
  ScratchDir dir;
  MakeGame(dir, Game());
  RunIn(dir, kNight, KillAt("pwrite64", 2));
  ASSERT_TRUE(FileExists(dir / "VLTRAX.JNL"));
  const auto stopped = GameBytes(dir);
  const std::string journal = ReadFile(dir / "VLTRAX.JNL");
  const int holder = open((dir / "TWUSER.DAT").c_str(), O_RDONLY);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  const RunResult result = RunIn(dir, {"/DAY:0"});
  close(holder);
  EXPECT_EQ(result.exit_code, 9);
  EXPECT_EQ(result.out.find("interrupted"), std::string::npos) << result.out;
  EXPECT_EQ(GameBytes(dir), stopped);
  EXPECT_EQ(ReadFile(dir / "VLTRAX.JNL"), journal);
}

// Sets a file's attributes for the test's time, and takes them off again,
// so that the directory can be removed whatever happened.
class Attributes {
 public:
  Attributes(const std::string& path, int flags) : path_(path) {
    const int descriptor = open(path.c_str(), O_RDONLY);
    int attributes = 0;
    set_ = descriptor >= 0 && ioctl(descriptor, FS_IOC_GETFLAGS, &attributes) == 0 &&
           (attributes |= flags, ioctl(descriptor, FS_IOC_SETFLAGS, &attributes) == 0);
    if (descriptor >= 0) close(descriptor);
  }
  ~Attributes() {
    const int descriptor = open(path_.c_str(), O_RDONLY);
    int attributes = 0;
    if (descriptor >= 0 && ioctl(descriptor, FS_IOC_GETFLAGS, &attributes) == 0) {
      attributes &= ~(FS_APPEND_FL | FS_IMMUTABLE_FL);
      ioctl(descriptor, FS_IOC_SETFLAGS, &attributes);
    }
    if (descriptor >= 0) close(descriptor);
  }
  bool set() const { return set_; }

 private:
  std::string path_;
  bool set_ = false;
};

// A file the undo could not put back is refused at its open, before the
// night writes anything: an append-only TWSMF.DAT takes appends but never
// the cut an undo needs.
TEST(AttributesTest, AnAppendOnlyOrImmutableGameFileIsRefusedBeforeAnyWrite) {
  const struct {
    const char* file;
    int flags;
    int exit_code;
  } cases[] = {
      {"TWSMF.DAT", FS_APPEND_FL, 4},  {"TWOPENG.DAT", FS_APPEND_FL, 11}, {"TWUSER.DAT", FS_APPEND_FL, 9},
      {"ALIENS.DAT", FS_APPEND_FL, 1}, {"TWSMF.DAT", FS_IMMUTABLE_FL, 4}, {"TWOPENG.DAT", FS_IMMUTABLE_FL, 11},
  };
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.flags == FS_APPEND_FL ? " append-only" : " immutable"));
    ScratchDir dir;
    MakeGame(dir, Game());
    const auto before = GameBytes(dir);
    const Attributes attributes(dir / c.file, c.flags);
    if (!attributes.set()) {
      skipped = "the file system or the user cannot set file attributes";
      continue;
    }
    const RunResult result = RunIn(dir, kNight);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out;
    EXPECT_TRUE(result.out.ends_with("**ERROR** File access denied - \n  OPENING " + std::string(c.file) + ".\n"))
        << result.out;
    EXPECT_EQ(GameBytes(dir), before);
    EXPECT_FALSE(FileExists(dir / "VLTRAX.JNL"));
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// The file-size limit at the night's last byte: the last victim's balance,
// the furthest any write of this game reaches. One byte short, or inside
// that balance, and the night stops before its first game write.
TEST(FileSizeLimitTest, AtTheNightsLastByteTheNightIsWholeAndOneByteShortItNeverBegins) {
  const std::uint16_t players = 20;
  const std::uint64_t last_byte = std::uint64_t{players} * 1426 + 1363 + 8;
  const struct {
    std::uint64_t limit;
    int exit_code;
  } cases[] = {{last_byte, 0}, {last_byte - 1, 9}, {last_byte - 4, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    ScratchDir dir;
    MakeGame(dir, Game(players));
    const auto before = GameBytes(dir);
    const RunResult result = RunIn(dir, kNight, {"prlimit", "--fsize=" + std::to_string(c.limit), "--"});
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out;
    EXPECT_FALSE(FileExists(dir / "VLTRAX.JNL"));
    const auto after = GameBytes(dir);
    if (c.exit_code == 0) {
      EXPECT_EQ(after.at("TWSMF.DAT").size(), (2 + 2 * players) * 186u);
      EXPECT_NE(after.at("TWUSER.DAT").substr(players * 1426), before.at("TWUSER.DAT").substr(players * 1426));
    } else {
      EXPECT_TRUE(result.out.ends_with("**ERROR** Disk write error - \n  RESERVING SPACE, TWUSER.DAT.\n")) << result.out;
      EXPECT_EQ(after, before);
    }
  }
}

// Another program appending all night, to a message file of whole records,
// to one the night made or to one whose partial last record the night wrote
// over: not one of its records is lost, and the night's own come in their order.
TEST(AppenderTest, EveryRecordOfAConcurrentAppenderIsKept) {
  const struct {
    const char* title;
    bool created;
    std::size_t partial;
  } cases[] = {{"an empty file", false, 0}, {"a file the night creates", true, 0}, {"after a partial last record", false, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    ScratchDir dir;
    tools::GameSpec game = Game(8000);
    game.message_records = 0;
    MakeGame(dir, game);
    std::filesystem::remove(dir / "TWSMF.DAT");
    if (!c.created) WriteFile(dir / "TWSMF.DAT", std::string(c.partial, 'p'));
    const bool wait_for_the_night = c.partial > 0;
    std::atomic<bool> done = false;
    std::size_t appended = 0;
    std::thread appender([&] {
      // From the night's first message on: the partial record is written over by then.
      struct stat status {};
      while (!done && (stat((dir / "TWSMF.DAT").c_str(), &status) != 0 || (wait_for_the_night && status.st_size < 186))) {
        usleep(100);
      }
      int descriptor = -1;
      while (!done && descriptor < 0) descriptor = open((dir / "TWSMF.DAT").c_str(), O_WRONLY | O_APPEND);
      while (!done) {
        std::string record(186, 'F');
        const std::string number = std::to_string(appended);
        record.replace(0, number.size(), number);
        ASSERT_EQ(write(descriptor, record.data(), record.size()), 186);
        ++appended;
        usleep(50);
      }
      if (descriptor >= 0) close(descriptor);
    });
    const RunResult result = RunIn(dir, kNight);
    done = true;
    appender.join();
    ASSERT_EQ(result.exit_code, 0) << result.out;
    const std::string messages = ReadFile(dir / "TWSMF.DAT");
    // The partial record the night found settled is written over; records
    // of the appender that land before the night's first keep whole.
    ASSERT_EQ(messages.size() % 186, 0u) << "no record is left cut";
    std::size_t foreign = 0;
    std::uint16_t next_victim = 1;
    bool second = false;
    for (std::size_t at = 0; at < messages.size(); at += 186) {
      const std::string record = messages.substr(at, 186);
      if (record.back() == 'F') {
        EXPECT_EQ(record.substr(0, std::to_string(foreign).size()), std::to_string(foreign)) << at;
        ++foreign;
        continue;
      }
      const auto to = static_cast<std::uint16_t>(static_cast<unsigned char>(record[161]) |
                                                 static_cast<unsigned char>(record[162]) << 8);
      ASSERT_EQ(to, next_victim) << at / 186;
      if (second) ++next_victim;
      second = !second;
    }
    EXPECT_EQ(foreign, appended);
    EXPECT_EQ(next_victim, 8001);
  }
}

// The positions behind each mark are no longer kept resident: a night
// killed after its second mark still has every position it stored, and its
// undo leaves the game as it was.
TEST(NightMemoryTest, PositionsBehindTheMarksStayInTheJournal) {
  constexpr std::size_t kRecord = 186;
  constexpr std::uint16_t kPlayers = 9000;
  ScratchDir dir;
  MakeGame(dir, Game(kPlayers));
  const auto before = GameBytes(dir);
  // A balance after the second mark (at 8,192 victims).
  const RunResult stopped = RunIn(dir, {"/DAY:1234567", "/ODDS:100"}, KillAt("pwrite64", 8600));
  ASSERT_EQ(stopped.signal, SIGKILL) << stopped.out;
  const std::string night = ReadFile(dir / "TWSMF.DAT");
  std::vector<std::uint8_t> journal;
  for (const char c : ReadFile(dir / "VLTRAX.JNL")) journal.push_back(static_cast<std::uint8_t>(c));
  DecodedJournal decoded;
  ASSERT_TRUE(DecodeJournal(journal, decoded));
  const NightState state(std::span<std::uint8_t>(journal).subspan(decoded.state_offset), decoded.plan.victims.size());
  ASSERT_GT(state.Reached(), 8192u);
  for (std::size_t victim = 0; victim + 1 < state.Reached(); ++victim) {
    const std::optional<MessagesPosition> position = state.Position(victim);
    ASSERT_TRUE(position.has_value()) << victim;
    ASSERT_LE(position->offset + 2 * kRecord, night.size()) << victim;
    const std::string first = night.substr(position->offset, kRecord);
    ASSERT_EQ(static_cast<unsigned char>(first[161]) | static_cast<unsigned char>(first[162]) << 8,
              decoded.plan.victims.Number(victim))
        << victim;
  }
  const RunResult undo = RunIn(dir, {"/DAY:0"});
  EXPECT_EQ(undo.exit_code, 0) << undo.out;
  auto after = GameBytes(dir);
  after.erase("VLTRAX.HST");
  auto expected = before;
  expected.erase("VLTRAX.HST");
  EXPECT_EQ(after, expected);
}

// Another program starts appending in the middle of a night's messages,
// which the night may have been placing by a lease: the night is stopped
// before its commit, and its undo finds every message of the night where
// the journal says it landed (each addressed to no player now, or cut),
// and keeps every record of the other program.
TEST(AppenderTest, AnAppenderInTheMiddleOfTheMessagesLeavesTheirPositionsExact) {
  constexpr std::size_t kRecord = 186;
  constexpr std::uint16_t kPlayers = 3000;
  ScratchDir dir;
  tools::GameSpec game = Game(kPlayers);
  game.message_records = 0;
  MakeGame(dir, game);
  std::atomic<bool> done = false;
  std::atomic<std::size_t> appended = 0;
  std::thread appender([&] {
    struct stat status {};
    while (!done && (stat((dir / "TWSMF.DAT").c_str(), &status) != 0 || status.st_size < static_cast<off_t>(40 * 2 * kRecord))) {
      usleep(100);
    }
    const int descriptor = done ? -1 : open((dir / "TWSMF.DAT").c_str(), O_WRONLY | O_APPEND);
    while (!done && descriptor >= 0 && appended < 40) {
      std::string record(kRecord, 'F');
      const std::string number = std::to_string(appended.load());
      record.replace(0, number.size(), number);
      if (write(descriptor, record.data(), record.size()) != static_cast<ssize_t>(kRecord)) break;
      ++appended;
      usleep(300);
    }
    if (descriptor >= 0) close(descriptor);
  });
  // The third fsync: TWUSER.DAT's at the commit, after every message.
  const RunResult stopped = RunIn(dir, {"/DAY:1234567", "/ODDS:100"}, KillAt("fsync", 3));
  done = true;
  appender.join();
  ASSERT_EQ(stopped.signal, SIGKILL) << stopped.out;
  ASSERT_GT(appended, 0u) << "the other program never got in";
  const std::string night = ReadFile(dir / "TWSMF.DAT");
  ASSERT_EQ(night.size(), (2u * kPlayers + appended) * kRecord);
  ASSERT_NE(night.substr(night.size() - kRecord).back(), 'F') << "the appender did not land among the night's messages";
  // Every position the journal keeps holds that victim's two messages.
  std::vector<std::uint8_t> journal;
  for (const char c : ReadFile(dir / "VLTRAX.JNL")) journal.push_back(static_cast<std::uint8_t>(c));
  DecodedJournal decoded;
  ASSERT_TRUE(DecodeJournal(journal, decoded));
  const std::size_t victims = decoded.plan.victims.size();
  ASSERT_EQ(victims, kPlayers);
  const NightState state(std::span<std::uint8_t>(journal).subspan(decoded.state_offset), victims);
  for (std::size_t victim = 0; victim < victims; ++victim) {
    const std::optional<MessagesPosition> position = state.Position(victim);
    ASSERT_TRUE(position.has_value()) << victim;
    ASSERT_LE(position->offset + 2 * kRecord, night.size()) << victim;
    const std::string both = night.substr(position->offset, 2 * kRecord);
    for (std::size_t i = 0; i < 2; ++i) {
      const std::string record = both.substr(i * kRecord, kRecord);
      ASSERT_EQ(static_cast<unsigned char>(record[161]) | static_cast<unsigned char>(record[162]) << 8,
                decoded.plan.victims.Number(victim))
          << "victim " << victim << " at " << position->offset;
    }
  }
  const RunResult undo = RunIn(dir, {"/DAY:0"});
  EXPECT_EQ(undo.exit_code, 0) << undo.out;
  EXPECT_FALSE(FileExists(dir / "VLTRAX.JNL"));
  const std::string messages = ReadFile(dir / "TWSMF.DAT");
  ASSERT_EQ(messages.size() % kRecord, 0u);
  std::size_t foreign = 0;
  for (std::size_t at = 0; at < messages.size(); at += kRecord) {
    const std::string record = messages.substr(at, kRecord);
    if (record.back() == 'F') {
      EXPECT_EQ(record.substr(0, std::to_string(foreign).size()), std::to_string(foreign)) << at / kRecord;
      ++foreign;
      continue;
    }
    EXPECT_EQ(record.substr(0, 161), night.substr(at, 161)) << at / kRecord;
    EXPECT_EQ(record[161] | record[162], 0) << "a message of the night still addressed, record " << at / kRecord;
  }
  EXPECT_EQ(foreign, appended);
}

// The robber's write is its six credit bytes, at their place, and nothing else.
TEST(OwnedBytesTest, TheRobbersWriteIsItsSixCreditBytes) {
  ScratchDir dir;
  MakeGame(dir, Game());
  RunOptions options;
  options.cwd = dir.path();
  const std::string trace = dir / "aliens.trace";
  options.wrapper = {"strace", "-f", "-qq", "-o", trace, "-P", dir / "ALIENS.DAT", "-e", "trace=pwrite64,write,writev"};
  ASSERT_EQ(RunVaultrax(kNight, options).exit_code, 0);
  std::istringstream lines(ReadFile(trace));
  std::vector<std::string> writes;
  for (std::string line; std::getline(lines, line);) writes.push_back(line);
  ASSERT_EQ(writes.size(), 1u) << ReadFile(trace);
  // Alien 2 of the demo game robs: its credits are bytes 70 to 75 of record 2.
  EXPECT_NE(writes[0].find(", 6, " + std::to_string(2 * 76 + 70) + ") = 6"), std::string::npos) << writes[0];
}

}  // namespace
}  // namespace vaultrax::testing
