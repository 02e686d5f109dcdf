/*
 * Takes named figures through the text form and back, and checks how repeated entries are merged.
 * Figure builds an entry whose value bytes are all alike, so a mixed-up field shows. The tests
 * work on texts in memory and touch no file.
 */
#include "recovery/named_figures.h"

#include <gtest/gtest.h>

namespace vaultrax {
namespace {

NamedFigure Figure(NamedFile file, std::uint16_t record, std::uint8_t before, std::uint8_t after, std::uint64_t night) {
  NamedFigure f;
  f.file = file;
  f.record = record;
  f.before.fill(before);
  f.after.fill(after);
  // Credits have six bytes: the rest is not kept.
  if (file == NamedFile::kAliens) f.before[6] = f.before[7] = f.after[6] = f.after[7] = 0;
  f.night = night;
  return f;
}

TEST(NamedFiguresTest, WhatIsWrittenIsReadBackAndADamagedFileIsNoFile) {
  NamedFigures named;
  named.SetUndecided(0x0123456789abcdefu, true);
  named.Add(Figure(NamedFile::kPlayers, 3, 0x11, 0x22, 0x0123456789abcdefu));
  named.Add(Figure(NamedFile::kAliens, 65535, 0x33, 0x44, 7));
  const std::string text = EncodeNamedFigures(named);
  EXPECT_EQ(DecodeNamedFigures(text), named) << text;

  const struct {
    const char* what;
    std::string text;
  } damaged[] = {
      {"cut short", text.substr(0, text.size() - 5)},
      {"a digit changed", [&] {
         std::string t = text;
         // The text searched for has 13 characters, so this is the first digit of the old value:
         // '1' becomes '0', still a hex digit, and it takes the hash to notice.
         t[t.find("TWUSER.DAT 3 ") + 13] ^= 1;
         return t;
       }()},
      {"empty", ""},
      {"another first line", "VAULTRAX NAMED FIGURES 2\n" + text.substr(text.find('\n') + 1)},
  };
  for (const auto& d : damaged) EXPECT_FALSE(DecodeNamedFigures(d.text)) << d.what;
}

TEST(NamedFiguresTest, AStepNamedAgainReplacesItsFigureAndNightsStayApart) {
  NamedFigures named;
  named.Add(Figure(NamedFile::kPlayers, 3, 1, 2, 10));
  named.Add(Figure(NamedFile::kPlayers, 3, 1, 5, 10));
  named.Add(Figure(NamedFile::kPlayers, 3, 1, 2, 11));
  named.Add(Figure(NamedFile::kAliens, 3, 1, 2, 10));
  // Four were added: the second has the file, record and night of the first and takes its place.
  // Another night or another file makes an entry of its own.
  ASSERT_EQ(named.figures.size(), 3u);
  EXPECT_EQ(named.figures[0].after[0], 5);
  named.SetUndecided(10, true);
  named.SetUndecided(10, true);
  EXPECT_EQ(named.undecided.size(), 1u);
  named.SetUndecided(10, false);
  EXPECT_FALSE(named.Undecided(10));
}

}  // namespace
}  // namespace vaultrax
