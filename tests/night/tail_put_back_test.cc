// TWSMF.DAT ended in a partial record, which the night's first message went
// over. The undo cuts the file back to its old length, then puts the
// partial record back; stopped on the way, with a message of the game's
// appended before the next run, that message is kept where it landed.
#include <signal.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/scoped_temp_dir.h"
#include "tests/harness.h"
#include "tests/night/night_runner.h"
#include "tests/night/night_scenario.h"
#include "tests/night/stand_in_game.h"
#include "tests/night/watched_changes.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {
namespace {

TEST(TailPutBackTest, AMessageAppendedAfterAStoppedPutBackIsKeptWhereItLanded) {
  const std::string partial(100, 'm');
  const std::string appended(kMessageSize, 'g');  // to no victim: ToPlayer 0x6767
  const struct {
    const char* what;
    CallKind stop_at;  // of the undo, on TWSMF.DAT
  } cases[] = {
      {"stopped after the cut, before the partial record's return", CallKind::kWriteAt},
      {"stopped before the cut", CallKind::kTruncate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::ScopedTempDir dir;
    tools::GameSpec game = tools::LargeGame(3);
    game.game_day = 900;
    std::string error;
    ASSERT_TRUE(tools::WriteGame(dir.path(), game, error)) << error;
    const std::string messages_path = dir / "TWSMF.DAT";
    WriteFile(messages_path, partial);
    const std::string boot = NewBootIdFile(dir.path());
    bool paid = false;
    const NightRun night = RunWatched(
        dir.path(), NightArguments(25, false),
        [&](const WriteCall& call) {
          if (paid) raise(SIGKILL);
          paid = call.kind == CallKind::kWriteAt && call.path.ends_with("ALIENS.DAT");
          return 0;
        },
        boot);
    ASSERT_EQ(night.signal, SIGKILL) << Describe(night);
    ASSERT_EQ(ReadFile(messages_path).size(), 6 * kMessageSize);

    const NightRun stopped = RunWatched(
        dir.path(), QuietArguments(false),
        [&](const WriteCall& call) {
          if (call.kind == c.stop_at && call.path.ends_with("TWSMF.DAT")) raise(SIGKILL);
          return 0;
        },
        boot);
    ASSERT_EQ(stopped.signal, SIGKILL) << Describe(stopped);
    const std::string left = ReadFile(messages_path);
    WriteFile(messages_path, left + appended);

    const NightRun next = RunNight(dir.path(), QuietArguments(false), {nullptr, boot});
    ASSERT_EQ(next.exit_code, 0) << Describe(next);
    EXPECT_NE(next.out.find("was undone..."), std::string::npos) << next.out;
    const std::string after = ReadFile(messages_path);
    ASSERT_GE(after.size(), left.size() + appended.size());
    EXPECT_EQ(after.substr(after.size() - appended.size()), appended) << "the game's message was moved";
    if (c.stop_at == CallKind::kWriteAt) {
      EXPECT_EQ(after, partial + appended);
    } else {
      // The game's record follows the night's: they stay, addressed to no player.
      EXPECT_EQ(after.size(), left.size() + appended.size());
      EXPECT_NE(next.out.find("6 of its messages stay in TWSMF.DAT, addressed to no player"), std::string::npos)
          << next.out;
    }
  }
}

}  // namespace
}  // namespace vaultrax::testing
