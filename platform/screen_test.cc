#include "platform/screen.h"

#include <fcntl.h>
#include <iconv.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "platform/dos_error.h"
#include "platform/scoped_temp_dir.h"

namespace vaultrax::platform {
namespace {

// The PC's glyphs of the control bytes, 0x00 to 0x1F, then 0x7F. 0x00 drew
// nothing and shows as a blank.
constexpr const char* kControlGlyphs[33] = {
    " ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼", "►",
    "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼", "⌂",
};

// Every other byte as the C library's own code page 437 converter gives it.
std::string Cp437ByIconv(std::uint8_t byte) {
  const iconv_t converter = ::iconv_open("UTF-8", "CP437");
  if (converter == reinterpret_cast<iconv_t>(-1)) return "no CP437 converter";
  char in[1] = {static_cast<char>(byte)};
  char out[8];
  char* in_at = in;
  char* out_at = out;
  std::size_t in_left = 1;
  std::size_t out_left = sizeof out;
  const std::size_t done = ::iconv(converter, &in_at, &in_left, &out_at, &out_left);
  ::iconv_close(converter);
  if (done == static_cast<std::size_t>(-1)) return "not converted";
  return std::string(out, out_at);
}

TEST(Cp437Test, EveryByteRendersAsTheCodePageShowsIt) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string expected = byte < 0x20    ? kControlGlyphs[byte]
                                 : byte == 0x7F ? kControlGlyphs[32]
                                                : Cp437ByIconv(static_cast<std::uint8_t>(byte));
    EXPECT_EQ(RenderCp437(std::string(1, static_cast<char>(byte))), expected) << "byte " << byte;
  }
  EXPECT_EQ(RenderCp437("\xfe Ch\x84t\r\n"), "\u25A0 Ch\u00E4t\u266A\u25D9");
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
  // Every length of a line that starts plain, so that its last bytes end
  // at each place of a word and of a piece, a glyph among them or not.
  const std::string line = std::string(300, 'T') + text;
  for (std::size_t length = 0; length < 400; ++length) {
    const std::string part = line.substr(300 - length % 150, length);
    std::string expected;
    for (const char c : part) expected += RenderCp437(std::string(1, c));
    EXPECT_EQ(RenderCp437(part), expected) << "length " << length;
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

// A word's glyphs are kept from one line to the next: lines that open
// alike and lines that do not each show their own bytes.
TEST(ScreenTest, LinesThatOpenAlikeOrNotShowTheirOwnGlyphs) {
  const std::string lines[] = {"      \xFE Taking 25 credits", "      \xFE Taking 9 credits", "      \xB3 Taking\xFE",
                               "\x01\x02\x03\x04\x05\x06\x07\x08\x01", "      \xFE Taking 1", "      \xFE Taking 1"};
  ScopedTempDir dir;
  const int out = ::open(dir.Host("out").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(out, 0);
  std::string expected;
  {
    StandardOutputRedirect redirect(out);
    ScreenInit();
    for (const std::string& line : lines) {
      WriteLine(line);
      expected += RenderCp437(line) + "\n";
    }
  }
  ::close(out);
  EXPECT_EQ(dir.ReadFile("out"), expected);
  EXPECT_TRUE(expected.starts_with("      \u25A0 Taking 25 credits\n      \u25A0 Taking 9 credits\n      \u2502 Taking\u25A0\n"));
}

// A line tells whether it held a control byte wherever the byte stood: in
// a word of glyphs worked out or kept from the line before, in the tail,
// in a short line; the upper half of the code page is none.
TEST(ScreenTest, ALineTellsWhetherItHeldAControlByte) {
  struct Row {
    std::string text;
    bool printable;
  };
  const Row rows[] = {{"      \xFE Taking 25 credits", true}, {"\x01\x02\x03\x04\x05\x06\x07\x08 a", false},
                      {"\x01\x02\x03\x04\x05\x06\x07\x08 a", false}, {"Taking 25 credits\x7F", false},
                      {"Taking 25\x1F", false}, {"ab\x0A", false}, {"ab\xB3", true}, {"", true},
                      {"      \xFE Trader\x1B 1...", false}, {"      \xFE Trader 1...", true}};
  ScopedTempDir dir;
  const int out = ::open(dir.Host("out").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(out, 0);
  {
    StandardOutputRedirect redirect(out);
    ScreenInit();
    for (const Row& row : rows) EXPECT_EQ(WriteLine(row.text), row.printable) << RenderCp437(row.text);
  }
  ::close(out);
}

// What draw sends to a pseudo-terminal in raw mode, with env set for it.
std::string DrawnOnTerminal(void (*draw)(), const char* name = nullptr, const char* value = nullptr) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  EXPECT_GE(master, 0);
  EXPECT_EQ(::grantpt(master), 0);
  EXPECT_EQ(::unlockpt(master), 0);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  EXPECT_GE(slave, 0);
  termios raw{};
  EXPECT_EQ(::tcgetattr(slave, &raw), 0);
  ::cfmakeraw(&raw);
  EXPECT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
  const char* saved = name != nullptr ? ::getenv(name) : nullptr;
  const std::string saved_value = saved != nullptr ? saved : "";
  if (name != nullptr) ::setenv(name, value, 1);
  {
    StandardOutputRedirect redirect(slave);
    draw();
  }
  if (name != nullptr && saved != nullptr) ::setenv(name, saved_value.c_str(), 1);
  if (name != nullptr && saved == nullptr) ::unsetenv(name);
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
  return bytes;
}

TEST(ScreenTest, OnATerminalSendsColoursOnlyWhenTheyChange) {
  EXPECT_EQ(DrawnOnTerminal(DrawSampleScreen),
            "\x1b[40m\x1b[2J\x1b[H"
            "\x1b[92m\u25A0 Checking Day...\n"
            "\x1b[93m\u263A\u2190[31m\n"
            "x\n"
            "\x1b[0m\x1b[24;1H");
}

// NO_COLOR and a dumb terminal get the bytes a file gets.
TEST(ScreenTest, NoColorOrADumbTerminalGetsPlainText) {
  const std::string plain = "\u25A0 Checking Day...\n\u263A\u2190[31m\nx\n";
  EXPECT_EQ(DrawnOnTerminal(DrawSampleScreen, "NO_COLOR", "1"), plain);
  EXPECT_EQ(DrawnOnTerminal(DrawSampleScreen, "TERM", "dumb"), plain);
  // An empty NO_COLOR asks for nothing.
  EXPECT_NE(DrawnOnTerminal(DrawSampleScreen, "NO_COLOR", "").find("\x1b[92m"), std::string::npos);
}

// A screen never cleared gets no cursor move; one that showed no colour gets
// no reset either.
TEST(ScreenTest, RestoringPutsBackOnlyWhatTheRunChanged) {
  EXPECT_EQ(DrawnOnTerminal([] {
              ScreenInit();
              SetTextColor(kLightGrey);
              RestoreScreen();
            }),
            "");
  EXPECT_EQ(DrawnOnTerminal([] {
              ScreenInit();
              WriteLineUnchecked("error");
              SetTextColor(kYellow);
              WriteLine("dry");
              SetTextColor(kLightGrey);
              RestoreScreen();
            }),
            "error\n\x1b[93mdry\n\x1b[0m");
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
