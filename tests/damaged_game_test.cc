// Whole nights on games whose files are damaged at random. Whatever the bytes,
// a night ends with a documented exit code, shows no raw control byte, and
// writes nothing but what the robbery owns: a victim's balance, the robber's
// credits and whole appended records.
//
// Reproduce one night: VAULTRAX_DAMAGED_SEED=<seed> e2e_tests --gtest_filter='Damaged*'
// (VAULTRAX_DAMAGED_KEEP=<dir> also keeps a copy of the game as it was before
// the run; VAULTRAX_DAMAGED_RUNS=<n> runs seeds 1 to n).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace vaultrax::testing {
namespace {

// Used both as the fake clock of the run and as the moment NightCheck computes the dice for. The
// two must stay the same, or the predicted roll no longer belongs to the night that was run.
constexpr const char* kFriday = "2026-12-25 14:05:09";
constexpr std::uint32_t kDefaultRuns = 150;

constexpr std::size_t kConfigSize = 354;
// Offsets count from byte 0 of a record. This field, the record count and the game day are 16-bit
// little-endian values, read through Uint16At or Int16At.
constexpr std::size_t kInitialGameDayOffset = 61;
constexpr std::size_t kPlayerRecordCountOffset = 127;
constexpr std::size_t kGameDayOffset = 148;
constexpr std::size_t kPlayerSize = 1426;
constexpr std::size_t kActiveFlagOffset = 42;
constexpr std::size_t kBalanceOffset = 1363;
constexpr std::size_t kAlienSize = 76;
// The length byte sits at offset 0 and the characters at 1 to 67, so a full name ends just before
// the alignment at 68. Credits take the last 6 bytes, 70 to 75, which closes the 76-byte record.
constexpr std::size_t kAlienNameCapacity = 67;
constexpr std::size_t kAlignmentOffset = 68;
constexpr std::size_t kCreditsOffset = 70;
constexpr std::size_t kMessageSize = 186;
constexpr std::size_t kNewsSize = 182;
// Record 0 is no candidate, so a search that finds no evil alien needs 33 whole records, 0 to 32,
// to reach its end without a read error.
constexpr std::size_t kLastCandidateRobber = 32;
constexpr double kCreditsCap = 2000000.0;
// A Real48 holds at most (2 - 2^-39) * 2^126; sums between these two may round either way.
constexpr double kSumMayOverflow = 1.69e38;
// From here on overflow is the one end ExpectedEnds accepts. Between the two limits it accepts
// both an overflow and a night that goes on.
constexpr double kSumOverflows = 1.71e38;

const std::set<int> kExitCodes = {0, 1, 4, 9, 11, 99, 101, 205};

// The values index Files, kFileNames, Night::directory and appended_, so the order has to match
// kFileNames. RandomNight also relies on the messages and news coming last, through its test i >=
// kMessages.
enum FileIndex { kConfig, kPlayers, kAliens, kMessages, kNews, kFileCount };
const char* const kFileNames[kFileCount] = {"TWCFIG.DAT", "TWUSER.DAT", "ALIENS.DAT", "TWSMF.DAT", "TWOPENG.DAT"};

using File = std::optional<std::string>;  // empty: the file does not exist
using Files = std::array<File, kFileCount>;

// Each draw advances the one engine, so adding, removing or moving a draw changes everything
// generated after it, and a seed noted earlier then stands for another game.
class Random {
 public:
  explicit Random(std::uint32_t seed) : engine_(seed) {}
  // The engine's raw output only: the same seed gives the same game everywhere.
  std::uint32_t Below(std::uint32_t n) { return n == 0 ? 0 : engine_() % n; }
  // Below(100) yields 0 to 99, so 0 percent never holds and 100 percent always does.
  bool Chance(std::uint32_t percent) { return Below(100) < percent; }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(engine_()); }
  std::uint64_t Bits() { return (std::uint64_t{engine_()} << 32) | engine_(); }
  std::string Bytes(std::size_t n) {
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(Byte());
    return bytes;
  }
  // The list must not be empty: Below(0) returns 0, which would then index past the end. The
  // result is a reference into the list, so a caller passing a temporary has to copy the value
  // within the same expression.
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    return items[Below(static_cast<std::uint32_t>(items.size()))];
  }

 private:
  std::mt19937 engine_;
};

