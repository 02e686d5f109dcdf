#include "recovery/undo_report.h"

#include "gamedata/game_config.h"
#include "gamedata/game_file.h"
#include "gamedata/message_news_files.h"
#include "gamedata/records.h"
#include "recovery/balance_judgement.h"

namespace vaultrax {
namespace {

const NamedFigure* FigureOf(const ReportFacts& facts, NamedFile file, std::uint16_t record) {
  return FigureOf(*facts.named, facts.night_key, file, record);
}

// Why the files were judged as they were: each cause its line.
void CauseLines(const NightJournal& journal, const NightState& state, const ReportFacts& facts,
                std::vector<std::string>& lines) {
  if (journal.messages.old_length > 0 && !state.Rewritten(AppendedFile::kMessages) && !facts.message_file_there) {
    lines.push_back(std::string("  \xFE ") + kMessageFileName +
                    " was deleted since the night (by the game?): the night's messages went with it...");
  } else if (!state.Rewritten(AppendedFile::kMessages) && facts.message_file_there &&
             facts.messages_replaced) {
    lines.push_back(std::string("  \xFE ") + kMessageFileName +
                    " was replaced since the night (by the game?): its records were judged by what they hold...");
  }
  const bool players_file_failed = state.PlayersFile() == PlayersFileVerdict::kNotTheNights ||
                                   state.PlayersFile() == PlayersFileVerdict::kTooFewPlayers;
  // Files that are not the night's disagree with its count too: their own line says why.
  if (state.FilesDisagreed() && !players_file_failed) {
    lines.push_back("  \xFE The game's files had lost some of what the night wrote (its file system shut down?): only "
                    "what the night had made durable counted as proven...");
  }
  if (state.MountChanged()) {
    lines.push_back("  \xFE The game's file system was mounted again since the night: only what the night had "
                    "made durable counted as proven...");
  }
  if (state.NoUniqueMountId()) {
    lines.push_back("  \xFE The kernel gives no unique mount id, so nothing proved the night's count in memory: only "
                    "what the night had made durable counted as proven...");
  }
  if (state.AnotherMountNamespace()) {
    lines.push_back("  \xFE This run sees the game's files through another mount namespace than the night (a "
                    "service's sandbox?): only what the night had made durable counted as proven...");
  }
  if (players_file_failed) {
    const char* why = state.AnotherGameDirectory() ? "the journal comes from another game?"
                      : state.PlayersFile() == PlayersFileVerdict::kTooFewPlayers
                          ? "its player count no longer covers the night's victims"
                      : state.PlayersFileReplaced() ? "replaced by another file since the night"
                                                     : "restored from a backup?";
    lines.push_back(std::string("  \xFE ") + kPlayerFileName + " is not the file the night wrote (" + why +
                    "): only balances holding the night's value were undone...");
  } else if (state.AnotherGameDirectory()) {
    lines.push_back("  \xFE The game directory is not the one the night ran in (moved or copied with its journal?): "
                    "its files were judged by what they hold...");
  }
  if (facts.arithmetic == ArithmeticVerdict::kUndecided) {
    lines.push_back(std::string("  \xFE ") + kPlayerFileName +
                    " holds no victim at the night's value or its old one (each has played since): nothing was "
                    "given back by arithmetic...");
  }
}

// Each record left as the game has it, and the figure it gets where one was named.
void NamedLines(const NightJournal& journal, const NightState& state, const ReportFacts& facts,
                std::vector<std::string>& lines) {
  bool figures = false;
  for (std::size_t i = 0; i < journal.victims.size(); ++i) {
    if (!state.LeftAndReported(i)) continue;
    const std::uint16_t number = journal.victims.Number(i);
    const std::string player = "  \xFE Player #" + RecordNumberText(number);
    const NamedFigure* figure = FigureOf(facts, NamedFile::kPlayers, number);
    figures = figures || figure != nullptr;
    lines.push_back(facts.players_length < std::uint64_t{number} * kPlayerRecordSize + kPlayerRecordSize
                        ? player + " was not undone: its record lies past the end of " + kPlayerFileName + "..."
                    : figure != nullptr ? player + " was left as the game has it; its share back makes its bank "
                                                   "balance " + FigureText(*figure) + "..."
                    : PastThePlayerCount(facts.player_count, journal.victims.Number(i))
                        ? player + " was left as the game has it (its record lies past " + kConfigFileName +
                              "'s player count); check its bank balance..."
                        : player + " was left as the game has it; check its bank balance...");
  }
  if (state.RobberUndoState() == RobberUndo::kDone && state.RobberIntent().action == UndoAction::kLeaveAndReport) {
    const std::uint64_t robber_end = std::uint64_t{journal.robber} * kAlienRecordSize + kAlienRecordSize;
    const std::string alien = "  \xFE Alien #" + RecordNumberText(journal.robber);
    const NamedFigure* figure = FigureOf(facts, NamedFile::kAliens, journal.robber);
    figures = figures || figure != nullptr;
    lines.push_back(facts.aliens_length < robber_end ? alien + " was not undone: its record lies past the end of " +
                                                        std::string(kAlienFileName) + "..."
                    : figure != nullptr
                        ? alien + " was left as the game has it; the loot taken back makes its credits " +
                              FigureText(*figure) + "..."
                        : alien + " was left as the game has it; check its credits...");
  }
  if (figures) {
    lines.push_back("  \xFE Nothing proves the files still hold what the night wrote: if no backup was put back "
                    "and no power cut came since the night, vaultrax --apply-named applies the figures above...");
  }
}

// What the night appended and the undo left where it is.
void AppendedLines(const NightState& state, std::vector<std::string>& lines) {
  for (const AppendedFile file : {AppendedFile::kMessages, AppendedFile::kNews}) {
    if (!state.Rewritten(file)) continue;
    lines.push_back(std::string("  \xFE ") + (file == AppendedFile::kMessages ? kMessageFileName : kNewsFileName) +
                    " was rewritten since the night (its old records purged?): what the night added to it was "
                    "left as it is...");
  }
  if (const std::uint32_t left = state.AppendedLeft(AppendedFile::kMessages); left > 0) {
    lines.push_back(state.MessagesKeepTheirAddress()
                        ? "  \xFE " + std::to_string(left) + " of its messages stay in " + kMessageFileName +
                              ", addressed to their players, before the game's own records: record 0 of " +
                              kPlayerFileName + " is a player..."
                        : "  \xFE " + std::to_string(left) + " of its messages stay in " + kMessageFileName +
                              ", addressed to no player, before the game's own records...");
  }
  if (const std::uint32_t left = state.AppendedLeft(AppendedFile::kNews); left > 0) {
    lines.push_back("  \xFE " + std::to_string(left) + " of its news lines stay in " + kNewsFileName +
                    ", before the game's own records...");
  }
}

}  // namespace

bool PastThePlayerCount(std::optional<std::uint16_t> player_count, std::uint16_t number) {
  return player_count && *player_count < number;
}

const NamedFigure* FigureOf(const NamedFigures& named, std::uint64_t night_key, NamedFile file, std::uint16_t record) {
  for (const NamedFigure& figure : named.figures) {
    if (figure.file == file && figure.record == record && figure.night == night_key) return &figure;
  }
  return nullptr;
}

std::vector<std::string> UndoReport(const NightJournal& journal, const NightState& state, const ReportFacts& facts) {
  std::vector<std::string> lines{"\xFE The interrupted night of " + facts.night_of + " was undone..."};
  if (facts.another_game) {
    lines.push_back("  \xFE The journal comes from another game (none of its players is here): nothing was "
                    "changed...");
    return lines;
  }
  CauseLines(journal, state, facts, lines);
  NamedLines(journal, state, facts, lines);
  AppendedLines(state, lines);
  return lines;
}

}  // namespace vaultrax
