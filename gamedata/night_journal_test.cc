/*
 * Checks the journal's byte format and the two helpers of the undo. One sample journal is encoded
 * and read back, measured against fixed offsets, and damaged byte by byte; text matching and the
 * repair of an appended file each run through a table of cases. A change to SampleJournal moves
 * the numbers stated in the layout test, while the round trip and the damage test follow it by
 * themselves.
 */
#include "gamedata/night_journal.h"

#include <gtest/gtest.h>

namespace vaultrax {
namespace {

NightJournal SampleJournal() {
  NightJournal journal;
  journal.night_date = "12252026";
  journal.game_day_set = true;
  journal.old_game_day = 0;
  journal.game_day = 900;
  journal.take_percent = 25;
  journal.robber = 2;
  journal.old_credits = {0x95, 1, 2, 3, 4, 5};
  journal.victims.Append(1, std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8});
  // 65,535 fills both bytes of the number, and the reversed balance shows up any mix-up of entries
  // or byte order.
  journal.victims.Append(65535, std::array<std::uint8_t, 8>{8, 7, 6, 5, 4, 3, 2, 1});
  journal.messages = {2 * 186 + 100, std::vector<std::uint8_t>(100, 'p')};
  journal.news = {182, {}};
  journal.message_texts = {TextPattern{false, "~2", " stolen."}, TextPattern{true, "~cSorry.", ""}};
  // The negative code checks that the sign survives unsigned storage.
  journal.message_codes = {-4, 0};
  journal.message_date = "06-19-02";
  journal.news_texts = {TextPattern{false, "robbed by ~B", ""}, TextPattern{false, "A total of ", " Credits"},
                        TextPattern{true, "Police", ""}, TextPattern{true, "justice", ""}};
  journal.news_date = "06/19/02";
  // Only one of the two repairs is set, so both the present and the absent form are encoded.
  journal.message_repair = JournalRepair{2 * 186, std::vector<std::uint8_t>(100, 'p'), 2 * 186 + 100};
  return journal;
}

// The journal's pieces as the file holds them.
std::vector<std::uint8_t> Encoded(const NightJournal& journal) {
  const EncodedJournal encoded = EncodeJournal(journal);
  std::vector<std::uint8_t> bytes;
  for (const auto piece : encoded.Pieces()) bytes.insert(bytes.end(), piece.begin(), piece.end());
  return bytes;
}

TEST(NightJournalTest, ReadsBackWhatItWrote) {
  const NightJournal journal = SampleJournal();
  NightJournal read;
  ASSERT_TRUE(DecodeJournal(Encoded(journal), read));
  EXPECT_EQ(read, journal);
  ASSERT_EQ(read.victims.size(), 2u);
  EXPECT_EQ(read.victims.Number(1), 65535);
  EXPECT_EQ(read.victims.OldBalance(1), (std::array<std::uint8_t, 8>{8, 7, 6, 5, 4, 3, 2, 1}));
}

// A journal left by an earlier build must read the same: the victims'
// count and entries where that build put them, and its whole size.
TEST(NightJournalTest, KeepsTheLayoutOfEarlierBuilds) {
  const std::vector<std::uint8_t> bytes = Encoded(SampleJournal());
  const std::vector<std::uint8_t> count_and_entries = {
      2, 0, 0, 0,                          // two victims
      1, 0, 1, 2, 3, 4, 5, 6, 7, 8,        // record 1 and its old balance
      0xFF, 0xFF, 8, 7, 6, 5, 4, 3, 2, 1,  // record 65,535 and its old balance
  };
  // The count sits at 48: a 22-byte header, 12 bytes of date text with its length, then 1 + 2 + 2
  // + 1 + 2 + 6. Its 4 bytes and two 10-byte entries end at 72, and the fields after the victims
  // take the other 390.
  ASSERT_EQ(bytes.size(), 462u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 48, bytes.begin() + 72), count_and_entries);
}