// The caller checks that both bytes exist. The casts to unsigned char keep a byte of 0x80 or more
// from being sign-extended over the other half; bytes 34 12 (hex) give 0x1234.
std::uint16_t Uint16At(const std::string& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                    (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}
// Reads the same two bytes as a signed value: FF FF is -1. The evil alien test depends on this,
// since any alignment from 0x8000 up counts as negative.
std::int16_t Int16At(const std::string& bytes, std::size_t offset) {
  return static_cast<std::int16_t>(Uint16At(bytes, offset));
}
void PutUint16(std::string& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}
// Copies the bytes instead of casting the pointer, because a balance at offset 1363 of a record is
// generally not aligned for a double.
double DoubleAt(const std::string& bytes, std::size_t offset) {
  double value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}
void PutDouble(std::string& bytes, std::size_t offset, double value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Mostly letters, with control bytes, escapes and high code page bytes among them.
std::string RandomText(Random& random, std::size_t length) {
  // A list to Pick from, built once. It includes 0x9B, which some terminals take as the start of
  // an escape sequence without any ESC byte.
  static const std::vector<char> nasty = {'\0', '\x1b', '\x7f', '\r', '\n', '\a', '\b', '\t', '\x0c', '\x9b'};
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    // Cases 0 to 3 get a tenth of the characters each and capital letters the other six tenths.
    // Each pass adds exactly one character, so the text has the requested length, which the record
    // builders count on when they replace bytes in place.
    switch (random.Below(10)) {
      case 0: text += static_cast<char>(random.Below(32)); break;
      case 1: text += random.Pick(nasty); break;
      case 2: text += static_cast<char>(0x80 + random.Below(128)); break;
      case 3: text += ' '; break;
      default: text += static_cast<char>('A' + random.Below(26)); break;
    }
  }
  return text;
}

// The thresholds are cumulative percentages: kind 50 to 57 gives a negative balance, 58 to 63 a
// NaN, and so on. Zero, negative and NaN balances make a player ineligible, while infinities and
// 1e300 drive the sum into overflow.
double RandomBalance(Random& random) {
  const std::uint32_t kind = random.Below(100);
  if (kind < 50) return static_cast<double>(random.Below(100000000)) / 100.0;
  if (kind < 58) return -static_cast<double>(random.Below(100000000)) / 64.0;
  if (kind < 64) {  // a NaN of either sign, with any payload
    const std::uint64_t sign = random.Chance(50) ? 0x8000000000000000u : 0;
    // The mask keeps the 52 fraction bits. Setting the lowest one matters because an all-zero
    // fraction under this exponent would be an infinity, not a NaN.
    const std::uint64_t payload = (random.Bits() & 0x000FFFFFFFFFFFFFu) | 1;
    return std::bit_cast<double>(sign | 0x7FF0000000000000u | payload);
  }
  if (kind < 67) return std::numeric_limits<double>::infinity();
  if (kind < 70) return -std::numeric_limits<double>::infinity();
  if (kind < 73) return 1e300;
  // Large but harmless to the sum: each value is below 2^120, about 1.33e36, and a file holds at
  // most 12 players, so these alone stay under 1.6e37, far from kSumMayOverflow.
  if (kind < 78) return std::ldexp(1.0 + random.Below(1000) / 1000.0, 90 + static_cast<int>(random.Below(30)));
  // Positive, so the player is eligible, but the first three lie below the 1e-30 that NightCheck
  // demands before it counts on there being money. The value is copied out before the temporary
  // list is destroyed.
  if (kind < 84) return random.Pick(std::vector<double>{5e-324, 1e-310, 1e-40, 1e-12, 0.001, 0.4999, 0.5});
  if (kind < 90) return random.Chance(50) ? 0.0 : -0.0;
  if (kind < 94) return std::bit_cast<double>(random.Bits());
  return static_cast<double>(random.Below(1000000));
}

// Fills the whole record with noise first and then sets the fields the checks depend on, so that
// names, flags and balances each hit their edge cases at a chosen rate.
std::string RandomPlayer(Random& random) {
  std::string record = random.Bytes(kPlayerSize);
  const std::uint32_t kind = random.Below(100);
  // 15 percent get an empty name, which makes the player ineligible, and 10 percent a length of
  // 255, far more than the 41 bytes between the length byte and the active flag. The rest get 1 to
  // 40.
  const std::size_t length = kind < 15 ? 0 : kind < 25 ? 255 : 1 + random.Below(40);
  record[0] = static_cast<char>(length);
  record.replace(1, length, RandomText(random, length));
  // Has to come after the name, since a 255-character text also covers offset 42 and would
  // overwrite the flag. Any nonzero value counts as active.
  record[kActiveFlagOffset] = random.Chance(30) ? '\0' : static_cast<char>(1 + random.Below(255));
  PutDouble(record, kBalanceOffset, RandomBalance(random));
  return record;
}

std::string RandomAlien(Random& random) {
  std::string record = random.Bytes(kAlienSize);
  const std::uint32_t kind = random.Below(100);
  // The third case gives 67 to 255, so the length byte can claim exactly the capacity or more. The
  // fourth stays within 1 to 30.
  const std::size_t length = kind < 15   ? 0
                             : kind < 30 ? 255
                             : kind < 40 ? kAlienNameCapacity + random.Below(256 - kAlienNameCapacity)
                                         : 1 + random.Below(30);
  record[0] = static_cast<char>(length);
  // Only the length byte may exceed the capacity. The stored text is cut to 67 characters so that
  // it does not run on into the alignment and credits.
  const std::size_t stored = std::min(length, kAlienNameCapacity);
  record.replace(1, stored, RandomText(random, stored));
  // A quarter of the aliens get 0x8000 to 0xFFFF, negative as a signed value and therefore evil.
  // The others get 0 to 0x7FFF.
  const auto alignment = random.Chance(25) ? static_cast<std::uint16_t>(0x8000 + random.Below(0x8000))
                                           : static_cast<std::uint16_t>(random.Below(0x8000));
  PutUint16(record, kAlignmentOffset, alignment);
  const std::uint32_t credits = random.Below(100);
  if (credits < 15) {
    record[kCreditsOffset] = '\0';
  } else if (credits < 30) {  // about the cap
    // The first byte of a Real48 is its exponent, biased by 129, and zero there means the value 0.
    // So 149 gives a magnitude from 2^20 to just under 2^21, 1048576 to 2097152, which straddles
    // the cap of 2000000; 148 lies below it and 150 above.
    record[kCreditsOffset] = static_cast<char>(148 + random.Below(3));
  }
  return record;
}

// Records, sometimes followed by a partial tail.
std::string RandomRecords(Random& random, std::size_t count, std::size_t size, std::string (*make)(Random&)) {
  std::string file;
  // With a null make the records are plain noise. Otherwise make decides the length by itself and
  // has to return exactly size bytes, or all later records would be shifted.
  for (std::size_t i = 0; i < count; ++i) file += make ? make(random) : random.Bytes(size);
  // The tail is 1 to size - 1 bytes long, so it never completes a record: for aliens, 1 to 75
  // bytes.
  if (random.Chance(15)) file += random.Bytes(1 + random.Below(static_cast<std::uint32_t>(size - 1)));
  return file;
}

// Everything that defines one run, before any of it touches the disk. A directory flag is set only
// where the file is absent, so a name is either a file, a directory or missing.
struct Night {
  Files files;
  std::array<bool, kFileCount> directory{};  // a directory stands where the file should be
  std::vector<std::string> arguments;
  bool terminal = false;  // standard output on a terminal rather than a pipe
  enum class Place { kGameDirectory, kParentWithRelativePath, kElsewhereWithFullPath } place = Place::kGameDirectory;
};

Night RandomNight(Random& random) {
  Night night;
  // One night in ten has no player beyond record 0. The others have 2 to 13 records, that is 1 to
  // 12 players.
  const std::uint32_t player_records = random.Chance(10) ? random.Below(2) : 2 + random.Below(12);  // record 0 included
  if (!random.Chance(4)) night.files[kPlayers] = RandomRecords(random, player_records, kPlayerSize, RandomPlayer);
  // 33 to 40 records let the search pass all 32 candidates. With 0 to 32 records it runs off the
  // end unless an evil alien comes first.
  const std::uint32_t alien_records = random.Chance(60) ? 33 + random.Below(8) : random.Below(33);
  if (!random.Chance(4)) {
    std::string aliens = RandomRecords(random, alien_records, kAlienSize, RandomAlien);
    if (random.Chance(30)) {  // one evil alien, often about the last candidate
      // The choices crowd the ends of the candidate range: an evil alien in record 32 is still
      // found, one in record 33 is not. The number may also lie beyond the file, and then no whole
      // record is evil.
      const std::size_t evil = random.Pick(std::vector<std::size_t>{1, 2, 31, 32, 33, 34, 1 + random.Below(40)});
      for (std::size_t n = 0; (n + 1) * kAlienSize <= aliens.size(); ++n) {
        // Rewrites the alignment of every whole record, record 0 included, so evil aliens left by
        // RandomAlien do not survive beside the chosen one.
        PutUint16(aliens, n * kAlienSize + kAlignmentOffset, n == evil ? 0xFFFF : random.Below(0x8000));
      }
    }
    night.files[kAliens] = aliens;
  }
  for (auto [index, size] : {std::pair{kMessages, kMessageSize}, std::pair{kNews, kNewsSize}}) {
    if (!random.Chance(30)) night.files[index] = RandomRecords(random, random.Below(4), size, nullptr);
  }

  const std::uint32_t players = player_records == 0 ? 0 : player_records - 1;
  const std::uint32_t kind = random.Below(20);
  // The twentieths split into 10 percent a count of zero, 55 percent anything up to the true
  // number, 20 percent exactly that number, 10 percent one to three too many, and 5 percent any
  // 16-bit value. Counts beyond the file lead to a read error on players.
  const std::uint32_t count = kind < 2    ? 0
                              : kind < 13 ? random.Below(players + 1)
                              : kind < 17 ? players
                              : kind < 19 ? players + 1 + random.Below(3)
                                          : random.Below(0x10000);
  std::string config = random.Bytes(kConfigSize);
  PutUint16(config, kPlayerRecordCountOffset, static_cast<std::uint16_t>(count));
  if (random.Chance(30)) PutUint16(config, kGameDayOffset, 0);
  if (random.Chance(10)) PutUint16(config, kInitialGameDayOffset, 0);
  const std::uint32_t length = random.Below(100);
  if (length < 7) {
    // Cutting comes after the fields are written, because PutUint16 needs the full record to write
    // into. The result is 0 to 353 bytes, always too short to load.
    config.resize(random.Below(kConfigSize));
  } else if (length < 20) {
    config += random.Bytes(1 + random.Below(600));
  }
  if (!random.Chance(5)) night.files[kConfig] = config;
  night.terminal = random.Chance(15);
  for (int i = 0; i < kFileCount; ++i) {
    // Draws only for names without a file. Messages and news are turned into directories less
    // often, 8 percent against 30.
    if (!night.files[i] && random.Chance(i >= kMessages ? 8 : 30)) night.directory[i] = true;
  }

  // Such a night reads no configuration, so its player count is 0 for the checks, and it stays in
  // the game's directory because no /DP: can be given.
  if (random.Chance(8)) return night;  // no arguments at all
  if (random.Chance(65)) night.arguments.push_back("/DAY:1234567");
  const std::uint32_t odds = random.Below(100);
  if (odds < 70) {
    night.arguments.push_back("/ODDS:100");
  } else if (odds < 78) {
    night.arguments.push_back("/ODDS:0");
  }
  if (random.Chance(50)) {
    const std::vector<std::string> takes = {"0", "1", "10", "25", "50", "99", "100", "150", "255", "1000"};
    night.arguments.push_back("/TAKE:" + (random.Chance(70) ? random.Pick(takes) : std::to_string(random.Below(300))));
  }
  if (random.Chance(50)) night.arguments.push_back("/LOG");
  if (random.Chance(25)) {
    night.place = random.Chance(50) ? Night::Place::kParentWithRelativePath : Night::Place::kElsewhereWithFullPath;
    // RunNight looks for exactly this text and completes it with a path, so the two have to be
    // changed together.
    night.arguments.push_back("/DP:");  // the directory is known once the night has one
  }
  // A Fisher-Yates shuffle from the back: slot i - 1 swaps with one of slots 0 to i - 1, itself
  // included. It is written out because the order std::shuffle produces differs between standard
  // libraries.
  for (std::size_t i = night.arguments.size(); i > 1; --i) {
    std::swap(night.arguments[i - 1], night.arguments[random.Below(static_cast<std::uint32_t>(i))]);
  }
  return night;
}

// A directory or a missing name both become an empty File, the same as in Night::files, so an
// untouched game compares equal before and after.
Files ReadFiles(const std::string& directory) {
  Files files;
  for (int i = 0; i < kFileCount; ++i) {
    const std::string path = directory + "/" + kFileNames[i];
    if (std::filesystem::is_regular_file(path)) files[i] = ReadFile(path);
  }
  return files;
}

std::set<std::string> Entries(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) names.insert(entry.path().filename());
  return names;
}

