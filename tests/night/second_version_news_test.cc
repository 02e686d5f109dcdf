// A committed night of the second journal version, which appended its news
// a line a write, stopped between its lines: the finish keeps the lines
// that are there, puts a torn one right in place, and adds the rest once.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/scoped_temp_dir.h"
#include "recovery/fnv1a.h"
#include "recovery/night_journal.h"
#include "tests/harness.h"
#include "tests/night/night_runner.h"
#include "tests/night/night_scenario.h"
#include "tests/night/stand_in_game.h"
#include "tests/night/watched_changes.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {
namespace {

constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kPage = 4096;
constexpr std::size_t kCommitFrom = 512;  // the commit record and its check, within page 0
constexpr std::size_t kCommitTo = 2048;

void PutLe(std::string& bytes, std::size_t at, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + std::size_t(i)] = static_cast<char>(value >> (8 * i));
}

std::uint64_t Fnv(const std::string& bytes) {
  return Fnv1a64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The journal as the second version wrote it: its plan without what later
// versions added at its end (the mount id, the last records before the
// appended files' old ends, the files' identities, the mount namespace),
// its state area in that version's layout with the commit record where
// every version keeps it.
std::string AsSecondVersion(const std::string& journal) {
  DecodedJournal decoded;
  const std::vector<std::uint8_t> bytes(journal.begin(), journal.end());
  EXPECT_TRUE(DecodeJournal(bytes, decoded));
  const auto le = [&](std::size_t at, int size) {
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(journal[at + std::size_t(i)]);
    return value;
  };
  const std::size_t plan_size = le(12, 4);
  const std::size_t added = 8 + 4 + decoded.plan.messages.last_record.size() + 4 +
                            decoded.plan.news.last_record.size() + 6 * 16 + 8;
  const std::string plan = journal.substr(kHeaderSize, plan_size - added);
  const std::size_t state_offset = (kHeaderSize + plan.size() + kPage - 1) / kPage * kPage;
  std::string state(StateAreaSize(decoded.plan.victims.size(), 2), '\0');
  std::copy_n(journal.begin() + static_cast<std::ptrdiff_t>(decoded.state_offset + kCommitFrom),
              kCommitTo - kCommitFrom, state.begin() + kCommitFrom);

  std::string header = journal.substr(0, kHeaderSize);
  std::fill(header.begin() + 10, header.end(), '\0');
  std::copy_n(journal.begin() + 24, 16, header.begin() + 24);  // the boot id
  PutLe(header, 8, 2, 2);
  PutLe(header, 12, plan.size(), 4);
  PutLe(header, 16, Fnv(plan), 8);
  PutLe(header, 40, state_offset, 4);
  PutLe(header, 44, state.size(), 4);
  PutLe(header, 48, Fnv(header.substr(0, 48)), 8);
  return header + plan + std::string(state_offset - kHeaderSize - plan.size(), '\0') + state;
}

TEST(SecondVersionNewsTest, ANightStoppedBetweenItsNewsLinesIsFinishedWithEachLineOnce) {
  platform::ScopedTempDir night_dir;
  tools::GameSpec game = tools::DemoGame();
  game.game_day = 900;
  game.news_records = 3;
  std::string error;
  ASSERT_TRUE(tools::WriteGame(night_dir.path(), game, error)) << error;
  const std::string old_news = ReadFile(night_dir / "TWOPENG.DAT");
  // Stopped at its commit: the news not yet appended.
  const NightRun night = RunWatched(night_dir.path(), NightArguments(25, false), [](const WriteCall& call) {
    if (call.kind == CallKind::kAppend && call.path.ends_with("TWOPENG.DAT")) raise(SIGKILL);
    return 0;
  });
  ASSERT_EQ(night.signal, SIGKILL) << Describe(night);
  ASSERT_EQ(ReadFile(night_dir / "TWOPENG.DAT"), old_news);
  const std::string second_version = AsSecondVersion(ReadFile(night_dir / "VLTRAX.JNL"));
  // The night's four lines, as a finish of this version writes them.
  const platform::ScopedTempDir whole_dir;
  std::filesystem::copy(night_dir.path(), whole_dir.path(), std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(RunNight(whole_dir.path(), QuietArguments(false)).exit_code, 0);
  const std::string lines = ReadFile(whole_dir / "TWOPENG.DAT").substr(old_news.size());
  ASSERT_EQ(lines.size(), 4 * kNewsSize);

  for (std::size_t kept = 0; kept <= 4; ++kept) {
    for (const std::size_t torn : {std::size_t{0}, std::size_t{100}}) {
      if (kept == 4 && torn > 0) continue;
      SCOPED_TRACE(std::to_string(kept) + " lines kept, " + std::to_string(torn) + " bytes of the next");
      const platform::ScopedTempDir dir;
      std::filesystem::copy(night_dir.path(), dir.path(), std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
      WriteFile(dir / "VLTRAX.JNL", second_version);
      WriteFile(dir / "TWOPENG.DAT", old_news + lines.substr(0, kept * kNewsSize + torn));
      const NightRun finish = RunNight(dir.path(), QuietArguments(false));
      ASSERT_EQ(finish.exit_code, 0) << Describe(finish);
      EXPECT_NE(finish.out.find("was finished: its news was added..."), std::string::npos) << finish.out;
      const std::string after = ReadFile(dir / "TWOPENG.DAT");
      ASSERT_EQ(after.size(), old_news.size() + 4 * kNewsSize);
      EXPECT_EQ(after.substr(0, old_news.size()), old_news);
      for (std::size_t line = 0; line < 4; ++line) {
        const std::size_t at = old_news.size() + line * kNewsSize;
        EXPECT_EQ(NewsWithoutStamps(after.substr(at, kNewsSize)), NewsWithoutStamps(lines.substr(line * kNewsSize, kNewsSize)))
            << line;
      }
      EXPECT_FALSE(FileExists(dir / "VLTRAX.JNL"));
    }
  }
}

}  // namespace
}  // namespace vaultrax::testing