TEST(NightJournalTest, AnyChangedOrMissingByteMakesItNoJournal) {
  const std::vector<std::uint8_t> bytes = Encoded(SampleJournal());
  NightJournal read;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::vector<std::uint8_t> changed = bytes;
    // A single changed byte in the body always changes the hash, since its XOR and its
    // multiplication by an odd number can both be undone. In the header it spoils the magic,
    // version, length or check itself.
    changed[i] ^= 0x40;
    EXPECT_FALSE(DecodeJournal(changed, read)) << "byte " << i;
  }
  // Sizes 0, 7, 14 and 21 end inside the 22-byte header; the later ones no longer match the stored
  // length.
  for (std::size_t size = 0; size < bytes.size(); size += 7) {
    EXPECT_FALSE(DecodeJournal(std::span(bytes).first(size), read)) << "size " << size;
  }
  std::vector<std::uint8_t> longer = bytes;
  // The stored length is now one short of the body, which is enough to refuse it.
  longer.push_back(0);
  EXPECT_FALSE(DecodeJournal(longer, read));
}

TEST(NightJournalTest, TextsOfTheNightAreToldByTheirFixedParts) {
  struct Case {
    std::string text;
    TextPattern pattern;
    bool fits;
  };
  // Longer than the capacity of 160, so a stored text can hold only part of it.
  const std::string long_prefix(170, 'a');
  const Case cases[] = {
      {"~cSorry.", {true, "~cSorry.", ""}, true},
      {"~cSorry!", {true, "~cSorry.", ""}, false},
      {"~231,250 stolen.", {false, "~2", " stolen."}, true},
      {"~2 stolen.", {false, "~2", " stolen."}, true},
      {"~231,250 taken.", {false, "~2", " stolen."}, false},
      {"~2 stolen", {false, "~2", " stolen"}, true},
      {"x~2 stolen.", {false, "~2", " stolen."}, false},
      {"~2", {false, "~2", " stolen."}, false},
      // Cut to the capacity: the end may be gone, the start must hold.
      {long_prefix.substr(0, 160), {false, long_prefix, "end"}, true},
      {long_prefix.substr(0, 160), {true, long_prefix, ""}, true},
      {std::string(159, 'a') + "b", {false, long_prefix, ""}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(TextFits(c.text, c.pattern, 160), c.fits) << c.text;
}

// Records of 4 bytes: "N" + k for the night's k-th record, anything else foreign.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

bool IsNight(std::span<const std::uint8_t> record, std::size_t k) {
  // The number is a single digit, so this works for k from 0 to 9.
  return record[0] == 'N' && record[1] == '0' + k;
}

TEST(NightJournalTest, TheRepairTakesOutTheNightsRecordsAndKeepsEveryOther) {
  struct Case {
    const char* what;
    std::string old_tail;
    std::string region;  // from the record boundary at or before the old end
    std::string kept;
  };
  const Case cases[] = {
      {"night only", "", "N0..N1..", ""},
      {"foreign records in between and after", "", "N0..F1..N1..F2..", "F1..F2.."},
      {"foreign before the night's first", "", "F1..N0..N1..", "F1.."},
      {"out of order: not the night's", "", "N1..N0..", "N1.."},
      {"a foreign record cut short at the end", "", "N0..F1", "F1"},
      {"the partial tail it overwrote comes back", "pp", "N0..N1..F1..", "ppF1.."},
      {"a partial tail it never reached", "pp", "ppF1..", "ppF1.."},
      {"a partial tail alone", "pp", "pp", "pp"},
      {"nothing at all", "", "", ""},
  };
  for (const Case& c : cases) {
    // The old length is 40 plus the tail, which puts the boundary at 40, ten whole records in, for
    // each case.
    const JournalAppendedFile before{40 + c.old_tail.size(), Bytes(c.old_tail)};
    const JournalRepair repair = RepairAppendedFile(before, 4, Bytes(c.region), IsNight);
    EXPECT_EQ(repair.offset, 40u) << c.what;
    EXPECT_EQ(repair.bytes, Bytes(c.kept)) << c.what;
    // For "N0..F1..N1..F2..", the two night records go, "F1..F2.." stays, and the length is 48.
    EXPECT_EQ(repair.length, 40 + c.kept.size()) << c.what;
  }
}

}  // namespace
}  // namespace vaultrax
