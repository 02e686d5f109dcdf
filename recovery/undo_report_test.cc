#include "recovery/undo_report.h"

#include <gtest/gtest.h>

#include <functional>

#include "gamedata/records.h"

namespace vaultrax {
namespace {

constexpr std::uint64_t kNight = 42;

struct Night {
  NightJournal journal;
  std::vector<std::uint8_t> area;
  NightState state;
  NamedFigures named;
  ReportFacts facts;

  Night() : journal(Journal()), area(StateAreaSize(2)), state(area, 2) {
    facts.night_of = "12-25-2026";
    facts.message_file_there = true;
    facts.players_length = 10 * kPlayerRecordSize;
    facts.aliens_length = 10 * kAlienRecordSize;
    facts.named = &named;
    facts.night_key = kNight;
  }
  static NightJournal Journal() {
    NightJournal journal;
    const BalanceBytes balance{};
    journal.victims.Append(3, 1, balance);
    journal.victims.Append(5, 2, balance);
    journal.robber = 4;
    journal.messages.old_length = 2 * kMessageRecordSize;
    return journal;
  }
  void Name(NamedFile file, std::uint16_t record) { named.Add({file, record, {}, {}, kNight}); }
  void LeaveRobber() {
    state.SetRobberIntent({UndoAction::kLeaveAndReport, {}, {}});
    state.SetRobberUndoState(RobberUndo::kDone);
  }
};

std::size_t Count(const std::vector<std::string>& lines, const std::string& part) {
  std::size_t n = 0;
  for (const std::string& line : lines) n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

TEST(UndoReportTest, EachMarkHasItsLineOnce) {
  const struct {
    const char* what;
    std::function<void(Night&)> mark;
    const char* line;  // part of the one line the mark gives; none: the first line alone
    const char* absent = nullptr;
  } rows[] = {
      {"nothing marked", [](Night&) {}, nullptr},
      {"another game says only that",
       [](Night& n) { n.facts.another_game = true; n.state.SetMountChanged(); n.state.SetLeftAndReported(0); },
       "comes from another game (none of its players is here)", "mounted again"},
      {"the message file deleted", [](Night& n) { n.facts.message_file_there = false; }, "was deleted since the night"},
      {"the message file made by the night and gone", [](Night& n) {
         n.facts.message_file_there = false; n.journal.messages.old_length = 0; }, nullptr},
      {"the message file replaced", [](Night& n) { n.facts.messages_replaced = true; }, "was replaced since the night"},
      {"the files disagreed", [](Night& n) { n.state.SetFilesDisagreed(); }, "had lost some of what the night wrote"},
      {"the files disagreed, TWUSER.DAT not the night's",
       [](Night& n) { n.state.SetFilesDisagreed(); n.state.SetPlayersFile(PlayersFileVerdict::kNotTheNights); },
       "restored from a backup?", "had lost some"},
      {"mounted again", [](Night& n) { n.state.SetMountChanged(); }, "was mounted again since the night"},
      {"no unique mount id", [](Night& n) { n.state.SetNoUniqueMountId(); }, "gives no unique mount id"},
      {"another namespace", [](Night& n) { n.state.SetAnotherMountNamespace(); }, "another mount namespace"},
      {"TWUSER.DAT replaced", [](Night& n) {
         n.state.SetPlayersFile(PlayersFileVerdict::kNotTheNights); n.state.SetPlayersFileReplaced(); },
       "replaced by another file since the night"},
      {"too few players", [](Night& n) { n.state.SetPlayersFile(PlayersFileVerdict::kTooFewPlayers); },
       "player count no longer covers"},
      {"TWUSER.DAT not the night's in another directory", [](Night& n) {
         n.state.SetPlayersFile(PlayersFileVerdict::kNotTheNights); n.state.SetAnotherGameDirectory(); },
       "the journal comes from another game?", "moved or copied"},
      {"another directory", [](Night& n) { n.state.SetAnotherGameDirectory(); }, "moved or copied with its journal?"},
      {"undecided", [](Night& n) { n.facts.arithmetic = ArithmeticVerdict::kUndecided; }, "holds no victim at the night"},
      {"a victim left", [](Night& n) { n.state.SetLeftAndReported(1); }, "Player #5 was left as the game has it; check",
       "--apply-named"},
      {"a victim past the file's end", [](Night& n) { n.state.SetLeftAndReported(1); n.facts.players_length = 5; },
       "Player #5 was not undone: its record lies past the end"},
      {"a victim past the player count", [](Night& n) { n.state.SetLeftAndReported(1); n.facts.player_count = 4; },
       "lies past TWCFIG.DAT's player count"},
      {"a victim named with its figure", [](Night& n) { n.state.SetLeftAndReported(0); n.Name(NamedFile::kPlayers, 3); },
       "Player #3 was left as the game has it; its share back makes"},
      {"another night's figure is not this one's", [](Night& n) {
         n.state.SetLeftAndReported(0); n.named.Add({NamedFile::kPlayers, 3, {}, {}, kNight + 1}); },
       "check its bank balance", "--apply-named"},
      {"the figures' command", [](Night& n) {
         n.state.SetLeftAndReported(0); n.state.SetLeftAndReported(1); n.Name(NamedFile::kPlayers, 3);
         n.Name(NamedFile::kPlayers, 5); }, "vaultrax --apply-named applies the figures above"},
      {"the robber left", [](Night& n) { n.LeaveRobber(); }, "Alien #4 was left as the game has it; check its credits"},
      {"the robber past the file's end", [](Night& n) { n.LeaveRobber(); n.facts.aliens_length = 1; },
       "Alien #4 was not undone"},
      {"the robber named with its figure", [](Night& n) { n.LeaveRobber(); n.Name(NamedFile::kAliens, 4); },
       "the loot taken back makes its credits"},
      {"the robber judged, not done", [](Night& n) {
         n.state.SetRobberIntent({UndoAction::kLeaveAndReport, {}, {}}); }, nullptr},
      {"messages rewritten", [](Night& n) { n.state.SetRewritten(AppendedFile::kMessages); },
       "TWSMF.DAT was rewritten since the night"},
      {"news rewritten", [](Night& n) { n.state.SetRewritten(AppendedFile::kNews); }, "was rewritten since the night"},
      {"messages left", [](Night& n) { n.state.SetAppendedLeft(AppendedFile::kMessages, 3); },
       "3 of its messages stay in TWSMF.DAT, addressed to no player"},
      {"messages left with their address", [](Night& n) {
         n.state.SetAppendedLeft(AppendedFile::kMessages, 2); n.state.SetMessagesKeepTheirAddress(); },
       "2 of its messages stay in TWSMF.DAT, addressed to their players"},
      {"news left", [](Night& n) { n.state.SetAppendedLeft(AppendedFile::kNews, 4); }, "4 of its news lines stay"},
  };
  for (const auto& row : rows) {
    Night night;
    row.mark(night);
    const std::vector<std::string> lines = UndoReport(night.journal, night.state, night.facts);
    ASSERT_FALSE(lines.empty()) << row.what;
    EXPECT_EQ(lines[0], "\xFE The interrupted night of 12-25-2026 was undone...") << row.what;
    if (row.line == nullptr) {
      EXPECT_EQ(lines.size(), 1u) << row.what;
      continue;
    }
    EXPECT_EQ(Count(lines, row.line), 1u) << row.what;
    if (row.absent != nullptr) {
      EXPECT_EQ(Count(lines, row.absent), 0u) << row.what;
    }
  }
}

}  // namespace
}  // namespace vaultrax
