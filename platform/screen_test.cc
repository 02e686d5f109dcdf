#include "platform/screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <set>
#include <string>

#include "platform/dos_error.h"
#include "platform/scoped_temp_dir.h"

namespace vaultrax::platform {
namespace {

// Decodes one UTF-8 sequence that must make up the whole text; -1 if not.
long SoleCodePoint(const std::string& utf8) {
  if (utf8.empty()) return -1;
  const auto lead = static_cast<std::uint8_t>(utf8[0]);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 0;
  if (length == 0 || utf8.size() != length) return -1;
  long code = length == 1 ? lead : length == 2 ? (lead & 0x1F) : (lead & 0x0F);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(utf8[i]);
    if ((next >> 6) != 0x2) return -1;
    code = (code << 6) | (next & 0x3F);
  }
  const long smallest = length == 1 ? 0 : length == 2 ? 0x80 : 0x800;
  return code < smallest ? -1 : code;
}

TEST(Cp437Test, RendersGlyphsForControlBytesAndTheUpperHalf) {
  struct Case {
    std::uint8_t byte;
    const char* utf8;
  };
  const Case cases[] = {
      {0x00, " "},      {0x01, "\u263A"}, {0x07, "\u2022"}, {0x0A, "\u25D9"}, {0x0D, "\u266A"},
      {0x1B, "\u2190"}, {0x1F, "\u25BC"}, {'A', "A"},       {'~', "~"},       {0x7F, "\u2302"},
      {0x80, "\u00C7"}, {0x84, "\u00E4"}, {0x9E, "\u20A7"}, {0xB0, "\u2591"}, {0xC4, "\u2500"},
      {0xE0, "\u03B1"}, {0xFE, "\u25A0"}, {0xFF, "\u00A0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RenderCp437(std::string(1, static_cast<char>(c.byte))), c.utf8)
        << "byte " << static_cast<int>(c.byte);
  }
  EXPECT_EQ(RenderCp437("\xfe Ch\x84t\r\n"), "\u25A0 Ch\u00E4t\u266A\u25D9");
}

TEST(Cp437Test, EveryByteIsOnePrintableCodePoint) {
  std::set<long> seen;
  for (int byte = 0; byte < 256; ++byte) {
    const long code = SoleCodePoint(RenderCp437(std::string(1, static_cast<char>(byte))));
    ASSERT_NE(code, -1) << "byte " << byte;
    EXPECT_TRUE(code >= 0x20 && !(code >= 0x7F && code <= 0x9F)) << "byte " << byte;
    seen.insert(code);
  }
  // Only 0x00 and the blank share a glyph.
  EXPECT_EQ(seen.size(), 255u);
}

// Runs of plain ASCII are copied whole: a text renders as its bytes do one by
// one, whatever borders the runs (the ASCII edges 0x1F, 0x20, 0x7E, 0x7F, NUL).
TEST(Cp437Test, MixedTextRendersAsItsBytesOneByOne) {
  std::string text = "Trader 1\x1f ~\x7f\xfe";
  text += std::string(1, '\0') + " Ta\xc4\xc4king  ";
  for (int byte = 255; byte >= 0; --byte) text += static_cast<char>(byte);
  for (int byte = 0; byte < 256; ++byte) text += static_cast<char>(byte);
  // Every start, so that each border falls at each place of an eight-byte word.
  for (std::size_t start = 0; start < 8; ++start) {
    const std::string part = text.substr(start);
    std::string expected;
    for (const char c : part) expected += RenderCp437(std::string(1, c));
    EXPECT_EQ(RenderCp437(part), expected) << "from " << start;
  }
  EXPECT_EQ(RenderCp437(""), "");
}

TEST(ColourTest, MapsThePaletteToAnsi) {
  const int foreground[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
  for (int colour = 0; colour < 16; ++colour) {
    EXPECT_EQ(AnsiForeground(colour), foreground[colour]) << colour;
    EXPECT_EQ(AnsiBackground(colour), foreground[colour] + 10) << colour;
  }
}

// Points standard output somewhere else for the life of the object.
class StandardOutputRedirect {
 public:
  explicit StandardOutputRedirect(int descriptor) : saved_(::dup(1)) { ::dup2(descriptor, 1); }
  ~StandardOutputRedirect() {
    ::dup2(saved_, 1);
    ::close(saved_);
  }

 private:
  int saved_;
};

void DrawSampleScreen() {
  ScreenInit();
  SetTextBackground(kBlack);
  ClearScreen();
  SetTextColor(kLightGreen);
  WriteText("\xfe Checking");
  SetTextColor(kLightGreen);
  WriteText(" Day...");
  EndLine();
  SetTextColor(kYellow);
  WriteLine("\x01\x1b[31m");
  WriteLineUnchecked("x");
  RestoreScreen();
}

TEST(ScreenTest, WithoutATerminalWritesPlainLines) {
  ScopedTempDir dir;
  const int out = ::open(dir.Host("out").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(out, 0);
  {
    StandardOutputRedirect redirect(out);
    DrawSampleScreen();
  }
  ::close(out);
  EXPECT_EQ(dir.ReadFile("out"), "\u25A0 Checking Day...\n\u263A\u2190[31m\nx\n");
}

TEST(ScreenTest, OnATerminalSendsColoursOnlyWhenTheyChange) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios raw{};
  ASSERT_EQ(::tcgetattr(slave, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
  {
    StandardOutputRedirect redirect(slave);
    DrawSampleScreen();
  }
  ::close(slave);
  std::string bytes;
  pollfd ready{master, POLLIN, 0};
  char chunk[512];
  while (::poll(&ready, 1, 200) == 1 && (ready.revents & POLLIN) != 0) {
    const ssize_t n = ::read(master, chunk, sizeof chunk);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(master);
  EXPECT_EQ(bytes,
            "\x1b[40m\x1b[2J\x1b[H"
            "\x1b[92m\u25A0 Checking Day...\n"
            "\x1b[93m\u263A\u2190[31m\n"
            "x\n"
            "\x1b[0m\x1b[24;1H");
}

TEST(ScreenDeathTest, AFailedLineEndsTheProcess) {
  EXPECT_EXIT(
      {
        const int full = ::open("/dev/full", O_WRONLY);
        ::dup2(full, 1);
        ScreenInit();
        WriteLineUnchecked("ignored");
        WriteLine("lost");
      },
      ::testing::ExitedWithCode(kDiskWriteError), "error 101");
  EXPECT_EXIT(
      {
        ::close(1);
        ScreenInit();
        WriteLine("lost");
      },
      ::testing::ExitedWithCode(kFileNotOpen), "error 103");
}

}  // namespace
}  // namespace vaultrax::platform
