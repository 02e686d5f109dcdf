/*
 * Keeps a history of nights as a text file of TAB-separated lines, and shows it as a table or as
 * JSON. A run calls BeginNightLine, then NoteNightRobbery if there is a robbery, then
 * RecordNightLine; a stop before that last call writes the line as failed instead. The line
 * gathers in own_night, and its recorded flag keeps it from being written twice. The file is read
 * once, on first need, into history, which AddNight extends and publishes whole.
 * RecordRecoveredNight adds a line for a night that recovery finished or undid, matched to earlier
 * lines by key.
 */
#include "recovery/night_history.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "calendar/calendar.h"
#include "gamedata/game_path.h"
#include "gamedata/little_endian.h"
#include "gamedata/records.h"
#include "platform/dos_error.h"
#include "platform/durable_file.h"
#include "platform/failure_cause.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/standard_streams.h"
#include "recovery/fnv1a.h"
#include "text/real48.h"
#include "text/text_format.h"

namespace vaultrax {
namespace {

constexpr char kSeparator = '\t';
constexpr std::string_view kHeading =
    "# vaultrax nights: time, game date, robbery, robber, victims, credits, outcome, night (TAB between)";
// A thousand lines of the longest names, well inside.
constexpr std::size_t kMostHistorySize = 1024 * 1024;
// The longest line a night writes (or a reader takes): every field at its
// longest, the robber's name three bytes a glyph, seven TABs and the LF.
constexpr std::size_t kLongestNightLine = 40 + 10 + 3 + kAlienName.capacity * 3 + 5 + 40 + 10 + 16 + 8;
// Past this length the file holds more nights than are kept, whatever
// their lines: the next line publishes it whole, the older ones dropped.
constexpr std::uint64_t kMostAppendedHistory = kHistoryNights * kLongestNightLine;
// Appending stops at this length, so a file grown that way stays within what LoadedHistory is
// ready to read.
static_assert(kMostAppendedHistory < kMostHistorySize / 2);
// What follows the name in the justice news; RobberOf cuts the name out before it.
constexpr std::string_view kJusticeEnd = "~c to justice.";

// False for an empty text, so the number conversions behind it are not handed one.
bool AllDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string OutcomeText(const NightLine& night) {
  switch (night.outcome) {
    case NightOutcome::kDone: return "done";
    case NightOutcome::kFailed: return "failed " + std::to_string(night.status);
    case NightOutcome::kUndone: return "undone";
    case NightOutcome::kFinished: return "finished";
  }
  // Reached only by a value outside the four named ones.
  return "done";
}

// The reverse of OutcomeText. Ten characters leave "failed " three digits, so the status is at
// most 999 and stoi cannot overflow. Any outcome but failed leaves the status 0.
bool ReadOutcome(std::string_view text, NightLine& night) {
  night.status = 0;
  if (text == "done") {
    night.outcome = NightOutcome::kDone;
  } else if (text == "undone") {
    night.outcome = NightOutcome::kUndone;
  } else if (text == "finished") {
    night.outcome = NightOutcome::kFinished;
  } else if (text.starts_with("failed ") && AllDigits(text.substr(7)) && text.size() <= 10) {
    night.outcome = NightOutcome::kFailed;
    night.status = std::stoi(std::string(text.substr(7)));
  } else {
    return false;
  }
  return true;
}

// YYYY-MM-DD, then anything of a time.
bool LooksLikeIsoTime(std::string_view text) {
  // Forty is also the time's share of kLongestNightLine: the two must change together.
  if (text.size() < 10 || text.size() > 40) return false;
  // Only the shape is checked, not the ranges: a month 13 passes.
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

bool HasControlByte(std::string_view text) {
  // Compared as unsigned: the bytes of UTF-8 names from 0x80 up would otherwise be negative and
  // count as control bytes.
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// Drops separators, so "1,234" becomes "1234". The digits of a fraction would be kept too, so the
// amount must be a whole one. With no digit it gives "0", because ReadNightLine refuses an empty
// amount.
std::string DigitsOf(std::string_view amount) {
  std::string digits;
  for (char c : amount) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits.empty() ? "0" : digits;
}

std::string Grouped(std::string_view digits) {
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits is left: "1234567" has 6 left at the second
    // digit and 3 at the fifth, giving "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// Code points, for a column of UTF-8 text.
std::size_t Width(std::string_view text) {
  // UTF-8 continuation bytes (10xxxxxx) are passed over, so a letter of two bytes counts once.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string Padded(std::string_view text, std::size_t width, bool right) {
  // A text wider than its column gets no padding; the bare subtraction would wrap.
  const std::string pad(width > Width(text) ? width - Width(text) : 0, ' ');
  return right ? pad + std::string(text) : std::string(text) + pad;
}

std::string JsonText(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      std::array<char, 8> escaped{};
      std::snprintf(escaped.data(), escaped.size(), "\\u%04x", static_cast<unsigned>(c));
      out += escaped.data();
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The newest nights stand at the end. The span points into the vector, which must stay unchanged
// while it is used; a count larger than the history gives the whole of it.
std::span<const NightLine> LastOf(const std::vector<NightLine>& nights, std::size_t count) {
  const std::size_t shown = std::min(count, nights.size());
  return std::span(nights).subspan(nights.size() - shown);
}

// Carries the hash on in place, so the calls' order is part of the result.
void AddBytes(std::uint64_t& hash, std::span<const std::uint8_t> bytes) { hash = Fnv1a64(bytes, hash); }

void AddText(std::uint64_t& hash, std::string_view text) {
  AddBytes(hash, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// ---- the run's history --------------------------------------------------------

std::optional<std::vector<NightLine>> history;

// The line of the night this run works on. begun says there is one, recorded that its writing has
// been tried.
struct OwnNight {
  bool begun = false;
  bool recorded = false;
  NightLine line;
};
OwnNight own_night;

platform::LocalDateTime Now() { return platform::ReadLocalDateTime(); }

std::string IsoNow() {
  const platform::LocalDateTime now = Now();
  // The offset is the one in force at that same moment, so times on either side of a clock change
  // each carry their own.
  return IsoTimeText(now, platform::UtcOffsetSecondsAt(now));
}

void Warn(const std::string& text) { platform::Diagnose(platform::Severity::kWarning, text); }

std::vector<NightLine>& LoadedHistory() {
  if (history) return *history;
  // Set before the read: after a failure the history counts as loaded and empty, and later calls
  // neither read nor warn again. The next AddNight then publishes over the file.
  history.emplace();
  const std::string name = GameFileName(kHistoryName);
  std::vector<std::uint8_t> bytes;
  const int code = platform::ReadWholeFile(name, kMostHistorySize, bytes);
  // No file yet is an ordinary first run and gives no warning.
  if (code == kFileNotFound || code == kPathNotFound) return *history;
  if (code != kIoOk) {
    std::string cause = platform::TakeFailureText(code);
    // A disk read error that left no failure text is reported as a file over the size limit.
    if (cause.empty()) cause = code == kDiskReadError ? "larger than any history" : "error " + std::to_string(code);
    Warn(platform::AbsoluteHostPath(name) + " cannot be read (" + cause + "): the history starts anew.");
    return *history;
  }
  std::size_t damaged = 0;
  *history = ReadNightLines(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), damaged);
  if (damaged > 0) {
    Warn(platform::AbsoluteHostPath(name) + " is damaged: " + std::to_string(damaged) + (damaged == 1 ? " line" : " lines") +
         " left out, the other " + std::to_string(history->size()) + " kept.");
  }
  return *history;
}

// A failure costs the history this line, never the night. cause: taken
// from the failure before the file is closed.
void WarnLineNotWritten(const std::string& name, int code, const std::string& cause) {
  Warn(platform::AbsoluteHostPath(name) + " could not be written (" + (cause.empty() ? "error " + std::to_string(code) : cause) +
       "): this night is not in the history.");
}

// The history with the line added, published whole.
void AddNight(const NightLine& night) {
  // Loaded before the line is added, since the whole file is written from this vector. A failed
  // write leaves the line in memory, so a later AddNight of the same run would publish it too.
  std::vector<NightLine>& nights = LoadedHistory();
  nights.push_back(night);
  if (nights.size() > kHistoryNights) nights.erase(nights.begin(), nights.end() - kHistoryNights);
  const std::string text = HistoryFileText(nights);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const std::array<std::span<const std::uint8_t>, 1> pieces{bytes};
  const std::string name = GameFileName(kHistoryName);
  const int code = platform::PublishFile(GameFileName(kHistoryTempName), name, pieces);
  if (code != kIoOk) WarnLineNotWritten(name, code, platform::TakeFailureText(code));
}

// A night that changed nothing proves nothing: its line is appended in one
// write, unsynced, and a power cut may lose it or leave it torn, which the
// reader passes over. The lines before it were synced and stay as they
// were. false where the file must be published whole instead: too long to
// be appended to, or ending in a torn line, which that publish drops.
bool AppendedNight(const NightLine& night) {
  // The length decides what follows: an empty or new file gets the heading before the line, and
  // one whose last byte is not LF is left as it is for AddNight to rewrite.
  const std::string name = GameFileName(kHistoryName);
  platform::RecordFile file;
  int code = platform::OpenReadWriteAppending(name, file);
  if (code == kFileNotFound) code = platform::CreateReadWriteAppending(name, file);
  std::uint64_t length = 0;
  if (code == kIoOk) code = platform::QueryLengthAtOpen(file, length);
  std::string text = length == 0 ? std::string(kHeading) + '\n' : std::string();
  text += NightLineText(night) + '\n';
  // The new line counts towards the limit, so no append takes the file past it.
  bool appending = code == kIoOk && length + text.size() <= kMostAppendedHistory;
  // Only with a length above zero: length - 1 would wrap for an empty file.
  if (appending && length > 0) {
    std::array<std::uint8_t, 1> last{};
    code = platform::ReadExactAt(file, length - 1, last);
    appending = code == kIoOk && last[0] == '\n';
  }
  if (appending) code = platform::AppendText(file, text);
  // Taken before CloseFile, which could replace the failure's text with its own.
  const std::string cause = code == kIoOk ? std::string() : platform::TakeFailureText(code);
  if (file.handle >= 0) platform::CloseFile(file);
  if (code != kIoOk) {
    WarnLineNotWritten(name, code, cause);
    // True although nothing was recorded: the warning has been given, and false would send the
    // caller on to publish the file.
    return true;
  }
  // With no history loaded there is nothing to keep in step: a later load reads the line from the
  // file.
  if (appending && history) history->push_back(night);
  return appending;
}

// Runs at a stop. It does nothing before BeginNightLine or after RecordNightLine, so a night
// already recorded as done is not told again as failed.
void RecordFailedNight(int exit_code) {
  if (!own_night.begun || own_night.recorded) return;
  // Set before the write, so that coming here again during it returns at the check above.
  own_night.recorded = true;
  own_night.line.outcome = NightOutcome::kFailed;
  own_night.line.status = exit_code;
  AddNight(own_night.line);
}

// The robber as the night's justice news names him.
std::string RobberOf(const NightJournal& journal) {
  const std::string& text = journal.news_texts[3].prefix;
  const std::size_t end = text.find(kJusticeEnd);
  if (!text.starts_with("~B") || end == std::string::npos) return {};
  // In "~BZed~c to justice." the end is found at 5, and the 3 characters from place 2 are "Zed".
  // The "~B" checked above keeps the end at 2 or later, so the length cannot wrap.
  return platform::RenderCp437(std::string_view(text).substr(2, end - 2));
}

// The night's time where no line of it says: its date, and with a commit
// the time of day its first news line was stamped with.
std::string TimeOfNight(const NightJournal& journal, const std::optional<CommitRecord>& commit) {
  const CalendarDate date = DayNumberToDate(DateToDayNumber(journal.night_date));
  platform::LocalDateTime moment;
  moment.year = date.year;
  moment.month = date.month;
  moment.day = date.day;
  std::array<char, 32> day{};
  // The date alone is made first: it is also the answer where the stamp cannot be read, when
  // sscanf may have filled only some of the time.
  std::snprintf(day.data(), day.size(), "%04d-%02d-%02d", moment.year, moment.month, moment.day);
  if (!commit) return day.data();
  const std::string& news = commit->news[0];
  const std::size_t stamp = news.rfind("~2");
  int hour = 0;
  char half = 0;
  // The two separators are read but not counted, so a full stamp gives 4: hour, minute, second and
  // the a or p.
  if (stamp == std::string::npos ||
      // The country's time separator, whichever.
      std::sscanf(news.c_str() + stamp + 2, "%d%*c%d%*c%d %cm", &hour, &moment.minute, &moment.second, &half) != 4 ||
      hour < 1 || hour > 12 || (half != 'a' && half != 'p')) {
    return day.data();
  }
  // Twelve counts as 0 in its half of the day: 12 am is hour 0, 12 pm is 12, 1 pm is 13.
  moment.hour = hour % 12 + (half == 'p' ? 12 : 0);
  return IsoTimeText(moment, platform::UtcOffsetSecondsAt(moment));
}

}  // namespace

// The fields' order is that of kHeading and of ReadNightLine's indexes. They go in unescaped, so
// the line reads back only if none holds a TAB or LF.
std::string NightLineText(const NightLine& night) {
  const std::array<std::string, 8> fields{night.time,    night.game_date,  night.robbery ? "yes" : "no",
                                          night.robber,  std::to_string(night.victims), night.credits,
                                          OutcomeText(night), night.key};
  std::string text = fields[0];
  for (std::size_t i = 1; i < fields.size(); ++i) text.append(1, kSeparator).append(fields[i]);
  return text;
}

// Accepts a line only if all eight fields pass, and night is left untouched on false.
bool ReadNightLine(std::string_view text, NightLine& night) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    // Two TABs side by side give an empty field, which keeps the later ones in place. The robber's
    // name may be empty; the other fields may not.
    const std::size_t end = text.find(kSeparator, start);
    fields.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (fields.size() != 8) return false;
  for (std::string_view field : fields) {
    if (HasControlByte(field)) return false;
  }
  NightLine read;
  if (!LooksLikeIsoTime(fields[0]) || fields[1].empty() || fields[1].size() > 10) return false;
  if (fields[2] != "yes" && fields[2] != "no") return false;
  // The digits and the length are tested before stoul runs, so it gets one to five digits and can
  // neither throw nor overflow.
  if (!AllDigits(fields[4]) || fields[4].size() > 5 || std::stoul(std::string(fields[4])) > kMostVictims ||
      !AllDigits(fields[5]) || fields[5].size() > 40) {
    return false;
  }
  if (!ReadOutcome(fields[6], read)) return false;
  // The form NightKey writes: 16 digits in lower case. A "-" stands in the field where a line has
  // no key.
  const bool hex_key = fields[7].size() == 16 && fields[7].find_first_not_of("0123456789abcdef") == std::string_view::npos;
  if (fields[7] != "-" && !hex_key) return false;
  read.time = fields[0];
  read.game_date = fields[1];
  read.robbery = fields[2] == "yes";
  read.robber = fields[3];
  read.victims = static_cast<std::uint32_t>(std::stoul(std::string(fields[4])));
  read.credits = fields[5];
  read.key = fields[7];
  night = read;
  return true;
}

std::vector<NightLine> ReadNightLines(std::string_view bytes, std::size_t& damaged) {
  damaged = 0;
  std::vector<NightLine> nights;
  // A last line cut short by a power cut: no LF of its own, or zeros where
  // the file's length reached the disk before its bytes did.
  while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
  // Cuts after the last LF. With no LF at all, rfind's npos plus 1 is 0 and nothing is left.
  bytes = bytes.substr(0, bytes.rfind('\n') + 1);
  // Only the kept nights: the lines appended since the last whole publish
  // may pass them.
  std::size_t lines = 0;
  for (std::size_t at = bytes.size(); at > 0; --at) {
    // Counts LFs from the end; the one after the kept number closes the newest line to drop. With
    // 2 kept, "a\nb\nc\n" is cut behind its first LF and leaves "b" and "c". Damaged lines count
    // as well, so fewer nights than the limit may come back.
    if (bytes[at - 1] == '\n' && lines++ == kHistoryNights) {
      bytes.remove_prefix(at);
      break;
    }
  }
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    bytes = end == std::string_view::npos ? std::string_view() : bytes.substr(end + 1);
    // Skips the heading, which is not a damaged line.
    if (line.empty() || line.starts_with('#')) continue;
    NightLine night;
    if (ReadNightLine(line, night)) {
      nights.push_back(night);
    } else {
      ++damaged;
    }
  }
  return nights;
}

std::string HistoryFileText(const std::vector<NightLine>& nights) {
  std::string text(kHeading);
  text += '\n';
  for (const NightLine& night : LastOf(nights, kHistoryNights)) text += NightLineText(night) + '\n';
  return text;
}

std::string IsoTimeText(const platform::LocalDateTime& moment, std::int32_t utc_offset_seconds) {
  const char sign = utc_offset_seconds < 0 ? '-' : '+';
  // The sign is written apart, so the parts are taken from the absolute value: -12600 seconds are
  // 210 minutes and give "-03:30". Dividing the negative value would put a minus into both.
  const std::int32_t minutes = (utc_offset_seconds < 0 ? -utc_offset_seconds : utc_offset_seconds) / 60;
  std::array<char, 48> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", moment.year, moment.month,
                moment.day, moment.hour, moment.minute, moment.second, sign, static_cast<int>(minutes / 60),
                static_cast<int>(minutes % 60));
  return text.data();
}

// NoteNightRobbery stores this key and RecordRecoveredNight computes it again from the journal to
// find the night's lines. Both must see the same values in these fields, and a change to the parts
// or their order would leave lines already in the file unmatched.
std::string NightKey(const NightJournal& journal) {
  std::uint64_t hash = kFnv64Start;
  AddBytes(hash, journal.boot_id);
  AddText(hash, journal.night_date);
  // Two bytes and four at fixed places, so the hash does not depend on the machine's byte order.
  std::array<std::uint8_t, 6> robber{};
  WriteLittleEndian(robber, 0, journal.robber, 2);
  WriteLittleEndian(robber, 2, journal.robber_identity, 4);
  AddBytes(hash, robber);
  AddBytes(hash, journal.victims.bytes());
  AddText(hash, journal.message_date);
  std::array<char, 20> text{};
  std::snprintf(text.data(), text.size(), "%016llx", static_cast<unsigned long long>(hash));
  return text.data();
}

// Failed and undone nights do not count. today is the date part of a time, as "2031-05-09", and is
// compared with the start of each line's time; the first match in the history's order is returned.
std::optional<std::string> FirstRobberyOn(const std::vector<NightLine>& nights, std::string_view today) {
  for (const NightLine& night : nights) {
    const bool robbed = night.robbery && (night.outcome == NightOutcome::kDone || night.outcome == NightOutcome::kFinished);
    if (robbed && night.time.starts_with(today)) return night.time;
  }
  return std::nullopt;
}

std::string NightsTable(const std::vector<NightLine>& nights, std::size_t count) {
  const std::span<const NightLine> shown = LastOf(nights, count);
  const std::array<std::string, 7> heads{"time", "game date", "robbery", "robber", "victims", "credits", "outcome"};
  std::vector<std::array<std::string, 7>> rows;
  for (const NightLine& night : shown) {
    rows.push_back({night.time, night.game_date, night.robbery ? "yes" : "no", night.robber,
                    std::to_string(night.victims), Grouped(night.credits), OutcomeText(night)});
  }
  // A column is as wide as its widest text, the head included, in code points rather than bytes.
  std::array<std::size_t, 7> widths{};
  for (std::size_t i = 0; i < heads.size(); ++i) {
    widths[i] = Width(heads[i]);
    for (const auto& row : rows) widths[i] = std::max(widths[i], Width(row[i]));
  }
  std::string table;
  const auto add_row = [&](const std::array<std::string, 7>& row) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += "  ";
      // The counts right-aligned; the last column unpadded.
      line += i == row.size() - 1 ? row[i] : Padded(row[i], widths[i], i == 4 || i == 5);
    }
    table += line + '\n';
  };
  add_row(heads);
  for (const auto& row : rows) add_row(row);
  return table;
}

std::string NightsJson(const std::vector<NightLine>& nights, std::size_t count) {
  std::string json = "{\"nights\": [";
  bool first = true;
  for (const NightLine& night : LastOf(nights, count)) {
    // The comma goes before each night but the first, so none trails the last. With no nights the
    // result is {"nights": []}.
    json += first ? "\n  " : ",\n  ";
    first = false;
    const std::string outcome = OutcomeText(night);
    // The credits go in without quotes as a number, so the field must hold digits only. An outcome
    // of "failed 5" is split: "failed" here and 5 as the status, which is null for the other
    // outcomes.
    json += "{\"time\": " + JsonText(night.time) + ", \"game_date\": " + JsonText(night.game_date) +
            ", \"robbery\": " + (night.robbery ? "true" : "false") + ", \"robber\": " + JsonText(night.robber) +
            ", \"victims\": " + std::to_string(night.victims) + ", \"credits\": " + night.credits +
            ", \"outcome\": " + JsonText(outcome.substr(0, outcome.find(' '))) + ", \"status\": " +
            (night.outcome == NightOutcome::kFailed ? std::to_string(night.status) : "null") + "}";
  }
  return json + (first ? "]}\n" : "\n]}\n");
}

// Refers to the cached vector itself, which AddNight may reallocate or shorten: do not hold on to
// its elements across one.
const std::vector<NightLine>& NightHistory() { return LoadedHistory(); }

std::optional<std::string> FirstRobberyToday() {
  const std::string today = IsoNow().substr(0, 10);
  return FirstRobberyOn(NightHistory(), today);
}

void BeginNightLine(std::string_view game_date) {
  // At the stop, not at the process's end, when the file layers are gone.
  if (!own_night.begun) platform::AtStop(RecordFailedNight);
  // Starts afresh, so NoteNightRobbery has to come after this call or what it noted is lost.
  own_night = OwnNight{};
  own_night.begun = true;
  own_night.line.time = IsoNow();
  own_night.line.game_date = TrimLeft(TrimRight(std::string(game_date)));
}

void NoteNightRobbery(const NightJournal& journal, std::string_view robber) {
  own_night.line.robbery = true;
  own_night.line.robber = platform::RenderCp437(robber);
  own_night.line.victims = static_cast<std::uint32_t>(journal.victims.size());
  // With the key in place, even a line written as failed can be found when the journal is
  // recovered later.
  own_night.line.key = NightKey(journal);
}

void RecordNightLine(std::string_view credits) {
  // A second call, or one with no night begun, writes nothing.
  if (!own_night.begun || own_night.recorded) return;
  own_night.recorded = true;
  own_night.line.credits = DigitsOf(credits);
  own_night.line.outcome = NightOutcome::kDone;
  // A night without a robbery is appended if the file allows it. One with a robbery is published
  // whole, as is one AppendedNight declines.
  if (!own_night.line.robbery && AppendedNight(own_night.line)) return;
  AddNight(own_night.line);
}

// A commit makes the night finished, none makes it undone. Earlier lines stay and a new one is
// added: after a "failed 5" with the same key, a committed night gets a "finished" line with that
// line's time and robber.
void RecordRecoveredNight(const NightJournal& journal, const std::optional<CommitRecord>& commit) {
  const NightOutcome outcome = commit ? NightOutcome::kFinished : NightOutcome::kUndone;
  const std::string key = NightKey(journal);
  const NightLine* earlier = nullptr;
  for (const NightLine& night : NightHistory()) {
    if (night.key != key) continue;
    // Told already: by a run stopped before it forgot the journal, or by
    // the night itself before its journal was removed.
    if (night.outcome == outcome || (commit && night.outcome == NightOutcome::kDone)) return;
    // The first line with the key is kept, for its time and robber. It points into the cached
    // history, so it must not be used after AddNight below.
    if (earlier == nullptr) earlier = &night;
  }
  NightLine line;
  // An earlier line took its time from the clock as the night began; the journal gives the date
  // and, with a commit, a time from the news.
  line.time = earlier != nullptr ? earlier->time : TimeOfNight(journal, commit);
  line.game_date = TrimLeft(TrimRight(journal.message_date));
  line.robbery = true;
  line.robber = earlier != nullptr ? earlier->robber : RobberOf(journal);
  line.victims = static_cast<std::uint32_t>(journal.victims.size());
  if (commit) {
    // Without a commit no total is known here, and the credits stay as a new NightLine has them.
    const Real48 stolen = commit->total_stolen;
    AmountBuffer amount;
    line.credits = DigitsOf(WholeAmountText(stolen, amount));
  }
  line.outcome = outcome;
  line.key = key;
  AddNight(line);
}

}  // namespace vaultrax
