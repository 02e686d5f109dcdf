/*
 * Writes the bank balances and credits listed in the named-figures file into the player and alien
 * files, and returns one report line per figure. ApplyNamedFigures reads the list, opens each file
 * that has figures in it, lets Apply compare and write them one by one, then syncs and closes it.
 * The list is removed last, so a run stopped earlier can be repeated: Apply recognises figures
 * that are already set.
 */
#include "recovery/apply_named.h"

#include <algorithm>
#include <span>

#include "gamedata/game_file.h"
#include "gamedata/game_path.h"
#include "gamedata/records.h"
#include "platform/dos_error.h"
#include "platform/durable_file.h"
#include "platform/exit_codes.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "recovery/named_figures.h"
#include "recovery/recovery_steps.h"

namespace vaultrax {
namespace {

constexpr std::string_view kFailedLine = "  Applying the named figures failed; run vaultrax --apply-named again.";

// What lets one Apply serve both files: where the field lies, how wide it is, and the exit code
// and words for its messages.
struct NamedTarget {
  const char* file_name;
  std::size_t record_size;
  std::size_t field_offset;
  std::size_t field_size;
  int exit_code;
  const char* who;
  const char* what;
  const char* was;
};

constexpr NamedTarget kPlayers{kPlayerFileName, kPlayerRecordSize, kBankBalanceOffset, 8, kExitPlayerFile, "Player",
                               "bank balance", "was"};
constexpr NamedTarget kAliens{kAlienFileName, kAlienRecordSize, kCreditsOffset, kReal48Size, kExitAlienFile, "Alien",
                              "credits", "were"};

// One record: its figure written where it still holds the value it was named at.
std::string Apply(platform::RecordFile& file, const NamedTarget& target, const NamedFigure& figure) {
  const std::string name = GameFileName(target.file_name);
  const std::string who = "\xFE " + std::string(target.who) + " #" + RecordNumberText(figure.record);
  // Records count from 0, and the sum is done in 64 bits. With 200-byte records and the field at
  // 16, record 3 gives 616; an 8-byte field there needs a length of at least 624.
  const std::uint64_t at = std::uint64_t{figure.record} * target.record_size + target.field_offset;
  std::uint64_t length = 0;
  StopOnFailure(platform::QueryLength(file, length), "READING " + name, target.exit_code, kFailedLine);
  if (length < at + target.field_size) return who + " was not changed: its record lies past the end of " + name + "...";
  // The comparisons below take in the whole array, so where the field is shorter, the bytes past
  // it stay zero and must be zero in before and after too.
  BalanceBytes now{};
  const std::span<std::uint8_t> field = std::span(now).first(target.field_size);
  StopOnFailure(platform::SeekTo(file, at), "READING " + name, target.exit_code, kFailedLine);
  StopOnFailure(platform::ReadExact(file, field), "READING " + name, target.exit_code, kFailedLine);
  const std::string set = who + "'s " + target.what + " " + target.was + " set to " + FigureText(figure) + "...";
  if (now == figure.after) return set;  // a run stopped before the file's removal
  // Neither the old value nor the new one: something else wrote the field since, and its value is
  // left alone. The run goes on with the next figure.
  if (now != figure.before) return who + " was not changed: its " + target.what + " changed since it was named...";
  // The read moved the position past the field, so the write needs its own seek.
  StopOnFailure(platform::SeekTo(file, at), "WRITING " + name, target.exit_code, kFailedLine);
  StopOnFailure(platform::WriteExact(file, std::span(figure.after).first(target.field_size)), "WRITING " + name,
                target.exit_code, kFailedLine);
  return set;
}

}  // namespace

std::vector<std::string> ApplyNamedFigures() {
  const std::string named_name = GameFileName(kNamedFiguresName);
  NamedFigures named;
  bool damaged = false;
  StopOnFailure(ReadNamedFigures(named, damaged), "READING " + named_name, kExitJournal, kFailedLine);
  if (damaged) {
    platform::WriteLineUnchecked(named_name + " is damaged or was not written by VAULTRAX: nothing was applied.");
    platform::StopProcess(kExitJournal);
  }
  std::vector<std::string> lines;
  if (named.figures.empty()) lines.push_back("\xFE No named figures to apply...");
  for (const NamedTarget* target : {&kPlayers, &kAliens}) {
    // Told by the table's address: a third target added to the loop would be taken for the aliens.
    const NamedFile kind = target == &kPlayers ? NamedFile::kPlayers : NamedFile::kAliens;
    // A file without figures is not opened, so trouble with it cannot stop the run.
    if (std::none_of(named.figures.begin(), named.figures.end(), [&](const NamedFigure& f) { return f.file == kind; })) {
      continue;
    }
    platform::RecordFile file;
    const std::string name = GameFileName(target->file_name);
    StopOnFailure(platform::OpenReadWrite(name, file), "OPENING " + name, target->exit_code, kFailedLine);
    for (const NamedFigure& figure : named.figures) {
      if (figure.file == kind) lines.push_back(Apply(file, *target, figure));
    }
    // The new values must be on the disk before the list that could repeat them is removed.
    StopOnFailure(platform::SyncRecordFile(file), "FLUSHING " + name, target->exit_code, kFailedLine);
    StopOnFailure(platform::CloseFile(file), "CLOSING " + name, target->exit_code, kFailedLine);
  }
  // Figures that Apply left unchanged go with the list too, and are not tried again. A list that
  // is already gone is no failure.
  const int code = platform::RemoveFileDurably(named_name);
  if (code != kFileNotFound) StopOnFailure(code, "REMOVING " + named_name, kExitJournal, kFailedLine);
  return lines;
}

}  // namespace vaultrax
