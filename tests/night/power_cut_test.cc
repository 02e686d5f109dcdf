// A power cut at any call of a night, of its undo or of its finishing:
// whatever the disk kept of the unsynced writes, a run after the cut, with
// play in between, leaves the night undone or whole, the play kept. The
// run after the cut comes after a reboot (a new boot id) or on the same
// boot (a file system shut down and mounted again loses the same writes).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <unordered_set>

#include "platform/boot_id.h"
#include "platform/scoped_temp_dir.h"
#include "tests/night/night_scenario.h"

namespace vaultrax::testing {
namespace {

// Crash states per cut point: every state of CrashStates where there are
// at most kMostEnumerated, else a seeded sample of kSampled distinct ones
// (even a night of two victims has 1.9 million at one of its cuts: the
// log's appends, the messages and the journal's stores all unsynced).
// A run under the sanitizers costs ten times as much: there they take a
// sample of the cut points too.
#ifdef __SANITIZE_ADDRESS__
constexpr std::size_t kCutStride = 2;
constexpr std::size_t kSampled = 20;
#else
constexpr std::size_t kCutStride = 1;
constexpr std::size_t kSampled = 200;
#endif
constexpr std::uint64_t kMostEnumerated = 2 * kSampled;

// After the cut: a reboot; the same boot with the file system mounted again
// (the kernel's unique mount id tells); or the same boot on a kernel that
// gives no unique mount id, where nothing proves the night's mapped
// progress and only the durable marks count, as after a reboot.
enum class Boot { kNew, kRemounted, kNoUniqueMountId };

struct Night {
  std::uint32_t seed;
  int players;
  int take;
  bool log;
  Boot boot = Boot::kNew;
};

void PrintTo(const Night& night, std::ostream* out) {
  *out << night.players << " players, /TAKE:" << night.take << (night.log ? " /LOG" : "") << ", seed " << night.seed
       << (night.boot == Boot::kNew         ? ", a new boot"
           : night.boot == Boot::kRemounted ? ", the same boot, mounted again"
                                            : ", the same boot, no unique mount id");
}

// A problem's kind: its text with the numbers taken out.
std::string KindOf(const std::string& problem) {
  static const std::regex kNumber(R"(-?[0-9][0-9.e+-]*)");
  return std::regex_replace(problem, kNumber, "#");
}

class PowerCutTest : public ::testing::TestWithParam<Night> {
 protected:
  void SetUp() override {
    const Night& night = GetParam();
    // Forked runs read the ids the test sets here.
    if (night.boot == Boot::kNoUniqueMountId) {
      platform::ReadUniqueMountIdFrom(MountIdFile("0"));
    }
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
    if (const char* dump = std::getenv("VAULTRAX_CRASH_DUMP"); dump != nullptr && *dump != '\0') {
      std::filesystem::create_directories(dump);
      std::ofstream calls(std::string(dump) + "/calls.txt");
      for (std::size_t n = 0, i = 0; (i = CallIndex(log_, n)) < log_.size(); ++n) {
        calls << n + 1 << " " << CallName(log_[i].kind) << " " << log_[i].name << " " << log_[i].offset << " "
              << log_[i].length << "\n";
      }
    }
  }