// Seventeen significant digits identify a double exactly, so two balances that differ in their
// last bit also print differently. The longest result, such as -1.2345678901234567e-308, takes 24
// characters.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Shows the low 8 bits only, with two digits in every case: 7 becomes 0x07.
std::string Hex(unsigned value) {
  static const char digits[] = "0123456789ABCDEF";
  return std::string("0x") + digits[(value >> 4) & 0xF] + digits[value & 0xF];
}

// Output as a failure report can show it: control bytes spelled out.
std::string Printable(const std::string& bytes) {
  std::string text;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Line ends stay as they are to keep the report readable, and bytes from 0x80 up pass through
    // so that UTF-8 text survives. An ESC becomes <0x1B>.
    text += (byte < 0x20 && c != '\n') || byte == 0x7F ? "<" + Hex(byte) + ">" : std::string(1, c);
  }
  return text;
}

// The comparison is false for NaN, for negative values and for both zeros, but true for positive
// infinity. The player must be a whole record.
bool IsEligible(const std::string& player) {
  return player[0] != '\0' && player[kActiveFlagOffset] != '\0' && DoubleAt(player, kBalanceOffset) > 0.0;
}

// The exit codes a night may end with, worked out from its files, each with a
// text its output must hold.
std::map<int, std::string> ExpectedEnds(const Night& night) {
  // A night without arguments is expected to leave the configuration unread, so damage to it
  // cannot end the run.
  const bool loads_config = !night.arguments.empty();
  const File& config = night.files[kConfig];
  if (loads_config && (!config || config->size() < kConfigSize)) return {{99, "Unable to open "}};
  const std::pair<FileIndex, int> opened[] = {{kAliens, 1}, {kPlayers, 9}, {kMessages, 4}, {kNews, 11}};
  // The order of the list is the order of opening, and the first obstacle decides: with ALIENS.DAT
  // and TWUSER.DAT both missing the end is 1, not 9. Missing messages or news are no obstacle, as
  // the run creates them. The dereferences below rely on this loop having returned when a file is
  // absent.
  for (auto [index, code] : opened) {
    if (night.directory[index] || (!night.files[index] && index != kMessages && index != kNews)) {
      return {{code, "  OPENING "}};
    }
  }
  const auto read_error = [](std::size_t n) {
    return "**ERROR** Disk read error - \n  READING Record #" + std::to_string(n) + ", ";
  };

  // The robber search reads aliens until the first evil one.
  const std::string& aliens = *night.files[kAliens];
  for (std::size_t n = 1; n <= kLastCandidateRobber; ++n) {
    // Record n ends at byte (n + 1) * 76, so record 32 needs 2508 bytes. A partial tail counts as
    // no record, and it does no harm when an evil alien comes before it.
    if ((n + 1) * kAlienSize > aliens.size()) return {{1, read_error(n)}};
    if (Int16At(aliens, n * kAlienSize + kAlignmentOffset) < 0) break;
  }
  // The money count reads players 1 to the count, adding the eligible balances.
  const std::string& players = *night.files[kPlayers];
  // Without a configuration the count is 0, the loop below does not run, and exit code 0 is the
  // only end left.
  const std::size_t count = loads_config ? Uint16At(*config, kPlayerRecordCountOffset) : 0;
  std::map<int, std::string> ends;
  double sum = 0.0;
  for (std::size_t n = 1; n <= count; ++n) {
    if ((n + 1) * kPlayerSize > players.size()) {
      // Added to the map, not returned alone, since an earlier sum between the two limits may
      // already have made 205 possible as well.
      ends[9] = read_error(n);
      return ends;
    }
    const std::string player = players.substr(n * kPlayerSize, kPlayerSize);
    if (IsEligible(player)) sum += DoubleAt(player, kBalanceOffset);
    // A balance of 1e300 passes both tests and leaves 205 as the sole end. A sum of 1.70e38 passes
    // just this one, so 205 is noted and the loop goes on to add 0 or 9.
    if (!(sum < kSumMayOverflow)) ends[205] = "";
    if (!(sum < kSumOverflows)) return ends;
  }
  ends[0] = "";
  return ends;
}

