// The figures an undo named but did not apply, kept beside the journal in
// VLTRAX.NAM for the operator's one command (vaultrax --apply-named): each
// record's value when it was named and the value the undo would have
// written had the file been proven the night's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recovery/night_journal.h"

namespace vaultrax {

inline constexpr const char* kNamedFiguresName = "VLTRAX.NAM";
inline constexpr const char* kNamedFiguresTempName = "VLTRAX.NA_";

enum class NamedFile : std::uint8_t { kPlayers, kAliens };

// A balance (8 bytes) or the robber's credits (the first 6).
struct NamedFigure {
  NamedFile file = NamedFile::kPlayers;
  std::uint16_t record = 0;
  BalanceBytes before{};
  BalanceBytes after{};
  std::uint64_t night = 0;  // the key of the night whose undo named it
  bool operator==(const NamedFigure&) const = default;
};

struct NamedFigures {
  // Nights whose TWUSER.DAT the undo found neither proven nor replaced:
  // from there on it names what arithmetic would give.
  std::vector<std::uint64_t> undecided;
  std::vector<NamedFigure> figures;

  bool Undecided(std::uint64_t night) const;
  void SetUndecided(std::uint64_t night, bool undecided);
  // Replaces one of the same file, record and night: a step done again names it again.
  void Add(const NamedFigure& figure);
  bool operator==(const NamedFigures&) const = default;
};

std::string EncodeNamedFigures(const NamedFigures& named);
// None for a text no run writes.
std::optional<NamedFigures> DecodeNamedFigures(std::string_view text);

// The figure as a report shows it: a balance (a double) or credits (a Real48).
std::string FigureText(const NamedFigure& figure);

// One night from another, for the figures of two nights in one file.
std::uint64_t NightKey(const NightJournal& journal);

// The file read (empty where there is none; false where it is damaged),
// and written whole and durably, removed where nothing is left in it.
// Each returns an I/O code of io_error.h.
int ReadNamedFigures(NamedFigures& named, bool& damaged);
int WriteNamedFigures(const NamedFigures& named);

}  // namespace vaultrax