  // The state the cut leaves, play, a run after the cut and a clean run
  // after it; what is wrong, or empty. `night_done` is how many of the
  // night's calls were made before its stop. The runs take the machine's
  // boot id on the same boot, as the recorded runs did.
  std::string AfterTheCut(const StandInGame& played, const DirState& state, std::size_t cut, std::uint32_t seed,
                          std::size_t night_done, UndoReport report, std::size_t total_calls) {
    WriteDirState(dir_.path(), state);
    StandInGame game = played;
    game.Reseed(seed * 7919 + static_cast<std::uint32_t>(cut));
    game.Play(static_cast<int>(seed % 4));
    const DirState played_state = ReadDirState(dir_.path());
    const std::string boot = GetParam().boot == Boot::kNew ? NewBootIdFile(scratch_.path()) : std::string();
    if (GetParam().boot == Boot::kRemounted) platform::ReadUniqueMountIdFrom(MountIdFile(std::to_string(++remounts_)));
    const bool log_option = GetParam().log;
    const NightRun next = RunNight(dir_.path(), QuietArguments(log_option), {nullptr, boot});
    report.Add(next.out);
    // Where the run left no journal the clean run has nothing to act on:
    // the many states spare it.
    const bool journal_left = std::filesystem::exists(dir_ / "VLTRAX.JNL") || std::filesystem::exists(dir_ / "VLTRAX.JN_");
    NightRun clean;
    clean.exit_code = 0;
    if (journal_left) clean = RunNight(dir_.path(), QuietArguments(log_option), {nullptr, boot});
    report.Add(clean.out);
    if (!boot.empty()) std::filesystem::remove(boot);
    if (GetParam().boot == Boot::kRemounted) platform::ReadUniqueMountIdFrom({});
    std::vector<std::string> problems;
    if (clean.exit_code != 0) problems.push_back("the clean run: " + Describe(clean));
    const Judgement judgement = Judge(milestones_, night_done, report);
    if (!judgement.problem.empty()) problems.push_back(judgement.problem);
    for (const std::string& problem : CheckOutcomes(game, judgement, report)) problems.push_back(problem);
    if (problems.empty()) return "";
    const std::string kind = KindOf(problems.front());
    if (++kinds_[kind] == 1) KeepForLooking(played_state, kinds_.size());
    std::string text = "cut after call " + std::to_string(cut) + " of " + std::to_string(total_calls) +
                       ", crash state " + std::to_string(seed) + ":\n";
    for (const std::string& problem : problems) text += "  " + problem + "\n";
    return text + "the run after the cut: " + Describe(next) + "the clean run: " + Describe(clean);
  }

  void TearDown() override { platform::ReadUniqueMountIdFrom({}); }

  std::string MountIdFile(const std::string& id) {
    const std::string path = scratch_ / "mount_id";
    std::ofstream(path) << id << "\n";
    return path;
  }

  // VAULTRAX_CRASH_DUMP=DIR: the first state of each kind of failure is
  // written to DIR/N, to run the program on by hand.
  static void KeepForLooking(const DirState& state, std::size_t kind) {
    const char* dump = std::getenv("VAULTRAX_CRASH_DUMP");
    if (dump == nullptr || *dump == '\0') return;
    const std::string into = std::string(dump) + "/" + std::to_string(kind);
    std::filesystem::create_directories(into);
    WriteDirState(into, state);
  }

  // Every crash state of the cut the mode asks for, each once, to try(state, number).
  void ForEachState(const DirState& before, const std::vector<LoggedCall>& log, std::size_t cut,
                    const std::function<void(const DirState&, std::uint32_t)>& try_state) {
    const CrashStates states(before, log, cut);
    if (states.Count() != 0 && states.Count() <= kMostEnumerated) {
      enumerated_ += states.Count();
      for (std::uint64_t i = 0; i < states.Count(); ++i) try_state(states.State(i), static_cast<std::uint32_t>(i));
      return;
    }
    std::set<DirState> seen;
    for (std::uint32_t seed = 0; seen.size() < kSampled && seed < 5 * kSampled; ++seed) {
      DirState state = states.Sample(seed);
      if (!seen.insert(state).second) continue;
      ++sampled_;
      try_state(state, seed);
    }
  }

  // The cuts at every call of a traced log; night_done as AfterTheCut
  // takes it, or the cut itself when the log is the night's.
  static constexpr std::size_t kTheCut = ~std::size_t{0};
  void CutEverywhere(const StandInGame& played, const DirState& before, const std::vector<LoggedCall>& log,
                     std::size_t night_done, const UndoReport& report, const std::string& what,
                     std::vector<std::string>& failures) {
    const std::size_t total = CallCount(log);
    for (std::size_t cut = 0; cut <= total; cut += kCutStride) {
      ForEachState(before, log, cut, [&](const DirState& state, std::uint32_t number) {
        ++states_;
        const std::size_t done = night_done == kTheCut ? cut : night_done;
        const std::string failure = AfterTheCut(played, state, cut, number, done, report, total);
        if (!failure.empty()) failures.push_back(what + failure);
      });
    }
  }

