/*
 * Runs the appended scan and the agreement checks on files built in memory. Short names such as
 * "v1'" become whole records through Record and File, and ReaderOf serves their bytes at an offset
 * as the scan asks for them. At hashes the night's two records for a proven position, and
 * AfterAReboot gathers positions into what the scan is told of the night. These helpers share one
 * journal, kNight, so a change to its texts, codes, date or victims moves the records and the
 * hashes together. The agreement cases reuse the same message files beside balances and credits.
 */
#include "recovery/undo_scan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gamedata/records.h"
#include "gamedata/robbery_share.h"
#include "recovery/undo_agreement.h"

namespace vaultrax {
namespace {

using K = RecordKind;

// A night of three victims, records 5, 6 and 7, each sent "ROBBED" then
// "SHARE"; the message file held two of the game's records before it.
NightJournal ThreeVictims() {
  NightJournal journal;
  const std::array<std::uint8_t, kVictimOldBalanceSize> balance{};
  // A victim's index and its record number differ: index 0 is number 5, index 2 is number 7. The
  // tests speak of indices, and Record turns them into numbers through Number().
  for (std::uint16_t number = 5; number <= 7; ++number) journal.victims.Append(number, number, balance);
  // Texts and codes are matched by position: entry 0 is the first message with code 11, entry 1
  // the second with code 12.
  journal.message_texts = {TextPattern{true, "ROBBED", ""}, TextPattern{true, "SHARE", ""}};
  journal.message_codes = {11, 12};
  journal.message_date = "12-25-26";
  journal.messages.old_length = 2 * kMessageRecordSize;
  return journal;
}
// The journal, not the kind: K::kNight in the rows below is a RecordKind. AfterAReboot keeps a
// pointer to this object, so it has to outlive the scans.
const NightJournal kNight = ThreeVictims();
constexpr std::uint64_t kBoundary = 2 * kMessageRecordSize;

// Record texts: "v1" is victim 1's first message, "v1'" its second, "g" one
// of the game's, "0" a record lost to zeros.
std::vector<std::uint8_t> Record(const std::string& what) {
  MessageRecord record;
  // Returned before the time is written below, so that not one byte of the record is left set.
  if (what == "0") return std::vector<std::uint8_t>(kMessageRecordSize, 0);
  if (what == "g") {
    SetMessageText(record, "A GAME'S MESSAGE");
    // No victim has number 9 (they are 5 to 7), so neither the text nor the addressee matches the
    // night's.
    SetToPlayer(record, 9);
  } else {
    const std::size_t victim = static_cast<std::size_t>(what[1] - '0');
    // The apostrophe makes the name three characters long: "v1'" gives which 1 and victim 1, so
    // the text "SHARE", code 12 and number 6. The victim is a single digit.
    const std::size_t which = what.size() == 3 ? 1 : 0;
    SetMessageText(record, kNight.message_texts[which].prefix);
    SetToPlayer(record, kNight.victims.Number(victim));
    SetMessageCode(record, kNight.message_codes[which]);
    SetMessageDate(record, kNight.message_date);
  }
  // The game's records and the night's get the same time, so no expected kind can rest on a
  // difference in it.
  SetMessageTime(record, "11:59:58 PM");
  return {record.bytes.begin(), record.bytes.end()};
}

// The whole file: the game's two old records, then these.
std::vector<std::uint8_t> File(std::initializer_list<std::string> records) {
  std::vector<std::uint8_t> file;
  for (const std::string& what : {std::string("g"), std::string("g")}) {
    const auto bytes = Record(what);
    file.insert(file.end(), bytes.begin(), bytes.end());
  }
  for (const std::string& what : records) {
    const auto bytes = Record(what);
    file.insert(file.end(), bytes.begin(), bytes.end());
  }
  return file;
}

// The reader holds file by reference, so the vector must live as long as the reader. copy_n checks
// no bounds: a read has to end within the file, which is why the extents below take their length
// from the same vector.
ReadBytes ReaderOf(const std::vector<std::uint8_t>& file) {
  return [&file](std::uint64_t offset, std::span<std::uint8_t> bytes) {
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), bytes.size(), bytes.begin());
  };
}

