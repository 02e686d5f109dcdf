/*
 * Turns the log of a whole night into a verdict on a stopped one. NightMilestones::Of finds the
 * journal's publication, commit and removal in the log; Judge sets the calls a stopped night made
 * against them and against what later runs said; CheckOutcomes holds the game to the outcomes
 * left. The numbers fit only when both nights start from the same files and arguments.
 */
#include "tests/night/night_scenario.h"

#include <filesystem>

namespace vaultrax::testing {

std::vector<std::string> NightArguments(int take_percent, bool log) {
  std::vector<std::string> arguments{"/DAY:1234567", "/ODDS:100", "/TAKE:" + std::to_string(take_percent)};
  if (log) arguments.push_back("/LOG");
  return arguments;
}

std::vector<std::string> QuietArguments(bool log) {
  std::vector<std::string> arguments{"/DAY:0"};
  if (log) arguments.push_back("/LOG");
  return arguments;
}

NightRun RunWatched(const std::string& directory, const std::vector<std::string>& arguments, Watcher watcher,
                    const std::string& boot_id_file) {
  // Lives until RunNight returns, but the child works on its copy from the fork: what the watcher
  // counts there never shows here.
  WatchedChanges changes(std::move(watcher));
  return RunNight(directory, arguments, {&changes, boot_id_file});
}

std::vector<LoggedCall> RunRecorded(const std::string& directory, const std::vector<std::string>& arguments,
                                    const std::string& log_path, NightRun& run, Watcher next,
                                    const std::string& boot_id_file) {
  // A log left from an earlier run would otherwise pass for this one's if the run recorded
  // nothing.
  std::filesystem::remove(log_path);
  run = RunWatched(directory, arguments, Recorder(log_path, std::move(next)), boot_id_file);
  if (!std::filesystem::exists(log_path)) return {};
  return ReadCallLog(log_path);
}

NightMilestones NightMilestones::Of(const std::vector<LoggedCall>& log) {
  NightMilestones night;
  std::size_t journal_flush = 0;
  for (const LoggedCall& call : log) {
    // Stores to a mapping take no number, so that numbers here match the calls a fault is set on.
    if (call.kind == CallKind::kMappedBytes) continue;
    const std::size_t number = ++night.total;
    const bool journal = call.name == "VLTRAX.JNL";
    if (journal && call.kind == CallKind::kPublish && night.journal_published == 0) night.journal_published = number;
    // Holds the latest flush until the first news append fixes the commit: flushes at 9 and 14
    // with news at 15 give 14, and a flush at 18 no longer counts.
    if (journal && (call.kind == CallKind::kSync || call.kind == CallKind::kSyncData)) journal_flush = number;
    // The news comes only after the commit.
    if (call.name == "TWOPENG.DAT" && call.kind == CallKind::kAppend && night.commit == 0) night.commit = journal_flush;
    if (journal && call.kind == CallKind::kRemove && night.journal_removed == 0) night.journal_removed = number;
  }
  return night;
}

Judgement Judge(const NightMilestones& night, std::size_t done, const UndoReport& report) {
  const bool said = report.undone || report.finished;
  if (report.undone && report.finished) return {{Outcome::kUndone}, "the night was said to be both undone and finished"};
  if (night.journal_removed != 0 && done >= night.journal_removed) {
    return {{Outcome::kFinished}, said ? "a whole night was said to be interrupted" : ""};
  }
  if (night.journal_published == 0 || done < night.journal_published) {
    return {{Outcome::kUndone}, said ? "a night stopped before its journal was said to be interrupted" : ""};
  }
  // The commit record may reach the file before its flush. With the commit at 14, 12 calls done
  // allow only the undo, 13 allow both, 14 only the finish. One of the two holds in every case, so
  // the outcomes are never empty.
  const bool may_finish = night.commit != 0 && done + 1 >= night.commit;
  const bool may_undo = night.commit == 0 || done < night.commit;
  const std::string where =
      " (" + std::to_string(done) + " calls made, the commit at " + std::to_string(night.commit) + ")";
  if (!said) {
    std::vector<Outcome> outcomes;
    if (may_undo) outcomes.push_back(Outcome::kUndone);
    if (may_finish) outcomes.push_back(Outcome::kFinished);
    return {outcomes, "no run said what became of the interrupted night"};
  }
  // The outcome returned is the one the runs claimed, so the game is still checked against their
  // word.
  if (report.finished && !may_finish) return {{Outcome::kFinished}, "a night stopped before its commit was finished" + where};
  if (report.undone && !may_undo) return {{Outcome::kUndone}, "a committed night was undone" + where};
  return {{report.finished ? Outcome::kFinished : Outcome::kUndone}, ""};
}

std::vector<std::string> CheckOutcomes(const StandInGame& game, const Judgement& judgement, const UndoReport& report) {
  std::vector<std::string> first;
  for (std::size_t i = 0; i < judgement.outcomes.size(); ++i) {
    std::vector<std::string> problems = game.Check(judgement.outcomes[i], report);
    if (problems.empty()) return {};
    if (i == 0) first = std::move(problems);
  }
  return first;
}

std::string Describe(const NightRun& run) {
  std::string text = run.signal != 0 ? "signal " + std::to_string(run.signal) : "exit " + std::to_string(run.exit_code);
  return text + "\n" + run.out + (run.err.empty() ? "" : "stderr: " + run.err);
}

}  // namespace vaultrax::testing
