#include <gtest/gtest.h>

#include <string>

#include "recovery/night_journal.h"

namespace vaultrax {
namespace {

// The reader refuses a journal over the limit as damaged: the largest night
// there can be (every one of 65,535 players a victim, each text longer than
// any record field holds, both appended files ending in a partial record)
// writes one within it, which the reader takes whole.
TEST(JournalLimitsTest, TheLargestNightsJournalIsWithinTheLimitItIsReadBy) {
  const std::string longest(255, 'x');
  NightJournal journal;
  journal.boot_id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  journal.mount_id = 99;
  journal.night_date = longest;
  journal.take_percent = 100;
  journal.player_count = 65535;
  journal.robber = 32;
  journal.victims.Reserve(kMostVictims);
  for (std::size_t n = 1; n <= kMostVictims; ++n) {
    journal.victims.Append(static_cast<std::uint16_t>(n), static_cast<std::uint32_t>(n), BalanceBytes{1, 2, 3, 4, 5, 6, 7, 8});
  }
  journal.messages = {65535u * 2 * 186 + 185, std::vector<std::uint8_t>(185, 'p'), std::vector<std::uint8_t>(186, 'm')};
  journal.news = {1000u * 182 + 181, std::vector<std::uint8_t>(181, 'q'), std::vector<std::uint8_t>(182, 'n')};
  journal.message_texts = {TextPattern{false, longest, longest}, TextPattern{false, longest, longest}};
  journal.message_date = longest;
  for (TextPattern& pattern : journal.news_texts) pattern = TextPattern{false, longest, longest};
  journal.news_date = longest;
  journal.files = {{1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}};
  ASSERT_TRUE(CheckPlan(journal));

  const EncodedJournal encoded = EncodeJournal(journal);
  EXPECT_LE(encoded.size, kMostJournalSize);
  std::vector<std::uint8_t> bytes;
  for (const auto piece : encoded.Pieces()) bytes.insert(bytes.end(), piece.begin(), piece.end());
  bytes.resize(encoded.size, 0);
  DecodedJournal read;
  ASSERT_TRUE(DecodeJournal(bytes, read));
  EXPECT_EQ(read.plan, journal);
}

}  // namespace
}  // namespace vaultrax