// victim's messages proven at the n-th record after the boundary, with the
// hash of the night's own two.
ProvenPosition At(std::size_t n, std::size_t victim) {
  // The hash comes from freshly built records, never from the file under test, so a file with
  // other bytes at that position does not match it. n counts records, not pairs: victim 1 after
  // victim 0's pair is At(2, 1).
  std::vector<std::uint8_t> both = Record("v" + std::to_string(victim));
  const auto second = Record("v" + std::to_string(victim) + "'");
  both.insert(both.end(), second.begin(), second.end());
  return {kBoundary + n * kMessageRecordSize, victim, MessagesHash(both)};
}

// After a reboot: every victim may have messages, those under the
// durable mark at their proven positions.
NightMessages AfterAReboot(std::vector<ProvenPosition> positions = {}) {
  NightMessages night;
  night.journal = &kNight;
  night.positions = std::move(positions);
  night.messages_end = 3;
  // With no position given, all three victims can be told by contents alone. Rows that need a
  // victim ruled out clear its entry.
  night.by_content.assign(3, true);
  // Two messages being one write is what lets the rows expect a lone whole message to be the
  // game's, though its text, code, date and addressee are the night's.
  night.pairs = true;
  return night;
}

// Compares the kind of each appended record and whether positions alone placed them all. With a
// window of 3, the first window ends on "v1" and the next begins with "v1'", so the pair is only
// joined by looking one record past the window. Where victim 0's proven position holds "g", its
// genuine-looking pair further on must still come out as the game's, while victim 1, with no
// position, is found by contents.
TEST(AppendedScanTest, EachCaseOfTheMessagesKinds) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> file;
    NightMessages night;
    std::size_t window_records;
    std::vector<RecordKind> kinds;
    // True only in the row with a position for each of the three victims; one position for victim
    // 0 leaves the others to be told by contents.
    bool every_message_placed;
  } rows[] = {
      {"the night's three pairs", File({"v0", "v0'", "v1", "v1'", "v2", "v2'"}), AfterAReboot(), kWindowRecords,
       {K::kNight, K::kNight, K::kNight, K::kNight, K::kNight, K::kNight}, false},
      {"a pair across the window's edge", File({"v0", "v0'", "v1", "v1'", "v2", "v2'"}), AfterAReboot(), 3,
       {K::kNight, K::kNight, K::kNight, K::kNight, K::kNight, K::kNight}, false},
      {"a lone first message ends the file", File({"v0", "v0'", "v1"}), AfterAReboot(), kWindowRecords,
       {K::kNight, K::kNight, K::kGame}, false},
      {"a lone first message before the game's", File({"v0", "g", "v1", "v1'"}), AfterAReboot(), kWindowRecords,
       {K::kGame, K::kGame, K::kNight, K::kNight}, false},
      {"a second without its first", File({"v0'", "v1", "v1'"}), AfterAReboot(), kWindowRecords,
       {K::kGame, K::kNight, K::kNight}, false},
      {"a proven position holding the night's", File({"v0", "v0'", "v1", "v1'"}), AfterAReboot({At(0, 0)}),
       kWindowRecords, {K::kNight, K::kNight, K::kNight, K::kNight}, false},
      {"a proven position now the game's: its messages not looked for elsewhere",
       File({"g", "g", "v0", "v0'", "v1", "v1'"}), AfterAReboot({At(0, 0)}), kWindowRecords,
       {K::kGame, K::kGame, K::kGame, K::kGame, K::kNight, K::kNight}, false},
      {"every victim at its proven position", File({"v0", "v0'", "v1", "v1'", "v2", "v2'"}),
       AfterAReboot({At(0, 0), At(2, 1), At(4, 2)}), kWindowRecords,
       {K::kNight, K::kNight, K::kNight, K::kNight, K::kNight, K::kNight}, true},
      {"on the night's page cache, look-alikes of a victim whose write never began are the game's",
       File({"v0", "v0'", "v1", "v1'"}),
       [] {
         NightMessages night = AfterAReboot();
         // messages_end stays 3, so it is this flag alone that turns victim 1's matching pair into
         // the game's records.
         night.by_content = {true, false, false};
         return night;
       }(),
       kWindowRecords, {K::kNight, K::kNight, K::kGame, K::kGame}, false},
      {"a record lost to zeros before later ones of the night", File({"v0", "v0'", "0", "v1'", "v2", "v2'"}),
       AfterAReboot(), kWindowRecords, {K::kNight, K::kNight, K::kTorn, K::kNight, K::kNight, K::kNight}, false},
      {"a whole pair lost to zeros before a later one", File({"0", "0", "v1", "v1'"}), AfterAReboot(),
       kWindowRecords, {K::kTorn, K::kTorn, K::kNight, K::kNight}, false},
  };
  for (const auto& row : rows) {
    // The length is that of the whole file, old records included. Six appended records make eight
    // in the file, and six kinds are expected back.
    const ScanExtent extent{kBoundary, row.file.size(), kMessageRecordSize, {}, row.window_records};
    const AppendedScan scan = ScanMessages(ReaderOf(row.file), extent, row.night);
    EXPECT_EQ(scan.kinds, row.kinds) << row.what;
    EXPECT_EQ(scan.every_message_placed, row.every_message_placed) << row.what;
  }
}

