// The undo's report, made from the marks and the files' lengths as they
// are now: a run stopped before the journal's removal tells all of it again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "recovery/file_verdict.h"
#include "recovery/named_figures.h"
#include "recovery/night_journal.h"

namespace vaultrax {

// What the report needs beside the journal and its marks.
struct ReportFacts {
  std::string night_of;  // the night's date
  bool another_game = false;  // no player of the journal is here
  bool message_file_there = false;
  bool messages_replaced = false;  // TWSMF.DAT has another device or inode than the night's
  ArithmeticVerdict arithmetic = ArithmeticVerdict::kTheNights;
  std::uint64_t players_length = 0;
  std::uint64_t aliens_length = 0;
  std::optional<std::uint16_t> player_count;  // TWCFIG.DAT's now
  const NamedFigures* named = nullptr;
  std::uint64_t night_key = 0;
};

std::vector<std::string> UndoReport(const NightJournal& journal, const NightState& state, const ReportFacts& facts);

// A record past TWCFIG.DAT's player count is no player the game counts.
bool PastThePlayerCount(std::optional<std::uint16_t> player_count, std::uint16_t number);

// The figure named for this night's record, if any.
const NamedFigure* FigureOf(const NamedFigures& named, std::uint64_t night_key, NamedFile file, std::uint16_t record);

}  // namespace vaultrax