// What one night did, checked against what it may do.
class NightCheck {
 public:
  // Keeps references to the files and the result, so they have to outlive the check. Works out
  // from the files before the run who may be robbed and, where possible, whether a robbery must
  // happen.
  NightCheck(const Night& night, const Files& before, const Files& after, const RunResult& result)
      : before_(before), after_(after), result_(result), ends_(ExpectedEnds(night)), terminal_(night.terminal) {
    loads_config_ = !night.arguments.empty();
    const File& config = before[kConfig];
    config_readable_ = config && config->size() >= kConfigSize;
    if (loads_config_ && config_readable_) player_record_count_ = Uint16At(*config, kPlayerRecordCountOffset);
    bool money = false;
    if (before[kPlayers]) {
      const std::size_t whole = before[kPlayers]->size() / kPlayerSize;
      // Record 0 is no player, so a file of 3 whole records holds players 1 and 2. The ascending
      // order of eligible_ is what CheckMessages later matches the recipients against.
      for (std::size_t n = 1; n <= player_record_count_ && n < whole; ++n) {
        const std::string player = before[kPlayers]->substr(n * kPlayerSize, kPlayerSize);
        if (!IsEligible(player)) continue;
        eligible_.push_back(n);
        // Far above the smallest Real48, so the bank's total cannot round to 0.
        if (DoubleAt(player, kBalanceOffset) >= 1e-30) money = true;
      }
    }
    // Every night runs on a Friday, named by /DAY:1234567 or the default.
    bool robber = false;
    if (before[kAliens]) {
      for (std::size_t n = 1; n <= kLastCandidateRobber && (n + 1) * kAlienSize <= before[kAliens]->size(); ++n) {
        if (Int16At(*before[kAliens], n * kAlienSize + kAlignmentOffset) < 0) {
          robber = true;
          break;
        }
      }
    }
    // The odds in force when no /ODDS: argument is given.
    int odds = 35;
    for (const std::string& argument : night.arguments) {
      if (argument.starts_with("/ODDS:")) odds = std::stoi(argument.substr(6));
    }
    // Every night runs at the same fake time, so the roll is the same for all of them and is
    // computed once per process.
    static const int roll = DiceRollsAt(kFriday, 1).at(0);
    // There are three answers. If the only eligible balance is 1e-40, money is false but eligible_
    // is not empty, so with a robber and a winning roll neither branch applies, known_outcome_
    // stays empty and CheckNews accepts both outcomes.
    if (robber && money && roll <= odds) {
      known_outcome_ = true;
    } else if (!robber || eligible_.empty() || roll > odds) {
      known_outcome_ = false;
    }
  }