TEST(AppendedScanTest, TheNightsFirstRecordOverTheOldPartialOne) {
  // The file ended 40 bytes into a record; the night's first write went
  // over them.
  NightJournal journal = kNight;
  // The boundary stays at the end of the last whole record, 40 bytes before the old length, so the
  // scan's first record begins where the partial one did.
  journal.messages.old_length = kBoundary + 40;
  journal.messages.old_tail = std::vector<std::uint8_t>(40, 'x');
  // Puts the given record at the boundary and victim 0's second message right after it. What the
  // first is found to be decides the second: beside a torn first it is the night's, beside
  // another's bytes it is a second without its first.
  const auto with_first = [&](std::vector<std::uint8_t> first) {
    std::vector<std::uint8_t> file = File({});
    file.insert(file.end(), first.begin(), first.end());
    const auto second = Record("v0'");
    file.insert(file.end(), second.begin(), second.end());
    return file;
  };
  // Both variants begin with the same 40 old bytes, so only the rest of the record, zeros or 'y',
  // separates a torn write from the game's record.
  std::vector<std::uint8_t> tail_then_zeros(kMessageRecordSize, 0);
  std::fill_n(tail_then_zeros.begin(), 40, 'x');
  std::vector<std::uint8_t> tail_then_bytes(kMessageRecordSize, 'y');
  std::fill_n(tail_then_bytes.begin(), 40, 'x');
  const struct {
    const char* what;
    std::vector<std::uint8_t> file;
    std::vector<RecordKind> kinds;
  } rows[] = {
      {"the night's first, whole", with_first(Record("v0")), {K::kNight, K::kNight}},
      {"the old tail plus zeros: its length without its bytes", with_first(tail_then_zeros), {K::kTorn, K::kNight}},
      {"the old tail plus bytes of another's", with_first(tail_then_bytes), {K::kGame, K::kGame}},
  };
  for (const auto& row : rows) {
    NightMessages night = AfterAReboot();
    night.journal = &journal;
    // old_tail is a view into the local journal's bytes, not into the file. The window size is
    // left at its default.
    const ScanExtent extent{kBoundary, row.file.size(), kMessageRecordSize, journal.messages.old_tail};
    EXPECT_EQ(ScanMessages(ReaderOf(row.file), extent, night).kinds, row.kinds) << row.what;
  }
}

TEST(AppendedScanTest, ARecordLostToZerosButForItsLastBytesBeforeLaterOnesOfTheNight) {
  // The game's records end at 470, so that victim 1's first message (at
  // 842) ends four bytes into the sector at 1,024: a power cut kept the
  // file's length and the sectors after 1,024, and lost the one before,
  // which held victim 0's second message and all of victim 1's first but
  // the last four bytes of its date.
  constexpr std::uint64_t kLead = 470;
  std::vector<std::uint8_t> file(kLead, 'g');
  for (const std::string what : {"v0", "v0'", "v1", "v1'", "v2", "v2'"}) {
    const auto bytes = Record(what);
    file.insert(file.end(), bytes.begin(), bytes.end());
  }
  // With records of 186 bytes, victim 0's first message starts at 470 and keeps its first 42
  // bytes, its second (656 to 842) is all zeros, and victim 1's first keeps bytes 1,024 to 1,028.
  // All three must be torn, though two of them are not wholly zero.
  std::fill(file.begin() + 512, file.begin() + 1024, 0);
  // The boundary is 470 here while the journal's old length is still two records; the scan starts
  // from the extent's.
  const ScanExtent extent{kLead, file.size(), kMessageRecordSize, {}};
  EXPECT_EQ(ScanMessages(ReaderOf(file), extent, AfterAReboot()).kinds,
            (std::vector<RecordKind>{K::kTorn, K::kTorn, K::kTorn, K::kNight, K::kNight, K::kNight}));
}

