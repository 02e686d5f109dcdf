// A night stopped anywhere (a kill, a full disk, an I/O error), play, an
// undo perhaps stopped too, more play, then a clean run: the game holds what
// its own changes give, without the night or with the whole of it.
//
// Each case comes from its seed. VAULTRAX_PROPERTY_SEED=N runs case N alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>

#include "platform/scoped_temp_dir.h"
#include "tests/night/night_scenario.h"

namespace vaultrax::testing {
namespace {

constexpr std::uint32_t kShards = 6;
constexpr std::uint32_t kCasesPerShard = 50;

enum class NightStop { kAnyCall, kJustAfterTheJournal, kInsideTheJournalsWrite };

struct Case {
  std::uint32_t seed = 0;
  int players = 0;
  int take = 25;
  bool log = false;
  NightStop stop = NightStop::kAnyCall;
  Fault night_fault = Fault::kKill;
  int play = 0;
  bool stop_undo = false;
  Fault undo_fault = Fault::kKill;
  int more_play = 0;
  std::uint32_t draw = 0;  // for the stopping calls, once their counts are known
};

Fault AnyFault(std::mt19937& random) {
  const unsigned pick = random() % 4;
  return pick < 2 ? Fault::kKill : pick == 2 ? Fault::kDiskFull : Fault::kIoError;
}

Case MakeCase(std::uint32_t seed) {
  std::mt19937 random(seed);
  Case c;
  c.seed = seed;
  c.players = 3 + static_cast<int>(random() % 38);
  const int takes[] = {25, 25, 100, 1 + static_cast<int>(random() % 99)};
  c.take = takes[random() % 4];
  c.log = random() % 2 == 0;
  const unsigned stop = random() % 20;
  c.stop = stop == 0 ? NightStop::kJustAfterTheJournal : stop == 1 ? NightStop::kInsideTheJournalsWrite : NightStop::kAnyCall;
  c.night_fault = c.stop == NightStop::kInsideTheJournalsWrite ? Fault::kKill : AnyFault(random);
  c.play = static_cast<int>(random() % 7);
  c.stop_undo = random() % 5 < 2;
  c.undo_fault = AnyFault(random);
  c.more_play = static_cast<int>(random() % 4);
  c.draw = static_cast<std::uint32_t>(random());
  return c;
}

std::string Describe(const Case& c) {
  std::ostringstream text;
  text << "seed " << c.seed << " (VAULTRAX_PROPERTY_SEED=" << c.seed << "): " << c.players << " players, /TAKE:" << c.take
       << (c.log ? " /LOG" : "") << ", the night stopped by " << FaultName(c.night_fault)
       << (c.stop == NightStop::kJustAfterTheJournal    ? " just after its journal"
           : c.stop == NightStop::kInsideTheJournalsWrite ? " inside its journal's write"
                                                         : "")
       << ", " << c.play << " changes of play";
  if (c.stop_undo) text << ", the undo stopped by " << FaultName(c.undo_fault);
  text << ", " << c.more_play << " more";
  return text.str();
}

// Every problem of the case, with what the runs printed; empty when none.
std::string RunCase(const Case& c) {
  const platform::ScopedTempDir game_dir;
  const platform::ScopedTempDir scratch;
  std::mt19937 draw(c.draw);
  StandInGame game(game_dir.path(), c.seed);
  game.Create(c.players);
  std::string transcript;
  std::vector<std::string> problems;

  // The whole night on a copy: its calls, and what it writes.
  const std::string copy = scratch / "whole";
  std::filesystem::create_directory(copy);
  WriteDirState(copy, game.Start());
  const std::vector<std::string> night_arguments = NightArguments(c.take, c.log);
  NightRun run;
  const std::vector<LoggedCall> log = RunRecorded(copy, night_arguments, scratch / "night.log", run);
  if (run.exit_code != 0) return "the whole night failed: " + Describe(run);
  for (const std::string& problem : game.LearnNight(ReadDirState(copy), c.take)) problems.push_back(problem);
  const NightMilestones night = NightMilestones::Of(log);

  FaultPlan stop{.fault = c.night_fault};
  switch (c.stop) {
    case NightStop::kAnyCall: stop.at = 1 + draw() % night.total; break;
    case NightStop::kJustAfterTheJournal: stop.at = night.journal_published + 1; break;
    case NightStop::kInsideTheJournalsWrite:
      stop.at = night.journal_published;
      stop.torn_publish = true;
      break;
  }
  transcript += "the night, stopped at call " + std::to_string(stop.at) + " of " + std::to_string(night.total) + " (" +
                CallName(log[CallIndex(log, stop.at - 1)].kind) + " " + log[CallIndex(log, stop.at - 1)].name +
                "; journal " + std::to_string(night.journal_published) + ", commit " + std::to_string(night.commit) +
                ", removed " + std::to_string(night.journal_removed) + "): ";
  // A kill at a balance or credit write leaves it in flight: only its value tells.
  std::set<int> in_flight;
  bool robber_in_flight = false;
  const auto note_in_flight = [&](const LoggedCall& call, Fault fault) {
    if (fault != Fault::kKill || call.kind != CallKind::kWriteAt) return;
    if (call.name == "TWUSER.DAT") in_flight.insert(static_cast<int>(call.offset / kPlayerSize));
    if (call.name == "ALIENS.DAT") robber_in_flight = true;
  };
  note_in_flight(log[CallIndex(log, stop.at - 1)], c.night_fault);
  run = RunWatched(game_dir.path(), night_arguments, FaultInjector(stop));
  transcript += Describe(run);
  UndoReport report;
  // A night stopped for want of room puts itself right and says so.
  report.Add(run.out);
  // A failure the night may pass over (the removal of a temporary journal
  // that is not there) does not stop it.
  const std::size_t night_done = run.exit_code == 0 ? night.total : stop.at - 1;
  game.Play(c.play);

  const std::vector<std::string> quiet = QuietArguments(c.log);
  if (c.stop_undo) {
    const std::string undo_copy = scratch / "undo";
    std::filesystem::create_directory(undo_copy);
    WriteDirState(undo_copy, ReadDirState(game_dir.path()));
    NightRun counted;
    const std::vector<LoggedCall> undo_log = RunRecorded(undo_copy, quiet, scratch / "undo.log", counted);
    const std::size_t calls = CallCount(undo_log);
    const FaultPlan undo_stop{.at = calls == 0 ? 0 : 1 + draw() % calls, .fault = c.undo_fault};
    if (undo_stop.at != 0) note_in_flight(undo_log[CallIndex(undo_log, undo_stop.at - 1)], c.undo_fault);
    run = RunWatched(game_dir.path(), quiet, FaultInjector(undo_stop));
    transcript += "the undo, stopped at call " + std::to_string(undo_stop.at) + " of " + std::to_string(calls) + ": " +
                  Describe(run);
    report.Add(run.out);
    game.Play(c.more_play);
  }
  run = RunNight(game_dir.path(), quiet);
  transcript += "the clean run: " + Describe(run);
  report.Add(run.out);
  if (run.exit_code != 0) problems.push_back("the clean run ended with " + std::to_string(run.exit_code));

  // The undo keeps what it did in its marks and removes the journal only once
  // it has said so: the clean run after a stopped undo tells all of it.
  const Judgement judgement = Judge(night, night_done, report);
  if (!judgement.problem.empty()) problems.push_back(judgement.problem);
  for (const std::string& problem : CheckOutcomes(game, judgement, report)) problems.push_back(problem);
  // Every run here is on the same boot: a named record needs a cause.
  for (const std::string& problem : game.NamedWithoutCause(report, in_flight, robber_in_flight)) {
    problems.push_back(problem);
  }
  if (problems.empty()) return "";
  std::string text = Describe(c) + "\n";
  for (const std::string& problem : problems) text += "  " + problem + "\n";
  return text + transcript;
}

class NightPropertyTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(NightPropertyTest, AStoppedNightEndsUndoneOrWholeWithThePlayKept) {
  const char* only = std::getenv("VAULTRAX_PROPERTY_SEED");
  std::vector<std::uint32_t> seeds;
  if (only != nullptr) {
    if (GetParam() != 0) GTEST_SKIP() << "VAULTRAX_PROPERTY_SEED runs its one case in shard 0";
    seeds.push_back(static_cast<std::uint32_t>(std::strtoul(only, nullptr, 10)));
  } else {
    for (std::uint32_t i = 0; i < kCasesPerShard; ++i) seeds.push_back(GetParam() * kCasesPerShard + i + 1);
  }
  int failures = 0;
  for (const std::uint32_t seed : seeds) {
    const std::string failure = RunCase(MakeCase(seed));
    if (failure.empty()) continue;
    // A few in full are enough to go on; the seeds say where the rest are.
    if (++failures <= 3) {
      ADD_FAILURE() << failure;
    } else {
      ADD_FAILURE() << "seed " << seed << " fails too";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, NightPropertyTest, ::testing::Range<std::uint32_t>(0, kShards));

}  // namespace
}  // namespace vaultrax::testing