  // To be called once, as problems pile up in a member. The order matters: CheckPlayers and
  // CheckAliens set the written flags and CheckAppended stores the new records, and the message
  // and news checks at the end use them.
  std::vector<std::string> Problems() {
    CheckEnd();
    CheckOutput();
    CheckConfig();
    CheckPlayers();
    CheckAliens();
    const std::size_t messages = CheckAppended(kMessages, kMessageSize);
    const std::size_t news = CheckAppended(kNews, kNewsSize);
    CheckMessages(messages);
    CheckNews(news, messages);
    return problems_;
  }

  // Set by CheckNews, so it means something only after Problems() has run.
  bool Robbed() const { return robbed_; }

 private:
  void Problem(const std::string& text) { problems_.push_back(text); }

  void CheckEnd() {
    if (result_.signal != 0) {
      Problem("ended by signal " + std::to_string(result_.signal));
    } else if (kExitCodes.count(result_.exit_code) == 0) {
      Problem("exit code " + std::to_string(result_.exit_code) + " is not a documented one");
    }
    // Stricter than the documented list: a code can be a valid one and still be wrong for these
    // particular files.
    const auto expected = ends_.find(result_.exit_code);
    if (expected == ends_.end()) {
      std::string codes;
      for (const auto& [code, text] : ends_) codes += " " + std::to_string(code);
      Problem("exit code " + std::to_string(result_.exit_code) + " where the files allow only" + codes);
    } else if (Lines(result_.out).find(expected->second) == std::string::npos) {
      Problem("exit code " + std::to_string(result_.exit_code) + " without \"" + expected->second +
              "\" on standard output");
    }
    if (result_.exit_code == 205 && result_.err.find("Floating point overflow") == std::string::npos) {
      Problem("exit code 205 without its notice");
    }
    // The undefined behaviour sanitizer by default prints its report and lets the program go on,
    // so the exit code alone would not show it.
    for (const char* report : {"Sanitizer", "runtime error:"}) {
      if (result_.err.find(report) != std::string::npos) {
        Problem(std::string("standard error holds a report: ") + report);
      }
    }
  }

  // A terminal ends its lines with a carriage return too.
  std::string Lines(std::string out) const {
    // The expected read error text contains a bare line feed, which would not match the carriage
    // return and line feed pair of a terminal.
    if (terminal_) std::erase(out, '\r');
    return out;
  }

  // UTF-8 lines, no control character but the line end; on a terminal also
  // carriage returns and the console's own colour, clear and cursor sequences.
  void CheckOutput() {
    const std::string& out = result_.out;
    for (std::size_t i = 0; i < out.size();) {
      const auto byte = static_cast<unsigned char>(out[i]);
      if (terminal_ && byte == 0x1B) {
        // For ESC [ 1 ; 3 1 m, end passes the bracket, the digits and the semicolon and stops on
        // the m; the scan then resumes one byte after it.
        std::size_t end = i + 1;
        if (end < out.size() && out[end] == '[') ++end;
        while (end < out.size() && (std::isdigit(static_cast<unsigned char>(out[end])) || out[end] == ';')) ++end;
        if (end >= out.size() || out[i + 1] != '[' || std::strchr("mJH", out[end]) == nullptr) {
          Problem("an escape that is not the console's own at offset " + std::to_string(i) + " of standard output");
          return;
        }
        i = end + 1;
        continue;
      }
      if ((byte < 0x20 && byte != '\n' && !(terminal_ && byte == '\r')) || byte == 0x7F) {
        Problem("raw control byte " + Hex(byte) + " at offset " + std::to_string(i) + " of standard output");
        return;
      }
      // The leading bits of the first byte give the length: 110 for 2 bytes, 1110 for 3, 11110 for
      // 4. A continuation byte in this place gets 0 and is reported below.
      const std::size_t length = byte < 0x80           ? 1
                                 : (byte >> 5) == 0x6  ? 2
                                 : (byte >> 4) == 0xE  ? 3
                                 : (byte >> 3) == 0x1E ? 4
                                                       : 0;
      bool valid = length != 0 && i + length <= out.size();
      // The shifted mask strips the length bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4. C3 A9
      // thus starts as 3 and becomes (3 << 6) | 0x29, which is 0xE9.
      std::uint32_t code = length == 1 ? byte : byte & (0x7F >> length);
      for (std::size_t k = 1; valid && k < length; ++k) {
        const auto next = static_cast<unsigned char>(out[i + k]);
        valid = (next & 0xC0) == 0x80;
        code = (code << 6) | (next & 0x3F);
      }
      if (!valid) {
        Problem("standard output is not UTF-8 at offset " + std::to_string(i));
        return;
      }
      // This needs the decoded character, because the same byte values are ordinary continuation
      // bytes: E2 94 80 contains a 0x94 but is U+2500, while C2 9B really is the control character
      // 0x9B.
      if (code >= 0x80 && code <= 0x9F) {
        Problem("C1 control character at offset " + std::to_string(i) + " of standard output");
        return;
      }
      i += length;
    }
  }

