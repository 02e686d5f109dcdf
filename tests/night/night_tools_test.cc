// The night tests' own tools, checked against the program they watch: the
// forked runner, the fault injector's count, the recorder's log and the
// crash states built from it.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <set>

#include "platform/scoped_temp_dir.h"
#include "tests/night/night_scenario.h"

namespace vaultrax::testing {
namespace {

class NightToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    game_.Create(12);
    std::filesystem::create_directory(scratch_ / "whole");
    WriteDirState(scratch_ / "whole", game_.Start());
    NightRun run;
    log_ = RunRecorded(scratch_ / "whole", NightArguments(25, true), scratch_ / "night.log", run);
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    whole_ = ReadDirState(scratch_ / "whole");
  }

  platform::ScopedTempDir dir_;
  platform::ScopedTempDir scratch_;
  StandInGame game_{dir_.path(), 7};
  std::vector<LoggedCall> log_;
  DirState whole_;
};

TEST_F(NightToolsTest, TheRecordedCallsAreTheOnesTheInjectorCounts) {
  const std::size_t total = CallCount(log_);
  ASSERT_GT(total, 2 * game_.Victims().size());
  const NightMilestones night = NightMilestones::Of(log_);
  EXPECT_GT(night.journal_published, 0u);
  EXPECT_GT(night.journal_removed, night.journal_published);
  // One past the last call stops nothing; the last call itself is stopped,
  // and the log of a killed run holds exactly the calls before the kill.
  WriteDirState(dir_.path(), game_.Start());
  EXPECT_EQ(RunWatched(dir_.path(), NightArguments(25, true), FaultInjector({.at = total + 1})).exit_code, 0);
  for (const std::size_t at : {std::size_t{1}, night.journal_published + 1, total}) {
    SCOPED_TRACE(at);
    WriteDirState(dir_.path(), game_.Start());
    NightRun run;
    const auto killed =
        RunRecorded(dir_.path(), NightArguments(25, true), scratch_ / "killed.log", run, FaultInjector({.at = at}));
    EXPECT_EQ(run.signal, SIGKILL);
    EXPECT_EQ(CallCount(killed), at - 1);
  }
  WriteDirState(dir_.path(), game_.Start());
  const NightRun full = RunWatched(dir_.path(), NightArguments(25, true),
                                   FaultInjector({.at = night.journal_published, .fault = Fault::kDiskFull}));
  EXPECT_EQ(full.exit_code, 12) << Describe(full);
  EXPECT_NE(full.out.find("**ERROR** Disk write error"), std::string::npos) << full.out;
}

TEST_F(NightToolsTest, ACrashStateKeepingEverythingIsTheDirectoryTheRunLeft) {
  DirState kept = CrashState(game_.Start(), log_, CallCount(log_), 1);
  DirState left = whole_;
  left.erase("VLTRAX.HST");  // published unwatched: no crash state holds it
  EXPECT_EQ(kept, left);
  // Halfway, everything kept is what the files held at that call.
  const NightMilestones night = NightMilestones::Of(log_);
  const std::size_t halfway = (night.journal_published + night.journal_removed) / 2;
  WriteDirState(dir_.path(), game_.Start());
  RunWatched(dir_.path(), NightArguments(25, true), FaultInjector({.at = halfway + 1}));
  DirState killed = ReadDirState(dir_.path());
  DirState built = CrashState(game_.Start(), log_, halfway, 1);
  // The stamps differ between the two runs.
  for (DirState* state : {&killed, &built}) {
    state->erase("VLTRAX.LOG");
    state->erase("VLTRAX.JNL");
    (*state)["TWSMF.DAT"] = MessageWithoutStamps((*state)["TWSMF.DAT"]);
  }
  EXPECT_EQ(built, killed);
}

