// Another program appending to TWSMF.DAT while the undo of a stopped night
// runs (or to TWOPENG.DAT while a committed night is finished): through all
// of the undo's looks, with the file open throughout, before every hold on
// the file, and once between a look at the file's end and the hold or the
// cut. None of its records may be lost or changed.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/harness.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {
namespace {

constexpr std::size_t kMessageSize = 186;
constexpr std::size_t kNightMessages = 8;  // two for each of the demo's four victims

// The night's messages written, the robber paid, no commit yet: the third
// fsync of the night is TWUSER.DAT's after the robber's credits. Killed at
// the sixth, TWOPENG.DAT's, the night has committed and written its news.
constexpr int kBeforeTheCommit = 3;
constexpr int kAfterTheNews = 6;
void MakeStoppedNight(const ScratchDir& dir, int fsync = kBeforeTheCommit) {
  std::string error;
  ASSERT_TRUE(tools::WriteGame(dir.path(), RobberyOnlyDemo(), error)) << error;
  const RunResult stopped = RunIn(dir, {"/DAY:1234567", "/ODDS:100"},
                                  {"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                   "inject=fsync:signal=SIGKILL:when=" + std::to_string(fsync)});
  ASSERT_EQ(stopped.signal, SIGKILL) << stopped.out;
  ASSERT_TRUE(FileExists(dir / "VLTRAX.JNL"));
  ASSERT_EQ(ReadFile(dir / "TWSMF.DAT").size(), (1 + kNightMessages) * kMessageSize);
}

std::string ForeignRecord(std::size_t n) {
  std::string record(kMessageSize, 'F');
  const std::string number = std::to_string(n);
  record.replace(0, number.size(), number);
  return record;
}

std::uint16_t AddressOf(const std::string& record) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(record[161]) |
                                    static_cast<unsigned char>(record[162]) << 8);
}

// The report of an undo that left the night's eight messages where they are.
void ExpectTheNightsMessagesStaySaid(const RunResult& undo) {
  EXPECT_NE(undo.out.find("  \u25a0 8 of its messages stay in TWSMF.DAT, addressed to no player, before the game's own "
                          "records..."),
            std::string::npos)
      << undo.out;
}

// The night's messages after the game's first record, as the night wrote
// them (before) but addressed to no player.
void ExpectTheNightsMessagesReaddressed(const std::string& before, const std::string& messages) {
  for (std::size_t n = 1; n <= kNightMessages; ++n) {
    const std::string night = messages.substr(n * kMessageSize, kMessageSize);
    EXPECT_EQ(AddressOf(night), 0) << n;
    EXPECT_EQ(night.substr(0, 161), before.substr(n * kMessageSize, 161)) << n;
    EXPECT_EQ(night.substr(163), before.substr(n * kMessageSize + 163, kMessageSize - 163)) << n;
  }
}

// System calls on x86-64, and fcntl's command that starts the undo's hold.
constexpr long kFtruncate = 77;
constexpr long kFcntl = 72;
constexpr long kSetSignal = 10;  // F_SETSIG

// TWSMF.DAT after an undo that left the night's eight messages where they
// are: the game's first record as it was, then theirs, addressed to no
// player, then what another program appended.
void ExpectTheNightsMessagesStayBefore(const ScratchDir& dir, const std::string& before, const std::string& appended) {
  const std::string messages = ReadFile(dir / "TWSMF.DAT");
  ASSERT_EQ(messages.size(), (1 + kNightMessages) * kMessageSize + appended.size());
  EXPECT_EQ(messages.substr(0, kMessageSize), before.substr(0, kMessageSize));
  ExpectTheNightsMessagesReaddressed(before, messages);
  EXPECT_EQ(messages.substr((1 + kNightMessages) * kMessageSize), appended);
}

// A process of the undo (the one whose directory is the game's, under
// strace) stopped at the entry of the call, with that second argument
// where one is given.
bool UndoIsIn(const std::string& directory, long call, long second = -1) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path() / "cwd", error) != directory || error) continue;
    std::ifstream syscall(entry.path() / "syscall");
    long number = -1;
    std::string first;
    std::string argument;
    if (!(syscall >> number) || number != call) continue;
    if (second < 0) return true;
    if (syscall >> first >> argument && std::stol(argument, nullptr, 16) == second) return true;
  }
  return false;
}

// The recovery under strace, each of its fcntl calls on the file (the
// first is its hold's F_SETSIG) held at the entry for a while.
RunResult RecoverWithSlowHolds(const ScratchDir& dir, const std::string& file, const std::string& when) {
  return RunIn(dir, {"/DAY:0"},
               {"strace", "-f", "-qq", "-o", "/dev/null", "-P", dir / file, "-P", file, "-e",
                "inject=fcntl:delay_enter=300000:when=" + when});
}

