// The undo of a stopped night, and the finishing of a committed one, over
// the overlay of a dry run: what the run's own reads see at its end is what
// the same run leaves on the disk, byte for byte, and the disk under the
// overlay keeps every byte. Nights stopped at every kind of call, in forked
// children: many more cases than runs of the binary could afford.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/durable_file.h"
#include "platform/file_changes.h"
#include "platform/process.h"
#include "platform/scoped_temp_dir.h"
#include "tests/harness.h"
#include "tests/night/night_runner.h"
#include "tests/night/night_scenario.h"
#include "tests/night/watched_changes.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {
namespace {

const char* const kFiles[] = {"TWCFIG.DAT", "TWUSER.DAT", "ALIENS.DAT", "TWSMF.DAT", "TWOPENG.DAT", "VLTRAX.JNL"};

// Where the child of an overlay run leaves what its reads see at its end.
std::string view_directory;

void LeaveTheOverlaysView() {
  for (const char* name : kFiles) {
    std::vector<std::uint8_t> bytes;
    const int code = platform::ReadWholeFile(name, 64u << 20, bytes);
    if (code != kIoOk) continue;
    std::ofstream out(view_directory + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

// The game's files, the journal too, with the times news lines carry blanked:
// a finished night writes them at its own moment.
std::map<std::string, std::string> GameBytes(const std::string& directory) {
  std::map<std::string, std::string> files;
  for (const char* name : kFiles) {
    const std::string path = directory + "/" + name;
    files[name] = FileExists(path) ? ReadFile(path) : std::string("(missing)");
  }
  std::string& news = files["TWOPENG.DAT"];
  for (std::size_t at = 0; at + 182 <= news.size(); at += 182) {
    std::fill_n(news.begin() + static_cast<std::ptrdiff_t>(at + 161), 12, '\0');
  }
  return files;
}

void CopyTree(const std::string& from, const std::string& to) {
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

TEST(OverlayUndoTest, TheUndoOverTheOverlayLeavesTheViewTheDiskGets) {
  std::string failures;
  int undone = 0;
  int finished = 0;
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    std::mt19937 random(seed);
    const platform::ScopedTempDir stopped;
    const auto player_count = static_cast<std::uint16_t>(3 + random() % 30);
    tools::GameSpec game = tools::LargeGame(player_count);
    game.message_records = random() % 3;
    game.news_records = random() % 3;
    std::string error;
    ASSERT_TRUE(tools::WriteGame(stopped.path(), game, error)) << error;
    if (random() % 3 == 0) {  // a partial record ends the message file
      std::ofstream(stopped / "TWSMF.DAT", std::ios::binary | std::ios::app) << std::string(1 + random() % 185, 'p');
    }
    const bool log = random() % 2 == 0;
    const Fault fault = random() % 3 == 0 ? Fault::kDiskFull : Fault::kKill;
    const std::vector<std::string> night = NightArguments(random() % 2 == 0 ? 25 : 100, log);
    // The whole night's calls, on a copy: a stop anywhere in it, after its
    // commit point in one case of three.
    const platform::ScopedTempDir whole;
    CopyTree(stopped.path(), whole.path());
    NightRun run;
    const NightMilestones calls = NightMilestones::Of(RunRecorded(whole.path(), night, whole / "calls.log", run));
    ASSERT_GT(calls.commit, 0u) << run.out;
    const std::size_t at = random() % 3 == 0 ? calls.commit + 1 + random() % (calls.total - calls.commit)
                                             : 1 + random() % calls.total;
    RunWatched(stopped.path(), night, FaultInjector({.at = at, .fault = fault}));
    // A day of play on a balance and the news.
    std::string players = ReadFile(stopped / "TWUSER.DAT");
    const double deposit = 100.0 + random() % 1000;
    double balance;
    std::memcpy(&balance, players.data() + 1426 + 1363, 8);
    balance += deposit;
    std::memcpy(players.data() + 1426 + 1363, &balance, 8);
    WriteFile(stopped / "TWUSER.DAT", players);
    if (random() % 2 == 0) std::ofstream(stopped / "TWOPENG.DAT", std::ios::binary | std::ios::app) << std::string(182, 'N');

    const platform::ScopedTempDir on_disk;
    const platform::ScopedTempDir under_overlay;
    const platform::ScopedTempDir view;
    CopyTree(stopped.path(), on_disk.path());
    CopyTree(stopped.path(), under_overlay.path());
    const Snapshot before = TakeSnapshot(under_overlay.path());

    const NightRun real = RunNight(on_disk.path(), QuietArguments(log));
    undone += real.out.find("was undone...") != std::string::npos ? 1 : 0;
    finished += real.out.find("was finished:") != std::string::npos ? 1 : 0;
    view_directory = view.path();
    const auto overlay = platform::MakeOverlayChanges();
    bool hooked = false;
    WatchedChanges watched(
        [&hooked](const WriteCall&) {
          if (!hooked) platform::AtProcessEnd(LeaveTheOverlaysView);
          hooked = true;
          return kIoOk;
        },
        *overlay);
    const NightRun previewed = RunNight(under_overlay.path(), QuietArguments(log), {&watched, {}});

    std::string problems;
    if (previewed.exit_code != real.exit_code) problems += " exit codes " + std::to_string(previewed.exit_code) +
                                                           " and " + std::to_string(real.exit_code) + ";";
    if (previewed.out != real.out) problems += " the reports differ;";
    if (TakeSnapshot(under_overlay.path()) != before) problems += " the disk under the overlay changed;";
    if (GameBytes(view.path()) != GameBytes(on_disk.path())) problems += " the overlay's view is not what the disk got;";
    if (!problems.empty()) failures += "seed " + std::to_string(seed) + ":" + problems + "\n";
  }
  EXPECT_TRUE(failures.empty()) << failures;
  // The stops reach both ways a night is put right.
  EXPECT_GT(undone, 15);
  EXPECT_GT(finished, 3);
}

}  // namespace
}  // namespace vaultrax::testing
