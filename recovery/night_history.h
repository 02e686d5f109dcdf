// The last nights of a game, one line each, in VLTRAX.HST beside the
// journal: what an operator reads with --nights, and what proves that the
// game was robbed today.
//
// The file is UTF-8 text, a comment line first, then one night a line (LF),
// its fields separated by one TAB:
//
//   time       ISO 8601, local with its UTC offset (2027-01-08T06:00:01+01:00),
//              of the run that began the night; a date alone for a night
//              stopped before its commit whose run left no line
//   game date  as the log heads it (01-08-02)
//   robbery    "yes" where the night began its writes, else "no"
//   robber     the alien's name; empty without a robbery
//   victims    the players the night set out to rob
//   credits    whole credits taken, digits only
//   outcome    done | failed N | undone | finished
//   night      the night's journal, 16 hex digits; "-" without one
//
// A night stopped on its way may get two lines: "failed N" from its own run
// and "undone" or "finished" from the run that put it right; both carry the
// night's time and key. Only a robbery done or finished counts as robbed.
//
// A robbery night writes its line after its commit and before its journal
// is removed: a night stopped before the line was durable still has its
// committed journal, and the next run finishes it and writes its line
// before anything asks whether the game was robbed today.
//
// A line that proves something (a robbery, or failed, undone, finished) is
// published with the whole file, durably. A night that changed nothing
// appends its line in one write, unsynced: a power cut may lose it or cut
// it short, and the reader passes over a last line without its LF (or
// followed by zeros) in silence. The reader keeps the last kHistoryNights;
// once the file is long enough to hold more, the next line publishes it
// whole, and a torn last line is dropped there too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "recovery/night_journal.h"

namespace vaultrax {

inline constexpr const char* kHistoryName = "VLTRAX.HST";
inline constexpr const char* kHistoryTempName = "VLTRAX.HS_";
inline constexpr std::size_t kHistoryNights = 1000;

enum class NightOutcome : std::uint8_t { kDone, kFailed, kUndone, kFinished };

struct NightLine {
  std::string time;
  std::string game_date;
  bool robbery = false;
  std::string robber;
  std::uint32_t victims = 0;
  std::string credits = "0";
  NightOutcome outcome = NightOutcome::kDone;
  int status = 0;  // of a failed night
  std::string key = "-";
  bool operator==(const NightLine&) const = default;
};

// ---- pure pieces ------------------------------------------------------------

std::string NightLineText(const NightLine& night);  // without its line end
bool ReadNightLine(std::string_view text, NightLine& night);
// The last kHistoryNights lines of a history file's bytes, a last line cut
// short passed over; damaged counts those left out.
std::vector<NightLine> ReadNightLines(std::string_view bytes, std::size_t& damaged);
// The whole file for these nights, the last kHistoryNights of them.
std::string HistoryFileText(const std::vector<NightLine>& nights);
std::string IsoTimeText(const platform::LocalDateTime& moment, std::int32_t utc_offset_seconds);
// What identifies a night's journal: the same for the night and its recovery.
std::string NightKey(const NightJournal& journal);
// The first night robbed on the local day (YYYY-MM-DD) of today: its time.
std::optional<std::string> FirstRobberyOn(const std::vector<NightLine>& nights, std::string_view today);
// The last count nights as a table for a terminal, or as one JSON document.
std::string NightsTable(const std::vector<NightLine>& nights, std::size_t count);
std::string NightsJson(const std::vector<NightLine>& nights, std::size_t count);

// ---- the game's history -----------------------------------------------------

// Read once a run through the file changes: a damaged or unreadable file
// is said on standard error as a warning and what can be read is kept.
const std::vector<NightLine>& NightHistory();
// The time of the game's first robbery today, by the local calendar.
std::optional<std::string> FirstRobberyToday();

// The run's own night: begun at the start of the robbery run, which gets
// its time; a robbery once its journal is made; then recorded. A run that
// stops before records it as failed with its exit code.
void BeginNightLine(std::string_view game_date);
void NoteNightRobbery(const NightJournal& journal, std::string_view robber);
void RecordNightLine(std::string_view credits);

// A stopped night put right: undone, or finished with its commit. Its own
// run's failed line, where there is one, gives it its time.
void RecordRecoveredNight(const NightJournal& journal, const std::optional<CommitRecord>& commit);

}  // namespace vaultrax