  // Only the game day, and only when it was 0, by a run that could lock a
  // TWUSER.DAT; the write-back leaves the one record.
  void CheckConfig() {
    const File& before = before_[kConfig];
    const File& after = after_[kConfig];
    if (!before) {
      if (after) Problem("TWCFIG.DAT was created");
      return;
    }
    std::string expected = *before;
    if (loads_config_ && config_readable_ && before_[kPlayers] && Int16At(expected, kGameDayOffset) == 0) {
      // The write-back drops whatever followed the record: a file of 600 bytes with game day 0 is
      // expected to come back with 354, even when the initial game day is 0 too and no day byte
      // changes.
      expected.resize(kConfigSize);
      expected[kGameDayOffset] = expected[kInitialGameDayOffset];
      expected[kGameDayOffset + 1] = expected[kInitialGameDayOffset + 1];
    }
    if (after != expected) {
      Problem(after ? "TWCFIG.DAT holds " + std::to_string(after->size()) + " bytes, not the " +
                          std::to_string(expected.size()) + " expected, or other bytes"
                    : "TWCFIG.DAT was removed");
    }
  }

  // Only balances of players 1 to PlayerRecordCount, each lowered and not below 0.
  void CheckPlayers() {
    const File& before = before_[kPlayers];
    const File& after = after_[kPlayers];
    if (!before || !after || before->size() != after->size()) {
      if (before != after) Problem("TWUSER.DAT was created, removed or changed in length");
      return;
    }
    // The first pass checks where bytes changed, the second whether the new balances make sense.
    // Byte 2789, for example, is offset 1363 of record 1, the first byte of that player's balance.
    for (std::size_t i = 0; i < before->size(); ++i) {
      if ((*before)[i] == (*after)[i]) continue;
      const std::size_t n = i / kPlayerSize;
      const std::size_t offset = i % kPlayerSize;
      if (n == 0 || n > player_record_count_ || offset < kBalanceOffset || offset >= kBalanceOffset + 8 ||
          (n + 1) * kPlayerSize > before->size()) {
        Problem("TWUSER.DAT byte " + std::to_string(offset) + " of record " + std::to_string(n) + " changed");
        return;
      }
    }
    for (std::size_t n = 1; (n + 1) * kPlayerSize <= before->size(); ++n) {
      const std::size_t at = n * kPlayerSize + kBalanceOffset;
      // Compares bytes, not numbers: an untouched NaN is unequal to itself and would look like a
      // change, and 0.0 turning into -0.0 would go unnoticed.
      if (before->compare(at, 8, *after, at, 8) == 0) continue;
      written_players_ = true;
      const double old_balance = DoubleAt(*before, at);
      const double new_balance = DoubleAt(*after, at);
      const std::string where =
          "player " + std::to_string(n) + ": balance " + Number(old_balance) + " became " + Number(new_balance);
      if (!IsEligible(before->substr(n * kPlayerSize, kPlayerSize))) Problem(where + " although not eligible");
      // Written as a negation so that a NaN written as the new balance fails too, since each
      // comparison with it is false.
      if (!(new_balance >= 0.0 && new_balance <= old_balance)) Problem(where);
    }
  }

  // Only the credits of the robber, the first evil alien of records 1 to 32, capped.
  void CheckAliens() {
    const File& before = before_[kAliens];
    const File& after = after_[kAliens];
    if (!before || !after || before->size() != after->size()) {
      if (before != after) Problem("ALIENS.DAT was created, removed or changed in length");
      return;
    }
    // Zero stands for no robber, which is unambiguous because record 0 is not searched. Any
    // changed byte is then a problem.
    std::size_t robber = 0;
    for (std::size_t n = 1; n <= kLastCandidateRobber && (n + 1) * kAlienSize <= before->size(); ++n) {
      if (Int16At(*before, n * kAlienSize + kAlignmentOffset) < 0) {
        robber = n;
        break;
      }
    }
    for (std::size_t i = 0; i < before->size(); ++i) {
      if ((*before)[i] == (*after)[i]) continue;
      const std::size_t n = i / kAlienSize;
      const std::size_t offset = i % kAlienSize;
      if (n != robber || offset < kCreditsOffset) {
        Problem("ALIENS.DAT byte " + std::to_string(offset) + " of record " + std::to_string(n) + " changed" +
                (robber == 0 ? "; there is no robber" : "; the robber is " + std::to_string(robber)));
        return;
      }
    }
    if (robber == 0) return;
    const std::size_t at = robber * kAlienSize + kCreditsOffset;
    if (before->compare(at, 6, *after, at, 6) == 0) return;
    written_alien_ = true;
    const double old_credits = Real48At(*before, at);
    const double new_credits = Real48At(*after, at);
    // Credits may not fall, except down to the cap: 3000000 may become 2000000, but 500000 may not
    // become 400000.
    if (!(new_credits <= kCreditsCap && new_credits >= std::min(old_credits, kCreditsCap))) {
      Problem("robber's credits " + Number(old_credits) + " became " + Number(new_credits));
    }
  }

  // The prefix up to the last whole record stays; what follows is whole records.
  // Returns the number of records appended.
  std::size_t CheckAppended(FileIndex index, std::size_t size) {
    const std::string name = kFileNames[index];
    const File& before = before_[index];
    const File& after = after_[index];
    if (!after) {
      if (before) Problem(name + " was removed");
      return 0;
    }
    const std::string old = before.value_or("");  // a missing file is created empty
    if (*after == old) return 0;
    // Rounds down to whole records. News of 400 bytes has 364 whole ones, so one appended record
    // must give 546 bytes, written over the 36-byte tail.
    const std::size_t whole = old.size() / size * size;
    if (after->size() <= whole || (after->size() - whole) % size != 0) {
      Problem(name + " went from " + std::to_string(old.size()) + " to " + std::to_string(after->size()) +
              " bytes: not whole records after the last whole one");
      return 0;
    }
    if (after->compare(0, whole, old, 0, whole) != 0) {
      Problem(name + " lost a byte of its whole records");
      return 0;
    }
    // Filled only when the file passed, starting after the old whole records. After a problem it
    // stays empty and the count is 0, so the content checks have nothing to look at.
    appended_[index] = after->substr(whole);
    return appended_[index].size() / size;
  }

