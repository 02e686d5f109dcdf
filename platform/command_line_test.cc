/*
 * Checks the splitting by a table of cases, then the stored list through SetCommandLine.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace vaultrax::platform {
namespace {

using Words = std::vector<std::string>;

TEST(CommandLineTest, SplitsTheJoinedTailOnEveryByteUpToBlank) {
  struct Case {
    Words arguments;
    Words words;
  };
  // One argument can give two words, as "/DAY:1 6" does, and arguments of blanks alone give none.
  // Quotes stay in the words.
  const Case cases[] = {
      {{}, {}},
      {{"", "  "}, {}},
      {{"/DAY:1 6"}, {"/DAY:1", "6"}},
      {{"/ODDS:100", "LOG"}, {"/ODDS:100", "LOG"}},
      {{"a\tb\nc\x01" "d\x7f"}, {"a", "b", "c", "d\x7f"}},
      {{"\"quoted words\""}, {"\"quoted", "words\""}},
      {{"\xfe\xe0"}, {"\xfe\xe0"}},  // bytes above 127 are not blanks
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitCommandTail(c.arguments), c.words);
  }
}

TEST(CommandLineTest, KeepsTheWordsAfterTheProgramName) {
  const char* const argv[] = {"vaultrax", "/DP:/srv/tw", "/DAY:1 6"};
  SetCommandLine(3, argv);
  EXPECT_EQ(CommandLineWords(), (Words{"/DP:/srv/tw", "/DAY:1", "6"}));
  // With only the program name counted, the earlier words must be gone, not kept or added to.
  SetCommandLine(1, argv);
  EXPECT_TRUE(CommandLineWords().empty());
}

}  // namespace
}  // namespace vaultrax::platform