void Append(const ScratchDir& dir, const std::string& bytes, std::atomic<std::size_t>& appended,
            const std::string& file = "TWSMF.DAT") {
  const int descriptor = open((dir / file).c_str(), O_WRONLY | O_APPEND);
  if (descriptor < 0) return;
  if (write(descriptor, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) appended += bytes.size();
  close(descriptor);
}

// The recovery run while another program appends bytes to file once, as the
// recovery starts its first hold on it; how many bytes landed.
std::size_t AppendAtTheFirstHold(const ScratchDir& dir, const std::string& file, const std::string& bytes,
                                 RunResult& run) {
  std::atomic<bool> done = false;
  std::atomic<std::size_t> appended = 0;
  std::thread appender([&] {
    while (!done && !UndoIsIn(dir.path(), kFcntl, kSetSignal)) usleep(1000);
    if (!done) Append(dir, bytes, appended, file);
  });
  run = RecoverWithSlowHolds(dir, file, "1");
  done = true;
  appender.join();
  return appended;
}

// Appending without pause from before the undo to after it: the night's
// messages are no longer the file's last records, so they stay, addressed
// to no player, and the report says so; the other program's follow whole.
TEST(UndoAppenderTest, AnAppenderThroughAllOfTheUndosLooksKeepsEveryRecord) {
  ScratchDir dir;
  MakeStoppedNight(dir);
  const std::string before = ReadFile(dir / "TWSMF.DAT");
  std::atomic<bool> done = false;
  std::atomic<std::size_t> appended = 0;
  const int descriptor = open((dir / "TWSMF.DAT").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(descriptor, 0);
  std::thread appender([&] {
    while (!done || appended == 0) {
      const std::string record = ForeignRecord(appended);
      if (write(descriptor, record.data(), record.size()) != static_cast<ssize_t>(record.size())) return;
      ++appended;
      usleep(50);
    }
  });
  while (appended == 0) usleep(100);
  const RunResult undo = RunIn(dir, {"/DAY:0"});
  done = true;
  appender.join();
  close(descriptor);
  EXPECT_EQ(undo.exit_code, 0) << undo.out;
  ExpectTheNightsMessagesStaySaid(undo);
  std::string records;
  for (std::size_t n = 0; n < appended; ++n) records += ForeignRecord(n);
  ExpectTheNightsMessagesStayBefore(dir, before, records);
  EXPECT_FALSE(FileExists(dir / "VLTRAX.JNL"));
}

// Another program holds TWSMF.DAT open through the whole undo and could
// append at any moment: the file is not cut, the night's messages stay,
// addressed to no player, and what that program writes after the undo
// follows them whole.
TEST(UndoAppenderTest, AFileAnotherProgramHasOpenIsNotCut) {
  ScratchDir dir;
  MakeStoppedNight(dir);
  const std::string before = ReadFile(dir / "TWSMF.DAT");
  const int descriptor = open((dir / "TWSMF.DAT").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(descriptor, 0);
  const RunResult undo = RunIn(dir, {"/DAY:0"});
  const std::string record = ForeignRecord(0);
  const bool appended = write(descriptor, record.data(), record.size()) == static_cast<ssize_t>(record.size());
  close(descriptor);
  ASSERT_TRUE(appended);
  EXPECT_EQ(undo.exit_code, 0) << undo.out;
  ExpectTheNightsMessagesStaySaid(undo);
  ExpectTheNightsMessagesStayBefore(dir, before, record);
  EXPECT_FALSE(FileExists(dir / "VLTRAX.JNL"));
}

// The night's messages are the file's last records when the undo looks, and
// a record of another program lands while the undo is about to cut them.
TEST(UndoAppenderTest, ARecordAppendedBetweenTheUndosLookAndItsCutIsKept) {
  ScratchDir dir;
  MakeStoppedNight(dir);
  const std::string before = ReadFile(dir / "TWSMF.DAT");
  std::atomic<bool> done = false;
  std::atomic<bool> appended = false;
  std::thread appender([&] {
    while (!done && !UndoIsIn(dir.path(), kFtruncate)) usleep(1000);
    if (done) return;
    const int descriptor = open((dir / "TWSMF.DAT").c_str(), O_WRONLY | O_APPEND);
    const std::string record = ForeignRecord(0);
    appended = write(descriptor, record.data(), record.size()) == static_cast<ssize_t>(record.size());
    close(descriptor);
  });
  const RunResult undo =
      RunIn(dir, {"/DAY:0"}, {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "inject=ftruncate:delay_enter=1000000:when=1"});
  done = true;
  appender.join();
  ASSERT_TRUE(appended) << "the undo made no cut: " << undo.out;
  EXPECT_EQ(undo.exit_code, 0) << undo.out;
  const std::string messages = ReadFile(dir / "TWSMF.DAT");
  EXPECT_EQ(messages.size() % kMessageSize, 0u) << messages.size();
  EXPECT_NE(messages.find(ForeignRecord(0)), std::string::npos) << "the other program's record was cut";
  EXPECT_EQ(messages.substr(0, kMessageSize), before.substr(0, kMessageSize));
  EXPECT_FALSE(FileExists(dir / "VLTRAX.JNL"));
}

// A record lands after the undo's look at the file's end, before its hold
// on the file: the length asked again under the hold has moved, and the
// next look finds the night's messages followed by the game's. Nothing is
// cut; they stay, addressed to no player.
TEST(UndoAppenderTest, ARecordAppendedBetweenTheUndosLookAndItsHoldIsKept) {
  ScratchDir dir;
  MakeStoppedNight(dir);
  const std::string before = ReadFile(dir / "TWSMF.DAT");
  RunResult undo;
  ASSERT_EQ(AppendAtTheFirstHold(dir, "TWSMF.DAT", ForeignRecord(0), undo), kMessageSize)
      << "the undo took no hold: " << undo.out;
  EXPECT_EQ(undo.exit_code, 0) << undo.out;
  ExpectTheNightsMessagesStaySaid(undo);
  ExpectTheNightsMessagesStayBefore(dir, before, ForeignRecord(0));
  EXPECT_FALSE(FileExists(dir / "VLTRAX.JNL"));
}

// Another program writes a record a byte at a time, one before each of the
// undo's holds: every look finds the night's messages last, followed only
// by part of a record, and every hold finds the length moved. After its
// last look the undo cuts nothing, leaves the night's messages addressed to
// no player and says so; every byte of the other program's stays.
TEST(UndoAppenderTest, AnAppenderBeforeEveryHoldGetsTheLastLookToCutNothing) {
  ScratchDir dir;
  MakeStoppedNight(dir);
  const std::string before = ReadFile(dir / "TWSMF.DAT");
  const std::string record = ForeignRecord(0);
  std::atomic<bool> done = false;
  std::atomic<std::size_t> appended = 0;
  std::thread appender([&] {
    while (!done && appended < record.size()) {
      while (!done && !UndoIsIn(dir.path(), kFcntl, kSetSignal)) usleep(500);
      if (done) return;
      Append(dir, record.substr(appended, 1), appended);
      while (!done && UndoIsIn(dir.path(), kFcntl, kSetSignal)) usleep(500);
    }
  });
  const RunResult undo = RecoverWithSlowHolds(dir, "TWSMF.DAT", "1+");
  done = true;
  appender.join();
  ASSERT_GT(appended, 1u) << "the undo held once at most: " << undo.out;
  ASSERT_LT(appended, record.size());
  EXPECT_EQ(undo.exit_code, 0) << undo.out;
  // The other program's part of a record is not counted among the night's.
  EXPECT_NE(undo.out.find(std::to_string(kNightMessages) +
                          " of its messages stay in TWSMF.DAT, addressed to no player, before the game's own records..."),
            std::string::npos)
      << undo.out;
  ExpectTheNightsMessagesStayBefore(dir, before, record.substr(0, appended));
  EXPECT_FALSE(FileExists(dir / "VLTRAX.JNL"));
}

// A committed night killed at its flush of TWOPENG.DAT, its news written:
// the finish would cut that news and write it again, and a news record of
// the game's lands between its look and its hold. The length asked again
// under the hold shows it: the night's news stays, followed by the game's
// record, and is not written twice.
TEST(UndoAppenderTest, ANewsRecordAppendedBetweenTheFinishsLookAndItsHoldIsKept) {
  constexpr std::size_t kNewsSize = 182;
  ScratchDir dir;
  MakeStoppedNight(dir, kAfterTheNews);
  const std::string before = ReadFile(dir / "TWOPENG.DAT");
  ASSERT_EQ(before.size(), 5 * kNewsSize);
  const std::string record = ForeignRecord(0).substr(0, kNewsSize);
  RunResult finish;
  ASSERT_EQ(AppendAtTheFirstHold(dir, "TWOPENG.DAT", record, finish), kNewsSize)
      << "the finish took no hold: " << finish.out;
  EXPECT_EQ(finish.exit_code, 0) << finish.out;
  EXPECT_NE(finish.out.find(" was finished: its news was added..."), std::string::npos) << finish.out;
  EXPECT_EQ(ReadFile(dir / "TWOPENG.DAT"), before + record);
  EXPECT_FALSE(FileExists(dir / "VLTRAX.JNL"));
}

}  // namespace
}  // namespace vaultrax::testing