  // Two messages to each victim in record order: the loss, then the apology.
  void CheckMessages(std::size_t count) {
    const std::string& appended = appended_[kMessages];
    // Besides reporting surplus messages, this keeps eligible_[k / 2] below within the list.
    if (count > 2 * eligible_.size()) {
      Problem(std::to_string(count) + " messages for " + std::to_string(eligible_.size()) + " eligible players");
      return;
    }
    const std::string apology = "~cSorry, but we are not a member of the FDIC.";
    for (std::size_t k = 0; k < count; ++k) {
      const std::string message = appended.substr(k * kMessageSize, kMessageSize);
      const std::size_t to = Uint16At(message, 161);
      const std::int16_t code = Int16At(message, 163);
      // Messages 0 and 1 belong to the first eligible player, 2 and 3 to the second. Even ones
      // must carry code -4, odd ones code 0 and the apology.
      const bool second = k % 2 == 1;
      const bool text_ok =
          !second || message.substr(0, 1 + apology.size()) == static_cast<char>(apology.size()) + apology;
      if (to != eligible_[k / 2] || code != (second ? 0 : -4) || !text_ok) {
        Problem("message " + std::to_string(k) + " is to " + std::to_string(to) + " with code " + std::to_string(code) +
                ", not to eligible player " + std::to_string(eligible_[k / 2]) + " with " + (second ? "0" : "-4"));
        return;
      }
    }
    // Zero messages are fine on a whole night, since there may have been no robbery. A night that
    // stopped with an error may have sent just some of them.
    if (result_.exit_code == 0 && count != 0 && count != 2 * eligible_.size()) {
      Problem("a whole night sent " + std::to_string(count) + " messages to " + std::to_string(eligible_.size()) +
              " eligible players");
    }
  }

  // Four lines of news after a robbery, and on a whole night nothing written without one.
  void CheckNews(std::size_t count, std::size_t messages) {
    if (count > 4) Problem(std::to_string(count) + " news records appended");
    const std::string police = "~cThe Federation Police would appreciate any assistance in bringing";
    // The third record starts at byte 364 of the appended part, so the count is tested before
    // anything is cut from there.
    if (count >= 3 &&
        appended_[kNews].substr(2 * kNewsSize, 1 + police.size()) != static_cast<char>(police.size()) + police) {
      Problem("the third news record is not the police's line");
    }
    robbed_ = count == 4;
    // A night that stopped early may leave part of the writes behind, so the rules that tie news,
    // messages and balances together hold for exit code 0 only.
    if (result_.exit_code != 0) return;
    if (count != 0 && count != 4) Problem("a whole night appended " + std::to_string(count) + " news records");
    if (count == 0 && (messages != 0 || written_players_ || written_alien_)) {
      Problem("a whole night without news wrote players, the robber or messages");
    }
    if (count == 4 && messages != 2 * eligible_.size()) Problem("news of a robbery without every victim's messages");
    if (known_outcome_ && robbed_ != *known_outcome_) {
      Problem(*known_outcome_ ? "no robbery, though a robber, money and the dice allow one"
                              : "a robbery, though no robber, no eligible player or the dice forbid one");
    }
  }

  // The files and result are borrowed from RunNight, which keeps them alive until the check is
  // done.
  const Files& before_;
  const Files& after_;
  const RunResult& result_;
  const std::map<int, std::string> ends_;
  const bool terminal_;
  bool loads_config_ = false;
  bool config_readable_ = false;
  std::size_t player_record_count_ = 0;  // 0 when the run reads no configuration
  std::vector<std::size_t> eligible_;    // players 1 to the count that the file holds
  // Used for messages and news only; the other entries stay empty.
  std::array<std::string, kFileCount> appended_;
  bool written_players_ = false;
  bool written_alien_ = false;
  bool robbed_ = false;
  std::optional<bool> known_outcome_;  // whether the night robs, where its files and dice tell
  std::vector<std::string> problems_;
};

std::string Describe(const Night& night, const Files& files) {
  std::string text = "arguments:";
  for (const std::string& argument : night.arguments) text += " " + argument;
  text += night.terminal ? "\n  standard output on a terminal" : "\n  standard output on a pipe";
  for (int i = 0; i < kFileCount; ++i) {
    text += std::string("\n  ") + kFileNames[i] + ": " +
            (files[i]             ? std::to_string(files[i]->size()) + " bytes"
             : night.directory[i] ? "a directory"
                                  : "missing");
  }
  // The fields are read only from a configuration that holds a whole record. The count is shown
  // unsigned and the days signed, the way the checks read them.
  if (files[kConfig] && files[kConfig]->size() >= kConfigSize) {
    text += "\n  PlayerRecordCount " + std::to_string(Uint16At(*files[kConfig], kPlayerRecordCountOffset)) +
            ", GameDay " + std::to_string(Int16At(*files[kConfig], kGameDayOffset)) + ", InitialGameDay " +
            std::to_string(Int16At(*files[kConfig], kInitialGameDayOffset));
  }
  return text;
}

// Codes below zero stand for nights ended by a signal, so signal 11 is counted as -11 and not
// mixed up with exit code 11.
struct Tally {
  std::map<int, int> exit_codes;
  int robberies = 0;
};