TEST(AppendedScanTest, TheFirstVersionsNewsLinesInTheirOrder) {
  NightJournal journal;
  journal.news_date = "12-25-26";
  journal.news_texts = {TextPattern{true, "ONE", ""}, TextPattern{true, "TWO", ""}, TextPattern{true, "THREE", ""},
                        TextPattern{true, "FOUR", ""}};
  const auto line = [&](std::size_t which) {
    // Only the text and the date are written; the other bytes stay zero.
    std::vector<std::uint8_t> record(kNewsRecordSize, 0);
    WriteTextField(record, kNewsText, journal.news_texts[which].prefix);
    WriteTextField(record, kNewsDate, journal.news_date);
    return record;
  };
  const auto file_of = [&](std::initializer_list<int> lines, std::size_t length) {
    std::vector<std::uint8_t> file;
    for (const int which : lines) {
      // A negative number stands for a record of the game's, filled with 'g' so that it matches no
      // line.
      const auto record = which < 0 ? std::vector<std::uint8_t>(kNewsRecordSize, 'g') : line(which);
      file.insert(file.end(), record.begin(), record.end());
    }
    // The min keeps resize from growing the file, so a length of ~0 means no cut.
    file.resize(std::min(file.size(), length));
    return file;
  };
  // Three records from 0: the third crosses the sector boundary at 512.
  const struct {
    const char* what;
    std::vector<std::uint8_t> file;
    // A file cut at 512 gives three kinds, the last for part of a record. In the order {1, 0} the
    // second line is accepted first, and the first line, coming after it, can no longer be the
    // night's.
    std::vector<RecordKind> kinds;
  } rows[] = {
      {"the four lines", file_of({0, 1, 2, 3}, ~std::size_t{0}), {K::kNight, K::kNight, K::kNight, K::kNight}},
      {"the block cut at a sector", file_of({0, 1, 2, 3}, 512), {K::kNight, K::kNight, K::kTorn}},
      {"the sector after the cut lost to zeros",
       [&] {
         auto file = file_of({0, 1, 2, 3}, ~std::size_t{0});
         // The third record keeps its bytes before 512 and loses the rest; the fourth is untouched
         // and must still be the night's.
         std::fill(file.begin() + 512, file.begin() + 3 * kNewsRecordSize, 0);
         return file;
       }(),
       {K::kNight, K::kNight, K::kTorn, K::kNight}},
      {"a line out of order is the game's", file_of({1, 0}, ~std::size_t{0}), {K::kNight, K::kGame}},
      {"the game's record after the night's", file_of({0, 1, -1}, ~std::size_t{0}), {K::kNight, K::kNight, K::kGame}},
  };
  for (const auto& row : rows) {
    // A boundary of 0 puts the file's sector edge at 512 inside the appended lines.
    const ScanExtent extent{0, row.file.size(), kNewsRecordSize, {}};
    EXPECT_EQ(ScanNews(ReaderOf(row.file), extent, journal).kinds, row.kinds) << row.what;
  }
}