  // The night stopped at a call drawn from [first, last], play, then the
  // run that acts on its journal traced and cut at any of its own calls.
  void CutTheRecovery(std::size_t first, std::size_t last, const char* acting) {
    std::mt19937 random(GetParam().seed);
    std::vector<std::string> failures;
    const std::size_t at = first + random() % (last - first + 1);
    WriteDirState(dir_.path(), game_->Start());
    RunWatched(dir_.path(), NightArguments(GetParam().take, GetParam().log), FaultInjector({.at = at}));
    StandInGame played = *game_;
    played.Reseed(static_cast<std::uint32_t>(at));
    played.Play(3);
    const DirState before = ReadDirState(dir_.path());
    NightRun run;
    const std::vector<LoggedCall> log =
        RunRecorded(dir_.path(), QuietArguments(GetParam().log), scratch_ / "recovery.log", run);
    UndoReport traced;
    traced.Add(run.out);
    if (run.exit_code != 0 || !(traced.undone || traced.finished)) {
      failures.push_back(std::string("the traced ") + acting + " after a kill at call " + std::to_string(at) + ": " +
                         Describe(run));
    } else {
      CutEverywhere(played, before, log, at - 1, traced, "the night killed at call " + std::to_string(at) + ", ",
                    failures);
    }
    ExpectNone(failures);
  }

  void ExpectNone(const std::vector<std::string>& failures) {
    if (failures.empty()) return;
    // The first failure of each kind, in full, with the others counted.
    std::string firsts;
    std::set<std::string> shown;
    for (const std::string& failure : failures) {
      const std::size_t line = failure.find(":\n  ");
      const std::string kind = line == std::string::npos ? failure : KindOf(failure.substr(line + 4, failure.find('\n', line + 4) - line - 4));
      if (shown.insert(kind).second) firsts += failure + "\n";
    }
    std::string kinds;
    for (const auto& [kind, count] : kinds_) kinds += "  " + std::to_string(count) + " x " + kind + "\n";
    ADD_FAILURE() << failures.size() << " of " << states_ << " crash states fail (night seed " << GetParam().seed
                  << "; " << enumerated_ << " enumerated, " << sampled_ << " sampled); their first problems:\n"
                  << kinds << "the first of each kind:\n"
                  << firsts;
  }

  platform::ScopedTempDir dir_;
  platform::ScopedTempDir scratch_;
  std::optional<StandInGame> game_;
  std::vector<LoggedCall> log_;
  NightMilestones milestones_;
  std::size_t states_ = 0;
  std::size_t enumerated_ = 0;
  std::size_t sampled_ = 0;
  std::map<std::string, std::size_t> kinds_;
  std::uint64_t remounts_ = 0;
};

TEST_P(PowerCutTest, ACutAtAnyCallOfTheNight) {
  std::vector<std::string> failures;
  CutEverywhere(*game_, game_->Start(), log_, kTheCut, {}, "", failures);
  ExpectNone(failures);
}

// The night killed anywhere after its journal, play, then its undo (or its
// finishing, when the kill came after the commit) cut at any of its calls.
TEST_P(PowerCutTest, ACutAtAnyCallOfTheUndo) {
  CutTheRecovery(milestones_.journal_published + 1, milestones_.journal_removed, "undo");
}

// The night killed after its commit: its finishing cut at any of its calls.
TEST_P(PowerCutTest, ACutAtAnyCallOfTheFinishing) {
  ASSERT_NE(milestones_.commit, 0u);
  CutTheRecovery(milestones_.commit + 1, milestones_.journal_removed, "finishing");
}

std::vector<Night> Nights() {
  // Three victims of four players; then nights of 9, 14 and 6.
  const std::vector<Night> nights{{31, 4, 25, true}, {11, 9, 25, true}, {12, 14, 100, false}, {13, 6, 37, false}};
  std::vector<Night> both;
  for (const Boot boot : {Boot::kNew, Boot::kRemounted, Boot::kNoUniqueMountId}) {
    for (Night night : nights) {
      night.boot = boot;
      both.push_back(night);
    }
  }
  return both;
}

INSTANTIATE_TEST_SUITE_P(Nights, PowerCutTest, ::testing::ValuesIn(Nights()), [](const auto& info) {
  return "Seed" + std::to_string(info.param.seed) +
         (info.param.boot == Boot::kNew ? "" : info.param.boot == Boot::kRemounted ? "Remounted" : "NoUniqueMountId");
});

}  // namespace
}  // namespace vaultrax::testing
