// The pieces the property and power-cut tests share: the runs they make,
// where a night's milestones lie in its log, and how a stopped night must
// have ended given where it stopped.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/night/crash_states.h"
#include "tests/night/night_runner.h"
#include "tests/night/stand_in_game.h"
#include "tests/night/watched_changes.h"

namespace vaultrax::testing {

// A robbery for sure, of take_percent; with /LOG when asked.
std::vector<std::string> NightArguments(int take_percent, bool log);
// A day without one: such a run only acts on a journal it finds.
std::vector<std::string> QuietArguments(bool log);

NightRun RunWatched(const std::string& directory, const std::vector<std::string>& arguments, Watcher watcher,
                    const std::string& boot_id_file = {});
// A run logged to log_path (which it starts anew) and returned as read back.
std::vector<LoggedCall> RunRecorded(const std::string& directory, const std::vector<std::string>& arguments,
                                    const std::string& log_path, NightRun& run, Watcher next = {},
                                    const std::string& boot_id_file = {});

// 1-based call numbers in a whole night's log; 0 where it has none.
struct NightMilestones {
  std::size_t total = 0;
  std::size_t journal_published = 0;
  std::size_t commit = 0;  // the journal's flush that makes the night's commit record durable
  std::size_t journal_removed = 0;
  static NightMilestones Of(const std::vector<LoggedCall>& log);
};

// How a night that made its first `done` calls and stopped may have
// ended, given what the runs after it said: the stores to a mapping before
// the next call may or may not have reached the file, and a run stopped
// after it acted on the journal may have had no time to say so. problem
// is empty when what they said fits.
struct Judgement {
  std::vector<Outcome> outcomes;
  std::string problem;
};
Judgement Judge(const NightMilestones& night, std::size_t done, const UndoReport& report);

// The problems of the game under the first outcome that has none, or
// those of the first outcome.
std::vector<std::string> CheckOutcomes(const StandInGame& game, const Judgement& judgement, const UndoReport& report);

std::string Describe(const NightRun& run);

}  // namespace vaultrax::testing