// Builds the game in a scratch directory, runs the program on it once and compares what is left.
// The seed alone chooses the game, so one night can be repeated without those before it.
void RunNight(std::uint32_t seed, Tally& tally) {
  Random random(seed);
  Night night = RandomNight(random);
  ScratchDir scratch;
  const std::string game = scratch / "game";
  std::filesystem::create_directory(game);
  std::string cwd = game;
  // Taken by reference, because the placeholder is completed in place: either /DP:game seen from
  // the parent, or /DP: with the full path seen from a separate empty directory.
  for (std::string& argument : night.arguments) {
    if (argument != "/DP:") continue;
    if (night.place == Night::Place::kParentWithRelativePath) {
      cwd = scratch.path();
      argument += "game";
    } else {
      cwd = scratch / "night";
      std::filesystem::create_directory(cwd);
      argument += game;
    }
  }
  for (int i = 0; i < kFileCount; ++i) {
    const std::string path = game + "/" + kFileNames[i];
    if (night.files[i]) WriteFile(path, *night.files[i]);
    if (night.directory[i]) {
      std::filesystem::create_directory(path);
      // The marker lets the later check tell an untouched directory from one that was emptied,
      // replaced or written into.
      WriteFile(path + "/keep", kFileNames[i]);
    }
  }
  // Has to happen before the run, which changes the files in place.
  if (const char* keep = std::getenv("VAULTRAX_DAMAGED_KEEP")) {
    const std::string copy = std::string(keep) + "/seed-" + std::to_string(seed);
    std::filesystem::create_directories(copy);
    std::filesystem::copy(game, copy,
                          std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::recursive);
  }
  // Both listings are taken before the run, so that anything new afterwards can be put down to the
  // program.
  const std::set<std::string> game_entries = Entries(game);
  const std::set<std::string> cwd_entries = Entries(cwd);

  RunOptions options;
  options.cwd = cwd;
  options.fake_time = kFriday;
  options.terminal = night.terminal;
  const RunResult result = RunVaultrax(night.arguments, options);
  const Files after = ReadFiles(game);

  // Night::files can serve as the state before the run, since those exact bytes were written to
  // disk above.
  NightCheck check(night, night.files, after, result);
  std::vector<std::string> problems = check.Problems();
  const bool logs = std::find(night.arguments.begin(), night.arguments.end(), "/LOG") != night.arguments.end();
  for (const std::string& name : Entries(game)) {
    // The history gets a line from every night that reaches the robbery.
    const bool allowed = game_entries.count(name) != 0 || name == "TWSMF.DAT" || name == "TWOPENG.DAT" ||
                         name == "VLTRAX.HST" || (name == "VLTRAX.LOG" && logs && cwd == game);
    if (!allowed) problems.push_back("the game's directory gained " + name);
  }
  for (int i = 0; i < kFileCount; ++i) {
    const std::string path = game + "/" + kFileNames[i];
    // The directory test comes first, so the marker is not read when the directory itself is gone.
    if (night.directory[i] && (!std::filesystem::is_directory(path) || ReadFile(path + "/keep") != kFileNames[i] ||
                               Entries(path).size() != 1)) {
      problems.push_back(std::string("the directory ") + kFileNames[i] + " was changed");
    }
  }
  if (cwd != game) {
    for (const std::string& name : Entries(cwd)) {
      // When the program is started elsewhere, the log is the one file it may leave in the current
      // directory. The history belongs with the game and is a problem here.
      if (cwd_entries.count(name) == 0 && !(name == "VLTRAX.LOG" && logs)) {
        problems.push_back("the current directory gained " + name);
      }
    }
  }

  ++tally.exit_codes[result.signal != 0 ? -result.signal : result.exit_code];
  if (check.Robbed()) ++tally.robberies;
  if (problems.empty()) return;
  std::string report;
  for (const std::string& problem : problems) report += "  - " + problem + "\n";
  // Does not end the test, so the remaining seeds still run and each bad night gets its own
  // report.
  ADD_FAILURE() << "seed " << seed << " (VAULTRAX_DAMAGED_SEED=" << seed << " to repeat), exit code "
                << result.exit_code << ", signal " << result.signal << "\n"
                << Describe(night, night.files) << "\n"
                << report << "standard output:\n"
                << Printable(result.out) << "\nstandard error:\n"
                << Printable(result.err);
}

// An unset or empty variable gives the fallback. Text that is not a number gives 0, because that
// is what strtoul returns for it.
std::uint32_t EnvironmentNumber(const char* name, std::uint32_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10)) : fallback;
}

TEST(DamagedGameTest, EveryNightEndsCleanlyAndWritesOnlyWhatTheRobberyOwns) {
  Tally tally;
  // Zero means no single seed was asked for. The full run starts at seed 1, so no night of it is
  // out of reach this way.
  const std::uint32_t only = EnvironmentNumber("VAULTRAX_DAMAGED_SEED", 0);
  if (only != 0) {
    RunNight(only, tally);
    return;
  }
  const std::uint32_t runs = EnvironmentNumber("VAULTRAX_DAMAGED_RUNS", kDefaultRuns);
  // Each night gets its own generator, so the number of runs does not influence what any one seed
  // produces.
  for (std::uint32_t seed = 1; seed <= runs; ++seed) RunNight(seed, tally);

  std::string summary;
  for (auto [code, count] : tally.exit_codes) summary += " " + std::to_string(code) + ":" + std::to_string(count);
  std::cout << "[ damaged ] " << runs << " nights, exit codes" << summary << ", " << tally.robberies << " robberies\n";
  // The generator has to keep reaching the robbery and each kind of stop.
  if (runs == kDefaultRuns) {
    // With the default 150 nights at least 15 must be robberies. Other run counts skip these
    // tests, as a few nights need not reach every kind of end.
    EXPECT_GE(tally.robberies, static_cast<int>(runs / 10)) << summary;
    // Indexing the map adds a zero for a code that did not occur, which is why the summary is put
    // together beforehand.
    for (int code : {0, 1, 9, 99, 205}) EXPECT_GT(tally.exit_codes[code], 0) << "no night ended with " << code;
  }
}

}  // namespace
}  // namespace vaultrax::testing
