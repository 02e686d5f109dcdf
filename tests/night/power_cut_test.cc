// A power cut at any call of a night or of its undo: whatever the disk kept
// of the unsynced writes, a run after the reboot (a new boot id), with
// play in between, leaves the night undone or whole, the play kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>

#include "platform/scoped_temp_dir.h"
#include "tests/night/night_scenario.h"

namespace vaultrax::testing {
namespace {

// Crash states per cut point: the two extremes and random ones. A run
// under the sanitizers costs ten times as much: there they take a sample.
#ifdef __SANITIZE_ADDRESS__
constexpr std::uint32_t kStatesPerCut = 2;
constexpr std::size_t kCutStride = 2;
#else
constexpr std::uint32_t kStatesPerCut = 4;
constexpr std::size_t kCutStride = 1;
#endif

struct Night {
  std::uint32_t seed;
  int players;
  int take;
  bool log;
};

void PrintTo(const Night& night, std::ostream* out) {
  *out << night.players << " players, /TAKE:" << night.take << (night.log ? " /LOG" : "") << ", seed " << night.seed;
}

class PowerCutTest : public ::testing::TestWithParam<Night> {
 protected:
  void SetUp() override {
    const Night& night = GetParam();
    game_.emplace(dir_.path(), night.seed);
    game_->Create(night.players);
    const std::string copy = scratch_ / "whole";
    std::filesystem::create_directory(copy);
    WriteDirState(copy, game_->Start());
    NightRun run;
    log_ = RunRecorded(copy, NightArguments(night.take, night.log), scratch_ / "night.log", run);
    ASSERT_EQ(run.exit_code, 0) << Describe(run);
    const auto problems = game_->LearnNight(ReadDirState(copy), night.take);
    ASSERT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    milestones_ = NightMilestones::Of(log_);
  }

  // The state the cut leaves, play, a run after the reboot and a clean run
  // on the same boot; what is wrong, or empty. `night_done` is how many of
  // the night's calls were made before its stop.
  std::string AfterTheCut(const StandInGame& played, const DirState& before, const std::vector<LoggedCall>& log,
                          std::size_t cut, std::uint32_t seed, std::size_t night_done, UndoReport report) {
    WriteDirState(dir_.path(), CrashState(before, log, cut, seed));
    StandInGame game = played;
    game.Reseed(seed * 7919 + static_cast<std::uint32_t>(cut));
    game.Play(static_cast<int>(seed % 4));
    const std::string boot = NewBootIdFile(scratch_.path());
    const bool log_option = GetParam().log;
    const NightRun next = RunNight(dir_.path(), QuietArguments(log_option), {nullptr, boot});
    report.Add(next.out);
    const NightRun clean = RunNight(dir_.path(), QuietArguments(log_option), {nullptr, boot});
    report.Add(clean.out);
    std::filesystem::remove(boot);
    std::vector<std::string> problems;
    if (clean.exit_code != 0) problems.push_back("the clean run: " + Describe(clean));
    const Judgement judgement = Judge(milestones_, night_done, report);
    if (!judgement.problem.empty()) problems.push_back(judgement.problem);
    for (const std::string& problem : CheckOutcomes(game, judgement, report)) problems.push_back(problem);
    if (problems.empty()) return "";
    std::string text = "cut after call " + std::to_string(cut) + " of " + std::to_string(CallCount(log)) +
                       ", crash state " + std::to_string(seed) + ":\n";
    for (const std::string& problem : problems) text += "  " + problem + "\n";
    return text + "the run after the reboot: " + Describe(next) + "the clean run: " + Describe(clean);
  }

  void ExpectNone(const std::vector<std::string>& failures) {
    if (failures.empty()) return;
    ADD_FAILURE() << failures.size() << " crash states fail (night seed " << GetParam().seed << "); the first:\n"
                  << failures.front();
  }

  platform::ScopedTempDir dir_;
  platform::ScopedTempDir scratch_;
  std::optional<StandInGame> game_;
  std::vector<LoggedCall> log_;
  NightMilestones milestones_;
};

TEST_P(PowerCutTest, ACutAtAnyCallOfTheNight) {
  std::vector<std::string> failures;
  for (std::size_t cut = 0; cut <= milestones_.total; cut += kCutStride) {
    for (std::uint32_t seed = 0; seed < kStatesPerCut; ++seed) {
      const std::string failure = AfterTheCut(*game_, game_->Start(), log_, cut, seed, cut, {});
      if (!failure.empty()) failures.push_back(failure);
    }
  }
  ExpectNone(failures);
}

// The night killed, play, then its undo cut at any of its own calls.
TEST_P(PowerCutTest, ACutAtAnyCallOfTheUndo) {
  std::mt19937 random(GetParam().seed);
  std::vector<std::string> failures;
  for (int night_stop = 0; night_stop < 3; ++night_stop) {
    const std::size_t at = milestones_.journal_published + 1 +
                           random() % (milestones_.journal_removed - milestones_.journal_published);
    WriteDirState(dir_.path(), game_->Start());
    RunWatched(dir_.path(), NightArguments(GetParam().take, GetParam().log), FaultInjector({.at = at}));
    StandInGame played = *game_;
    played.Reseed(static_cast<std::uint32_t>(at));
    played.Play(3);
    const DirState before_undo = ReadDirState(dir_.path());
    NightRun undo;
    const std::vector<LoggedCall> undo_log =
        RunRecorded(dir_.path(), QuietArguments(GetParam().log), scratch_ / "undo.log", undo);
    UndoReport traced;
    traced.Add(undo.out);
    if (undo.exit_code != 0 || !(traced.undone || traced.finished)) {
      failures.push_back("the traced undo after a kill at call " + std::to_string(at) + ": " + Describe(undo));
      continue;
    }
    for (std::size_t cut = 0; cut <= CallCount(undo_log); cut += kCutStride) {
      for (std::uint32_t seed = 0; seed < kStatesPerCut; ++seed) {
        const std::string failure = AfterTheCut(played, before_undo, undo_log, cut, seed, at - 1, traced);
        if (!failure.empty()) failures.push_back("the night killed at call " + std::to_string(at) + ", " + failure);
      }
    }
  }
  ExpectNone(failures);
}

INSTANTIATE_TEST_SUITE_P(Nights, PowerCutTest,
                         ::testing::Values(Night{11, 9, 25, true}, Night{12, 14, 100, false}, Night{13, 6, 37, false}),
                         [](const auto& info) { return "Seed" + std::to_string(info.param.seed); });

}  // namespace
}  // namespace vaultrax::testing
