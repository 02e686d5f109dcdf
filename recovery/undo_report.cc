// The undo's report, made from the marks.
#include "recovery/night_undo_steps.h"

namespace vaultrax {

std::vector<std::string> NightUndo::Report() {
  std::vector<std::string> lines{"\xFE The interrupted night of " + night_of_ + " was undone..."};
  if (another_game_) {
    lines.push_back("  \xFE The journal comes from another game (none of its players is here): nothing was "
                    "changed...");
    return lines;
  }
  if (journal_.messages.old_length > 0 && !state_.Rewritten(AppendedFile::kMessages) && !MessageFileThere()) {
    lines.push_back(std::string("  \xFE ") + kMessageFileName +
                    " was deleted since the night (by the game?): the night's messages went with it...");
  } else if (!state_.Rewritten(AppendedFile::kMessages) && MessageFileThere() &&
             NotTheNightsFile(journal_.files.messages, GameFileName(kMessageFileName))) {
    lines.push_back(std::string("  \xFE ") + kMessageFileName +
                    " was replaced since the night (by the game?): its records were judged by what they hold...");
  }
  const bool players_file_failed = state_.PlayersFile() == PlayersFileVerdict::kNotTheNights ||
                                   state_.PlayersFile() == PlayersFileVerdict::kTooFewPlayers;
  // Files that are not the night's disagree with its count too: their own line says why.
  if (state_.FilesDisagreed() && !players_file_failed) {
    lines.push_back("  \xFE The game's files had lost some of what the night wrote (its file system shut down?): only "
                    "what the night had made durable counted as proven...");
  }
  if (state_.MountChanged()) {
    lines.push_back("  \xFE The game's file system was mounted again since the night: only what the night had "
                    "made durable counted as proven...");
  }
  if (state_.NoUniqueMountId()) {
    lines.push_back("  \xFE The kernel gives no unique mount id, so nothing proved the night's count in memory: only "
                    "what the night had made durable counted as proven...");
  }
  if (state_.AnotherMountNamespace()) {
    lines.push_back("  \xFE This run sees the game's files through another mount namespace than the night (a "
                    "service's sandbox?): only what the night had made durable counted as proven...");
  }
  if (players_file_failed) {
    const char* why = state_.AnotherGameDirectory() ? "the journal comes from another game?"
                      : state_.PlayersFile() == PlayersFileVerdict::kTooFewPlayers
                          ? "its player count no longer covers the night's victims"
                      : state_.PlayersFileReplaced() ? "replaced by another file since the night"
                                                     : "restored from a backup?";
    lines.push_back(std::string("  \xFE ") + kPlayerFileName + " is not the file the night wrote (" + why +
                    "): only balances holding the night's value were undone...");
  } else if (state_.AnotherGameDirectory()) {
    lines.push_back("  \xFE The game directory is not the one the night ran in (moved or copied with its journal?): "
                    "its files were judged by what they hold...");
  }
  if (arithmetic_ == ArithmeticVerdict::kUndecided) {
    lines.push_back(std::string("  \xFE ") + kPlayerFileName +
                    " holds no victim at the night's value or its old one (each has played since): nothing was "
                    "given back by arithmetic...");
  }
  bool figures = false;
  const std::uint64_t players_length = players_.Length();
  for (std::size_t i = 0; i < journal_.victims.size(); ++i) {
    if (!state_.LeftAndReported(i)) continue;
    const std::uint16_t number = journal_.victims.Number(i);
    const std::string player = "  \xFE Player #" + RecordNumberText(number);
    const NamedFigure* figure = FigureOf(NamedFile::kPlayers, number);
    figures = figures || figure != nullptr;
    lines.push_back(players_length < std::uint64_t{number} * kPlayerRecordSize + kPlayerRecordSize
                        ? player + " was not undone: its record lies past the end of " + kPlayerFileName + "..."
                    : figure != nullptr ? player + " was left as the game has it; its share back makes its bank "
                                                   "balance " + FigureText(*figure) + "..."
                    : PastThePlayerCount(i)
                        ? player + " was left as the game has it (its record lies past " + kConfigFileName +
                              "'s player count); check its bank balance..."
                        : player + " was left as the game has it; check its bank balance...");
  }
  if (state_.RobberUndoState() == RobberUndo::kDone && state_.RobberIntent().action == UndoAction::kLeaveAndReport) {
    const std::uint64_t robber_end = std::uint64_t{journal_.robber} * kAlienRecordSize + kAlienRecordSize;
    const std::string alien = "  \xFE Alien #" + RecordNumberText(journal_.robber);
    const NamedFigure* figure = FigureOf(NamedFile::kAliens, journal_.robber);
    figures = figures || figure != nullptr;
    lines.push_back(aliens_.Length() < robber_end ? alien + " was not undone: its record lies past the end of " +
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
  for (const AppendedFile file : {AppendedFile::kMessages, AppendedFile::kNews}) {
    if (!state_.Rewritten(file)) continue;
    lines.push_back(std::string("  \xFE ") + (file == AppendedFile::kMessages ? kMessageFileName : kNewsFileName) +
                    " was rewritten since the night (its old records purged?): what the night added to it was "
                    "left as it is...");
  }
  if (const std::uint32_t left = state_.AppendedLeft(AppendedFile::kMessages); left > 0) {
    lines.push_back(state_.MessagesKeepTheirAddress()
                        ? "  \xFE " + std::to_string(left) + " of its messages stay in " + kMessageFileName +
                              ", addressed to their players, before the game's own records: record 0 of " +
                              kPlayerFileName + " is a player..."
                        : "  \xFE " + std::to_string(left) + " of its messages stay in " + kMessageFileName +
                              ", addressed to no player, before the game's own records...");
  }
  if (const std::uint32_t left = state_.AppendedLeft(AppendedFile::kNews); left > 0) {
    lines.push_back("  \xFE " + std::to_string(left) + " of its news lines stay in " + kNewsFileName +
                    ", before the game's own records...");
  }
  return lines;
}

}  // namespace vaultrax