// A hand-made log: a journal published, then a write across sectors, an
// append and a new file, none of them synced but the append's.
TEST(CrashStateTest, UnsyncedWritesTearAtSectorsAndSyncedOnesStay) {
  const DirState before{{"A.DAT", std::string(2000, 'a')}, {"B.DAT", std::string(1024, 'b')}};
  std::vector<LoggedCall> log;
  log.push_back({CallKind::kPublish, 0, "J.JNL", 0, 0, "journal"});
  log.push_back({CallKind::kWriteAt, 0, "A.DAT", 100, 0, std::string(1000, 'x')});
  log.push_back({CallKind::kAppend, 0, "B.DAT", 1024, 0, std::string(186, 'y')});
  log.push_back({CallKind::kOpen, O_RDWR | O_CREAT | O_APPEND, "C.DAT", 0, 0, ""});
  log.push_back({CallKind::kAppend, 0, "C.DAT", 0, 0, std::string(10, 'z')});
  log.push_back({CallKind::kWriteAt, 0, "B.DAT", 0, 0, std::string(10, 's')});
  log.push_back({CallKind::kSyncData, 0, "B.DAT", 0, 0, ""});
  std::set<std::string> a_states;
  std::set<std::string> c_states;
  for (std::uint32_t seed = 0; seed < 400; ++seed) {
    const DirState after = CrashState(before, log, 7, seed);
    const std::string& a = after.at("A.DAT");
    ASSERT_EQ(a.size(), 2000u);
    // Sectors [100, 512), [512, 1024) and [1024, 1100) each old or new.
    std::string shape;
    for (const auto& [from, to] : {std::pair{100, 512}, std::pair{512, 1024}, std::pair{1024, 1100}}) {
      const std::string sector = a.substr(from, to - from);
      ASSERT_TRUE(sector == std::string(sector.size(), 'a') || sector == std::string(sector.size(), 'x')) << seed;
      shape += sector[0];
    }
    a_states.insert(shape);
    EXPECT_EQ(after.at("B.DAT"), std::string(10, 's') + std::string(1014, 'b') + std::string(186, 'y'));
    EXPECT_EQ(after.at("J.JNL"), "journal");
    const auto c = after.find("C.DAT");
    c_states.insert(c == after.end() ? "gone" : c->second);
  }
  EXPECT_EQ(a_states.size(), 8u);
  // The new file: gone, empty, with its length but no data, or whole.
  EXPECT_EQ(c_states, (std::set<std::string>{"gone", "", std::string(10, '\0'), std::string(10, 'z')}));
  // Seed 0 keeps nothing unsynced, seed 1 all of it.
  EXPECT_EQ(CrashState(before, log, 7, 0).at("A.DAT"), std::string(2000, 'a'));
  EXPECT_EQ(CrashState(before, log, 7, 1).at("A.DAT"),
            std::string(100, 'a') + std::string(1000, 'x') + std::string(900, 'a'));
  // Counted, the same states each once: A's 8 by C's 4.
  const CrashStates every(before, log, 7);
  ASSERT_EQ(every.Count(), 32u);
  std::set<DirState> states;
  for (std::uint64_t i = 0; i < every.Count(); ++i) states.insert(every.State(i));
  EXPECT_EQ(states.size(), 32u);
  for (std::uint32_t seed = 0; seed < 100; ++seed) {
    EXPECT_TRUE(states.contains(CrashState(before, log, 7, seed))) << seed;
    EXPECT_TRUE(states.contains(every.Sample(seed))) << seed;
  }
}

}  // namespace
}  // namespace vaultrax::testing

namespace vaultrax::testing {
namespace {

// Stores to a mapping are no calls: the recorder logs the sectors they
// changed ahead of the next call, and a crash state treats them as writes.
TEST(RecorderTest, LogsTheSectorsAMappingChangedAheadOfTheNextCall) {
  const platform::ScopedTempDir dir;
  const std::string log_path = dir / "calls.log";
  WatchedChanges changes(Recorder(log_path));
  platform::RecordFile file;
  ASSERT_EQ(changes.Open(dir / "J.JNL", O_RDWR | O_CREAT, file), kIoOk);
  ASSERT_EQ(changes.WriteAt(file, 0, std::vector<std::uint8_t>(8192, 0)), kIoOk);
  std::span<std::uint8_t> mapping;
  ASSERT_EQ(changes.MapShared(file, 4096, 2048, mapping), kIoOk);
  mapping[10] = 1;
  ASSERT_EQ(changes.SyncData(file), kIoOk);
  mapping[1000] = 2;
  mapping[1001] = 3;
  ASSERT_EQ(changes.Close(file), kIoOk);
  const std::vector<LoggedCall> log = ReadCallLog(log_path);
  std::vector<std::pair<CallKind, std::uint64_t>> seen;
  for (const LoggedCall& call : log) seen.emplace_back(call.kind, call.offset);
  // The first look logs the whole mapping, later ones only what changed.
  const std::vector<std::pair<CallKind, std::uint64_t>> wanted{
      {CallKind::kOpen, 0},           {CallKind::kWriteAt, 0},        {CallKind::kMapShared, 4096},
      {CallKind::kMappedBytes, 4096}, {CallKind::kMappedBytes, 4608}, {CallKind::kMappedBytes, 5120},
      {CallKind::kMappedBytes, 5632}, {CallKind::kSyncData, 0},       {CallKind::kMappedBytes, 4608},
      {CallKind::kClose, 0}};
  EXPECT_EQ(seen, wanted);
  EXPECT_EQ(CallCount(log), 5u);
  std::string file_bytes(8192, '\0');
  file_bytes[4096 + 10] = 1;
  EXPECT_EQ(CrashState({}, log, 5, 0).at("J.JNL"), file_bytes);
  file_bytes[4096 + 1000] = 2;
  file_bytes[4096 + 1001] = 3;
  EXPECT_EQ(CrashState({}, log, 5, 1).at("J.JNL"), file_bytes);
}

}  // namespace
}  // namespace vaultrax::testing
