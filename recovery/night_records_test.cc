/*
 * Checks, on byte regions and offsets made in memory, how news records are recognized and where
 * new ones are placed. Each test walks a table of cases, calls one function per row and prints the
 * row's description when the result differs. The first test builds its regions with Records() and
 * passes kFits to NightsNewsBlock() to tell the lines apart. The other two need no real lines,
 * just a tail of bytes or a file length.
 */
#include "recovery/night_records.h"

#include <gtest/gtest.h>

namespace vaultrax {
namespace {

constexpr std::size_t kLines = 4;

// A news record of line `which`: its first byte says which.
std::vector<std::uint8_t> Line(std::size_t which) {
  std::vector<std::uint8_t> record(kNewsRecordSize, 0x20);
  record[0] = static_cast<std::uint8_t>(which + 1);
  return record;
}

// The first byte is the single field tested, so the filler of a record has no say in whether it
// fits.
const LineFits kFits = [](std::span<const std::uint8_t> record, std::size_t which, const KnownBytes* known) {
  return FieldCheck(known).Field(0, 1, [&] { return record[0] == which + 1; }).Fits();
};

std::vector<std::uint8_t> Records(std::initializer_list<std::size_t> lines) {
  std::vector<std::uint8_t> region;
  for (const std::size_t which : lines) {
    // 9 asks for a record of no line: it starts with 0x41, which is 65, while the four lines start
    // with 1 to 4.
    const auto record = which == 9 ? std::vector<std::uint8_t>(kNewsRecordSize, 0x41) : Line(which);
    region.insert(region.end(), record.begin(), record.end());
  }
  return region;
}

TEST(NightsNewsBlockTest, EachCaseOfTheBlock) {
  // (254 + 2) records end on a sector boundary.
  constexpr std::uint64_t kSectorEnd = 254 * kNewsRecordSize;
  const struct {
    const char* what;
    std::vector<std::uint8_t> region;
    std::uint64_t start;
    std::map<std::uint64_t, std::size_t> block;  // by record index from start
  } rows[] = {
      {"the whole block", Records({0, 1, 2, 3}), kNewsRecordSize, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {"after a game's record and a game's copy of the first line", Records({9, 0, 0, 1, 2, 3}), kNewsRecordSize,
       {{2, 0}, {3, 1}, {4, 2}, {5, 3}}},
      {"the file ends inside a record of it", [] { auto r = Records({0, 1, 2}); r.resize(r.size() - 50); return r; }(),
       kNewsRecordSize, {{0, 0}, {1, 1}}},
      {"a game's copy of the first lines ending the file", Records({0, 1}), kNewsRecordSize, {}},
      {"the first lines ending the file on a sector boundary", Records({0, 1}), kSectorEnd, {{0, 0}, {1, 1}}},
      {"lines out of order", Records({1, 0, 2, 3}), kNewsRecordSize, {}},
      {"nothing of the night's", Records({9, 9}), kNewsRecordSize, {}},
  };
  for (const auto& row : rows) {
    std::map<std::uint64_t, std::size_t> expected;
    // The function answers with file offsets: index 2 in a region starting at one record is
    // expected at three record sizes.
    for (const auto& [index, line] : row.block) expected[row.start + index * kNewsRecordSize] = line;
    EXPECT_EQ(NightsNewsBlock(row.region, row.start, kLines, kFits), expected) << row.what;
  }
}

TEST(MarkLengthWithoutBytesTest, OnlyTheOldTailThenZerosIsTheNightsTornRecord) {
  const std::vector<std::uint8_t> tail = {7, 7, 7};
  const auto first = [&](std::uint8_t rest) {
    std::vector<std::uint8_t> region(kNewsRecordSize, rest);
    std::copy(tail.begin(), tail.end(), region.begin());
    return region;
  };
  const struct {
    const char* what;
    std::vector<std::uint8_t> region;
    std::vector<std::uint8_t> old_tail;
    RecordKind kind;
    RecordKind marked;
  } rows[] = {
      {"the old tail, then zeros", first(0), tail, RecordKind::kGame, RecordKind::kTorn},
      {"the old tail, then bytes", first(5), tail, RecordKind::kGame, RecordKind::kGame},
      {"another start, then zeros", std::vector<std::uint8_t>(kNewsRecordSize, 0), tail, RecordKind::kGame,
       RecordKind::kGame},
      {"no old tail", first(0), {}, RecordKind::kGame, RecordKind::kGame},
      {"the night's already", first(0), tail, RecordKind::kNight, RecordKind::kNight},
      {"no more than the old tail", tail, tail, RecordKind::kGame, RecordKind::kGame},
  };
  for (const auto& row : rows) {
    // One record spans the whole region, so the outcome depends on nothing but the bytes, the old
    // tail and the kind it starts with.
    std::vector<ScannedRecord> records{{0, row.region.size(), row.kind}};
    MarkLengthWithoutBytes(records, row.region, row.old_tail);
    EXPECT_EQ(records.front().kind, row.marked) << row.what;
  }
}

TEST(WhereTheNewsGoesTest, EachCaseOfThePlace) {
  // The 40 bytes past the tenth record match the 40-byte tail given to `partial` below.
  constexpr std::uint64_t kOld = 10 * kNewsRecordSize + 40;  // ends in a partial record
  constexpr std::uint64_t kBoundary = 10 * kNewsRecordSize;
  const FileBeforeAppends partial{kOld, std::vector<std::uint8_t>(40, 1), {}};
  const FileBeforeAppends whole{kBoundary, {}, {}};
  const struct {
    const char* what;
    std::uint64_t at;
    bool rewritten;
    // A reference, so `partial` and `whole` have to outlive the table.
    const FileBeforeAppends& news;
    std::uint64_t boundary;
    std::uint64_t place;
  } rows[] = {
      {"over the old partial record", kOld, false, partial, kBoundary, kBoundary},
      {"at the old end", kBoundary, false, whole, kBoundary, kBoundary},
      {"after the game's records", 12 * kNewsRecordSize, false, whole, kBoundary, 12 * kNewsRecordSize},
      {"over a torn line past the old end", 12 * kNewsRecordSize + 90, false, whole, kBoundary, 12 * kNewsRecordSize},
      {"a rewritten file's partial record kept", 3 * kNewsRecordSize + 1, true, partial, kBoundary,
       4 * kNewsRecordSize},
      {"a rewritten file at a boundary", 3 * kNewsRecordSize, true, partial, kBoundary, 3 * kNewsRecordSize},
  };
  // An offset inside a record goes down to its start when the file was not rewritten, 12 records
  // and 90 bytes giving 12, and up when it was, 3 records and 1 byte giving 4.
  for (const auto& row : rows) {
    EXPECT_EQ(WhereTheNewsGoes(row.at, row.rewritten, row.news, row.boundary), row.place) << row.what;
  }
}

}  // namespace
}  // namespace vaultrax
