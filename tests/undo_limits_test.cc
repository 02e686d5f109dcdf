// Stopped nights at the limits of what the recovery reads and writes: a
// journal of exactly its size limit, a balance torn at a sector boundary
// inside its field, and a committed night's news over a partial record.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "recovery/fnv1a.h"
#include "tests/harness.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {
namespace {

constexpr std::size_t kMostJournalBytes = 4u * 1024 * 1024;
constexpr const char* kFriday = "2026-12-25 14:05:09";
const std::vector<std::string> kNight{"/DAY:1234567", "/ODDS:100"};
const std::vector<std::string> kQuietDay{"/DAY:0"};
const std::string kDamaged = "VLTRAX.JNL is damaged or was not written by VAULTRAX: the game was not touched.\n";

void MakeGame(const ScratchDir& dir, const tools::GameSpec& game) {
  std::string error;
  ASSERT_TRUE(tools::WriteGame(dir.path(), game, error)) << error;
}

// A kill at the first flush after the robber's credits: every balance,
// message and the loot written, no commit.
const std::vector<std::string> kAfterTheLastWrite{"strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                                  "inject=fsync:signal=SIGKILL:when=3"};

std::uint64_t Fnv(const std::string& bytes) {
  return Fnv1a64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void PutLe(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// The first version's body ends in repairs its reader skips: a body grown
// there keeps the journal what it was, at any size.
std::string FirstVersionJournalOfSize(std::size_t size) {
  constexpr std::size_t kHeader = 22;  // mark, version, body size, body check
  std::string journal = ReadFile(std::string(VAULTRAX_SOURCE_DIR) + "/fuzz/corpus/journal/first-version");
  journal.resize(size, '\0');
  const std::string body = journal.substr(kHeader);
  PutLe(journal, 10, body.size(), 4);
  PutLe(journal, 14, Fnv(body), 8);
  return journal;
}

// Writer and reader share the limit: a journal of exactly its size is read
// and undone as the same journal at its own size is; one byte more is
// refused unread and nothing is touched.
TEST(UndoLimitsTest, AJournalOfExactlyTheSizeLimitIsUndoneAndOneByteMoreIsRefused) {
  ScratchDir small;
  MakeGame(small, RobberyOnlyDemo());
  WriteFile(small / "VLTRAX.JNL", ReadFile(std::string(VAULTRAX_SOURCE_DIR) + "/fuzz/corpus/journal/first-version"));
  const RunResult expected = RunFrozenIn(small, kFriday, kQuietDay);
  ASSERT_EQ(expected.exit_code, 0) << expected.out;
  ASSERT_NE(expected.out.find(" was undone..."), std::string::npos) << expected.out;

  {
    ScratchDir dir;
    MakeGame(dir, RobberyOnlyDemo());
    WriteFile(dir / "VLTRAX.JNL", FirstVersionJournalOfSize(kMostJournalBytes));
    const RunResult result = RunFrozenIn(dir, kFriday, kQuietDay);
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_EQ(result.out, expected.out);
    EXPECT_TRUE(GameBytes(dir) == GameBytes(small));
    EXPECT_FALSE(FileExists(dir / "VLTRAX.JNL"));
  }
  {
    ScratchDir dir;
    MakeGame(dir, RobberyOnlyDemo());
    const std::string journal = FirstVersionJournalOfSize(kMostJournalBytes + 1);
    WriteFile(dir / "VLTRAX.JNL", journal);
    const auto before = GameBytes(dir);
    const RunResult result = RunFrozenIn(dir, kFriday, kQuietDay);
    EXPECT_EQ(result.exit_code, 12) << result.out;
    EXPECT_NE(result.out.find(kDamaged), std::string::npos) << result.out;
    EXPECT_TRUE(GameBytes(dir) == before);
    EXPECT_EQ(ReadFile(dir / "VLTRAX.JNL"), journal);
  }
}

// Record 45's balance (bytes 65,533 to 65,540 of TWUSER.DAT) lies across
// the sector boundary at 65,536. A power cut may keep either sector of its
// write alone; on the night's boot the count proves the victim reached, and
// either split of the night's and the old value is the night's torn write,
// put back to the old value to the byte, not taken for play.
TEST(UndoLimitsTest, ABalanceTornAtASectorBoundaryInsideItsFieldGetsItsOldValueBack) {
  constexpr std::size_t kRecord = 45;
  constexpr std::size_t kAt = kRecord * 1426 + 1363;
  constexpr std::size_t kBoundary = 65536;
  static_assert(kAt < kBoundary && kAt + 8 > kBoundary);
  constexpr std::size_t kSplit = kBoundary - kAt;
  for (const bool later_sector_kept : {true, false}) {
    SCOPED_TRACE(later_sector_kept ? "only the later sector on the disk" : "only the earlier sector on the disk");
    ScratchDir dir;
    tools::GameSpec game = tools::LargeGame(50);
    game.game_day = 900;
    game.message_records = 1;
    game.news_records = 1;
    game.players[kRecord - 1].balance = 2676.37;  // low bytes that differ from its share's
    MakeGame(dir, game);
    const auto before = GameBytes(dir);
    const RunResult stopped = RunIn(dir, kNight, kAfterTheLastWrite);
    ASSERT_EQ(stopped.signal, SIGKILL) << stopped.out;
    ASSERT_TRUE(FileExists(dir / "VLTRAX.JNL"));

    std::string players = ReadFile(dir / "TWUSER.DAT");
    const std::string old = before.at("TWUSER.DAT").substr(kAt, 8);
    const std::string night = players.substr(kAt, 8);
    const std::string torn = later_sector_kept ? old.substr(0, kSplit) + night.substr(kSplit)
                                               : night.substr(0, kSplit) + old.substr(kSplit);
    ASSERT_NE(torn, old);
    ASSERT_NE(torn, night);
    players.replace(kAt, 8, torn);
    WriteFile(dir / "TWUSER.DAT", players);

    const RunResult undo = RunIn(dir, kQuietDay);
    EXPECT_EQ(undo.exit_code, 0) << undo.out;
    EXPECT_NE(undo.out.find(" was undone..."), std::string::npos) << undo.out;
    EXPECT_EQ(undo.out.find("not undone"), std::string::npos) << undo.out;
    EXPECT_EQ(ReadFile(dir / "TWUSER.DAT").substr(kAt, 8), old);
    EXPECT_TRUE(GameBytes(dir) == before);
  }
}

// TWOPENG.DAT ends in a partial record of the game's, which a night's news
// goes over in place. A committed night killed at its news write is finished with
// the very bytes the whole night writes: the same file, to the byte.
TEST(UndoLimitsTest, ACommittedNightIsFinishedOverAPartialLastNewsRecordAsTheNightWritesIt) {
  const std::string partial(100, 'n');
  ScratchDir whole;
  MakeGame(whole, RobberyOnlyDemo());
  WriteFile(whole / "TWOPENG.DAT", ReadFile(whole / "TWOPENG.DAT") + partial);
  const RunResult night = RunFrozenIn(whole, kFriday, kNight);
  ASSERT_EQ(night.exit_code, 0) << night.out;

  ScratchDir dir;
  MakeGame(dir, RobberyOnlyDemo());
  const std::string news = dir / "TWOPENG.DAT";
  const std::string old_news = ReadFile(news) + partial;
  WriteFile(news, old_news);
  const RunResult stopped = RunFrozenIn(dir, kFriday, kNight, {"strace", "-f", "-qq", "-o", "/dev/null", "-P", news,
                                                             "-P", "TWOPENG.DAT", "-e", "inject=pwrite64:signal=SIGKILL:when=1"});
  ASSERT_TRUE(FileExists(dir / "VLTRAX.JNL"));
  ASSERT_EQ(ReadFile(news), old_news);

  const RunResult finish = RunFrozenIn(dir, kFriday, kQuietDay);
  ASSERT_EQ(finish.exit_code, 0) << finish.out;
  EXPECT_NE(finish.out.find(" was finished: its news was added..."), std::string::npos) << finish.out;
  const std::string finished = ReadFile(news);
  EXPECT_EQ(finished.size() % 182, 0u) << finished.size();
  EXPECT_EQ(finished, ReadFile(whole / "TWOPENG.DAT"));
  EXPECT_TRUE(GameBytes(dir) == GameBytes(whole));
  EXPECT_FALSE(FileExists(dir / "VLTRAX.JNL"));
}

}  // namespace
}  // namespace vaultrax::testing