// Each victim pairs whether the count reached it with what its balance holds. Old and night values
// mixed among the reached disagree, but all of them at the old value agree, as a file put back
// whole would look. A night value on a victim not reached disagrees.
TEST(MappingAgreementTest, EachCaseOfTheBalances) {
  using H = ProvenHolds;
  const struct {
    const char* what;
    std::vector<CountedVictim> victims;
    bool agree;
    // Set by a reached victim at its old value; the first row shows that an unreached one at its
    // old value does not set it.
    bool held_old;
  } rows[] = {
      {"the files agree: the reached at their night values, the rest at their old",
       {{true, H::kNightValue}, {true, H::kPlayedSince}, {false, H::kOldValue}}, true, false},
      {"a reached victim at its old value beside one at its night value",
       {{true, H::kOldValue}, {true, H::kNightValue}}, false, true},
      {"every reached victim at its old value: a file put back", {{true, H::kOldValue}, {true, H::kOldValue}}, true,
       true},
      {"one past the count holds its night value", {{true, H::kNightValue}, {false, H::kNightValue}}, false, false},
      {"none past the durable mark", {}, true, false},
  };
  for (const auto& row : rows) {
    const BalancesAgreement agreement = BalancesAgreeWithTheCount(row.victims);
    EXPECT_EQ(agreement.agree, row.agree) << row.what;
    EXPECT_EQ(agreement.held_old, row.held_old) << row.what;
  }
}

TEST(MappingAgreementTest, EachCaseOfTheRobber) {
  const Real48 old = ToReal48(1000);
  const Real48 night = ToReal48(1500);
  const Real48 cap = ToReal48(kCreditsCap);
  EXPECT_FALSE(RobberAgreesWithTheCount(RobberProgress::kNotPaid, night, night, old)) << "unpaid, the night's credits";
  EXPECT_TRUE(RobberAgreesWithTheCount(RobberProgress::kNotPaid, old, night, old)) << "unpaid, its old credits";
  // Here the held credits equal the night's value, as in the first check, but at the cap that
  // proves no payment.
  EXPECT_TRUE(RobberAgreesWithTheCount(RobberProgress::kNotPaid, cap, cap, old)) << "unpaid, at the cap play reaches";
  EXPECT_TRUE(RobberAgreesWithTheCount(RobberProgress::kPaid, night, night, old)) << "paid";
  EXPECT_TRUE(RobberAgreesWithTheCount(RobberProgress::kNotPaid, std::nullopt, night, old)) << "past the file's end";
}

TEST(MappingAgreementTest, EachCaseOfTheMessages) {
  // The count: victims 0 and 1 reached, none durable, their messages at
  // the boundary; victim 2's never begun.
  CountedMessages count;
  count.journal = &kNight;
  count.reached = 2;
  count.in_flight = 2;
  count.skipped.assign(3, false);
  // Positions are pushed in victim order, since an entry is built from an offset and a hash with
  // no victim. Victim 1's pair is two records after victim 0's.
  for (const std::size_t v : {0, 1}) {
    const ProvenPosition at = At(2 * v, v);
    count.positions.push_back(MessagesPosition{at.offset, at.hash});
  }
  // Cuts 100 bytes off the last record, leaving 86 of 186: victim 2's first message stays whole
  // and its second is torn. The file is taken by value, so the cut is made on a copy.
  const auto torn = [](std::vector<std::uint8_t> file) {
    file.resize(file.size() - 100);
    return file;
  };
  // Raises the durable mark on a copy, leaving the shared count for the other rows. durable(2)
  // covers both positions, which is why the "g" in victim 1's place no longer matters.
  const auto durable = [&](std::size_t n) {
    CountedMessages c = count;
    c.durable = n;
    return c;
  };
  const struct {
    const char* what;
    std::vector<std::uint8_t> file;
    CountedMessages count;
    bool agree;
  } rows[] = {
      {"the files agree", File({"v0", "v0'", "v1", "v1'"}), count, true},
      {"a position past the mark without the night's two messages", File({"v0", "v0'", "g", "v1'"}), count, false},
      {"a position past the file's end", File({"v0", "v0'", "v1"}), count, false},
      {"the same position under the durable mark is not looked at", File({"v0", "v0'", "g", "v1'"}), durable(2),
       true},
      {"the next victim's messages there, torn, their write unbegun",
       torn(File({"v0", "v0'", "v1", "v1'", "v2", "v2'"})), count, false},
      {"the next victim's messages there whole: maybe a game's copy", File({"v0", "v0'", "v1", "v1'", "v2", "v2'"}),
       count, true},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(MessagesAgreeWithTheCount(ReaderOf(row.file), row.file.size(), row.count), row.agree) << row.what;
  }
}

}  // namespace
}  // namespace vaultrax
