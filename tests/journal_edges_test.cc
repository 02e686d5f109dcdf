// Journals at the edges of what a run reads: its size limit, and a first
// version whose mark is damaged while the check of its body holds.
#include <gtest/gtest.h>

#include <map>

#include "tests/harness.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {
namespace {

constexpr std::size_t kMostJournalBytes = 4u * 1024 * 1024;

void MakeDemo(const ScratchDir& dir) {
  tools::GameSpec game = tools::DemoGame();
  game.game_day = 900;
  game.message_records = 1;
  game.news_records = 1;
  std::string error;
  ASSERT_TRUE(tools::WriteGame(dir.path(), game, error)) << error;
}

RunResult RunIn(const ScratchDir& dir) {
  RunOptions options;
  options.cwd = dir.path();
  return RunVaultrax({"/DAY:1234567", "/ODDS:100"}, options);
}

const std::string kDamaged = "VLTRAX.JNL is damaged or was not written by VAULTRAX: the game was not touched.\n";

// A journal of the limit's size is read (its newer version is then told);
// one byte more is refused unread, as damaged.
TEST(JournalEdgesTest, AJournalOfTheSizeLimitIsReadAndOneByteMoreIsRefused) {
  const struct {
    std::size_t size;
    std::string line;
  } cases[] = {{kMostJournalBytes, "VLTRAX.JNL was written by a newer vaultrax; run that version: the game was not touched.\n"},
               {kMostJournalBytes + 1, kDamaged}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    ScratchDir dir;
    MakeDemo(dir);
    std::string journal(c.size, '\0');
    journal.replace(0, 10, std::string("VLTRXJNL\xFF\x7F", 10));
    WriteFile(dir / "VLTRAX.JNL", journal);
    const auto before = GameBytes(dir);
    const RunResult result = RunIn(dir);
    EXPECT_EQ(result.exit_code, 12) << result.out;
    EXPECT_NE(result.out.find(c.line), std::string::npos) << result.out;
    EXPECT_TRUE(GameBytes(dir) == before);
    EXPECT_EQ(ReadFile(dir / "VLTRAX.JNL"), journal);
  }
}

// The first version checks its body, not its mark: a damaged mark alone
// makes the file no journal, whatever the check says.
TEST(JournalEdgesTest, AFirstVersionJournalWithADamagedMarkIsRefused) {
  const std::string first_version = ReadFile(std::string(VAULTRAX_SOURCE_DIR) + "/fuzz/corpus/journal/first-version");
  ASSERT_EQ(first_version.substr(0, 10), std::string("VLTRXJNL\x01\x00", 10));
  {
    ScratchDir dir;
    MakeDemo(dir);
    WriteFile(dir / "VLTRAX.JNL", first_version);
    const RunResult intact = RunIn(dir);
    EXPECT_EQ(intact.out.find(kDamaged), std::string::npos) << intact.out;
  }
  for (std::size_t at = 0; at < 8; ++at) {
    SCOPED_TRACE(at);
    ScratchDir dir;
    MakeDemo(dir);
    std::string journal = first_version;
    journal[at] ^= 0x20;  // the mark in the other case: still letters
    WriteFile(dir / "VLTRAX.JNL", journal);
    const auto before = GameBytes(dir);
    const RunResult result = RunIn(dir);
    EXPECT_EQ(result.exit_code, 12) << result.out;
    EXPECT_NE(result.out.find(kDamaged), std::string::npos) << result.out;
    EXPECT_TRUE(GameBytes(dir) == before);
    EXPECT_EQ(ReadFile(dir / "VLTRAX.JNL"), journal);
  }
}

}  // namespace
}  // namespace vaultrax::testing
