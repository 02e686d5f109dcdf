#include "platform/screen.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos_error.h"
#include "platform/failure_cause.h"
#include "platform/process.h"
#include "platform/standard_streams.h"

namespace vaultrax::platform {
namespace {

// Code page 437 glyphs of the bytes that are not printable ASCII. The
// control bytes show as the glyphs the PC's character ROM drew for them;
// 0x00 drew nothing and becomes a blank.
constexpr std::array<char16_t, 32> kControlGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr char16_t kDeleteGlyph = 0x2302;  // 0x7F
constexpr std::array<char16_t, 128> kUpperGlyphs = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr char16_t GlyphOf(std::uint8_t code) {
  if (code < 0x20) return kControlGlyphs[code];
  if (code == 0x7F) return kDeleteGlyph;
  if (code >= 0x80) return kUpperGlyphs[code - 0x80];
  return code;
}

// A glyph's UTF-8 bytes, their count in the last byte.
using Utf8Glyph = std::array<char, 4>;

constexpr Utf8Glyph Utf8Of(char16_t glyph) {
  if (glyph < 0x80) return {static_cast<char>(glyph), 0, 0, 1};
  if (glyph < 0x800) {
    return {static_cast<char>(0xC0 | (glyph >> 6)), static_cast<char>(0x80 | (glyph & 0x3F)), 0, 2};
  }
  return {static_cast<char>(0xE0 | (glyph >> 12)), static_cast<char>(0x80 | ((glyph >> 6) & 0x3F)),
          static_cast<char>(0x80 | (glyph & 0x3F)), 3};
}

constexpr std::array<Utf8Glyph, 256> MakeUtf8Glyphs() {
  std::array<Utf8Glyph, 256> table{};
  for (std::size_t code = 0; code < table.size(); ++code) table[code] = Utf8Of(GlyphOf(static_cast<std::uint8_t>(code)));
  return table;
}

constexpr std::array<Utf8Glyph, 256> kUtf8Glyphs = MakeUtf8Glyphs();

// Whether all eight bytes of a word are printable ASCII (0x20 to 0x7E): no
// byte below 0x20 and none above 0x7E, tested on the whole word at once.
bool AllPlainAscii(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighBits = kOnes * 0x80;
  const std::uint64_t below = (word - kOnes * 0x20) & ~word & kHighBits;
  const std::uint64_t above = ((word + kOnes * (0x7F - 0x7E)) | word) & kHighBits;
  return (below | above) == 0;
}

bool IsControl(char code) {
  const auto byte = static_cast<std::uint8_t>(code);
  return byte < 0x20 || byte == 0x7F;
}

// A byte's glyph at to, four bytes stored at once (room for them is kept):
// the count in the last is what holds.
char* PutGlyph(char* to, char code) {
  const Utf8Glyph& glyph = kUtf8Glyphs[static_cast<std::uint8_t>(code)];
  std::memcpy(to, glyph.data(), glyph.size());
  return to + glyph[3];
}

// The console line as it is made: room that is never zero-filled, so that
// the glyphs are written in place, at most three bytes a byte and a glyph's
// fourth byte or a word's eight stored past the end.
class LineBytes {
 public:
  constexpr LineBytes() = default;
  std::string_view View() const { return {bytes_.get(), size_}; }
  bool Empty() const { return size_ == 0; }
  void Clear() {
    size_ = 0;
    control_ = false;
  }
  // Whether a byte appended since the last Clear was below 32 or 127.
  bool HeldControl() const { return control_; }
  void Append(std::string_view text) {
    std::memcpy(Room(text.size()), text.data(), text.size());
    size_ += text.size();
  }
  void Append(char c) {
    *Room(1) = c;
    ++size_;
  }
  // printable ASCII is its own glyph and goes eight bytes at a time.
  void AppendCp437(std::string_view cp437) {
    const char* next = cp437.data();
    const char* const end = next + cp437.size();
    char* const start = Room(3 * cp437.size());
    char* to = start;
    while (end - next >= 8) {
      std::uint64_t word;
      std::memcpy(&word, next, 8);
      if (AllPlainAscii(word)) {
        std::memcpy(to, &word, 8);
        to += 8;
        next += 8;
        continue;
      }
      to = PutWordGlyphs(to, word);
      next += 8;
    }
    // The last bytes as the eight that end the text, where those are all
    // printable ASCII: the ones before them went out as themselves, so the
    // word is stored over them.
    if (next != end && cp437.size() >= 8) {
      std::uint64_t word;
      std::memcpy(&word, end - 8, 8);
      if (AllPlainAscii(word)) {
        const std::size_t left = static_cast<std::size_t>(end - next);
        std::memcpy(to - (8 - left), &word, 8);
        to += left;
        next = end;
      }
    }
    for (; next != end; ++next) {
      control_ = control_ || IsControl(*next);
      to = PutGlyph(to, *next);
    }
    size_ += static_cast<std::size_t>(to - start);
  }

 private:
  static constexpr std::size_t kSlack = 8;
  // The glyphs of a word that is not all printable ASCII, the last one
  // kept: the night's lines open alike ("      \xFE Taking"), so it is
  // worked out once.
  char* PutWordGlyphs(char* to, std::uint64_t word) {
    if (word != last_word_ || last_glyphs_size_ == 0) {
      char bytes[8];
      std::memcpy(bytes, &word, 8);
      char* glyph = last_glyphs_.data();
      last_control_ = false;
      for (char code : bytes) {
        last_control_ = last_control_ || IsControl(code);
        glyph = PutGlyph(glyph, code);
      }
      last_word_ = word;
      last_glyphs_size_ = static_cast<std::size_t>(glyph - last_glyphs_.data());
    }
    std::memcpy(to, last_glyphs_.data(), 3 * 8);
    control_ = control_ || last_control_;
    return to + last_glyphs_size_;
  }
  char* Room(std::size_t more) {
    if (size_ + more + kSlack > capacity_) {
      const std::size_t capacity = std::max<std::size_t>(2 * capacity_, size_ + more + kSlack + 256);
      std::unique_ptr<char[]> grown(new char[capacity]);
      if (size_ > 0) std::memcpy(grown.get(), bytes_.get(), size_);
      bytes_ = std::move(grown);
      capacity_ = capacity;
    }
    return bytes_.get() + size_;
  }
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::uint64_t last_word_ = 0;
  std::array<char, 3 * 8 + 1> last_glyphs_{};  // PutGlyph stores four bytes
  std::size_t last_glyphs_size_ = 0;
  bool last_control_ = false;  // of the word kept
  bool control_ = false;
};

// The DOS palette orders its first eight colours blue-green-red; ANSI orders
// them red-green-blue.
constexpr std::array<int, 8> kAnsiOrder = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr int kTerminalDefault = -1;

struct ScreenState {
  bool terminal = false;
  bool cleared = false;
  int foreground = kTerminalDefault;
  int background = kTerminalDefault;
  int shown_foreground = kTerminalDefault;
  int shown_background = kTerminalDefault;
  LineBytes line;
};

// Constant-initialised: no guard to test at each line.
constinit ScreenState screen_state;

ScreenState& Screen() { return screen_state; }

void AppendSgr(LineBytes& out, int code) { out.Append("\x1b[" + std::to_string(code) + 'm'); }

// Colours go out only with text, and only when they differ from what the
// terminal already shows.
void AppendPendingColours(ScreenState& screen) {
  if (!screen.terminal) return;
  if (screen.background != screen.shown_background && screen.background != kTerminalDefault) {
    AppendSgr(screen.line, AnsiBackground(screen.background));
    screen.shown_background = screen.background;
  }
  if (screen.foreground != screen.shown_foreground && screen.foreground != kTerminalDefault) {
    AppendSgr(screen.line, AnsiForeground(screen.foreground));
    screen.shown_foreground = screen.foreground;
  }
}

// A line goes in one write nearly always: that is made here, and only the
// rest of a short one, or one interrupted, goes the way of every write.
int SendLine(std::string_view bytes) {
  const ssize_t sent = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
  if (sent == static_cast<ssize_t>(bytes.size())) return kIoOk;
  if (sent > 0) return WriteStandardOutput(bytes.substr(static_cast<std::size_t>(sent)));
  if (sent == 0 || errno == EINTR) return WriteStandardOutput(bytes);
  return StandardOutputFailure(errno);
}

bool console_failed = false;

// Sends the line buffer; a failure ends the process. A line asked for on
// the way out after that (a dry run's closing line) is dropped: the notice
// is said once.
void SendChecked(ScreenState& screen) {
  if (console_failed) {
    screen.line.Clear();
    return;
  }
  const int code = SendLine(screen.line.View());
  screen.line.Clear();
  if (code != kIoOk) {
    console_failed = true;
    NoteFailedStreamWrite(code);
    StopWithNotice("Console output failed (error " + std::to_string(code) + ").", code);
  }
}

// NO_COLOR (any value but an empty one) and a dumb terminal get the plain
// text of a file: no colour, and no clearing or cursor moves either, which a
// dumb terminal cannot do and a NO_COLOR user did not ask for.
bool AnsiWanted() {
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && *no_color != '\0') return false;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::string_view(term) == "dumb") return false;
  return StandardOutputIsTerminal();
}

}  // namespace

std::string RenderCp437(std::string_view cp437) {
  LineBytes out;
  out.AppendCp437(cp437);
  return std::string(out.View());
}

int AnsiForeground(int colour) {
  const int base = kAnsiOrder[static_cast<std::size_t>(colour & 7)];
  return ((colour & 8) != 0 ? 90 : 30) + base;
}

int AnsiBackground(int colour) {
  const int base = kAnsiOrder[static_cast<std::size_t>(colour & 7)];
  return ((colour & 8) != 0 ? 100 : 40) + base;
}

void ScreenInit() {
  ScreenState& screen = Screen();
  screen.line.Clear();
  screen.cleared = false;
  screen.foreground = screen.background = kTerminalDefault;
  screen.shown_foreground = screen.shown_background = kTerminalDefault;
  screen.terminal = AnsiWanted();
}

void SetTextColor(int colour) { Screen().foreground = colour & 15; }

void SetTextBackground(int colour) { Screen().background = colour & 15; }

void ClearScreen() {
  ScreenState& screen = Screen();
  if (!screen.terminal) return;
  // The background colour must be in force before the screen is cleared.
  AppendPendingColours(screen);
  screen.line.Append("\x1b[2J\x1b[H");
  screen.cleared = true;
  SendChecked(screen);
}

void WriteText(std::string_view cp437) {
  ScreenState& screen = Screen();
  if (cp437.empty()) return;
  AppendPendingColours(screen);
  screen.line.AppendCp437(cp437);
}

void EndLine() {
  ScreenState& screen = Screen();
  screen.line.Append('\n');
  SendChecked(screen);
}

bool WriteLine(std::string_view cp437) {
  ScreenState& screen = Screen();
  WriteText(cp437);
  // Of the whole line: a piece written before this text counts too.
  const bool printable = !screen.line.HeldControl();
  EndLine();
  return printable;
}

void WriteLineUnchecked(std::string_view cp437) {
  ScreenState& screen = Screen();
  WriteText(cp437);
  screen.line.Append('\n');
  [[maybe_unused]] const int ignored = WriteStandardOutput(screen.line.View());
  screen.line.Clear();
}

std::string LineAlone(int colour, std::string_view cp437) {
  LineBytes out;
  const bool terminal = Screen().terminal;
  if (terminal) AppendSgr(out, AnsiForeground(colour & 15));
  out.AppendCp437(cp437);
  if (terminal) out.Append("\x1b[0m");
  out.Append('\n');
  return std::string(out.View());
}

// Puts back only what the run changed: a run that showed no colour and
// cleared no screen (a quiet night) leaves the terminal without a byte, and
// the cursor is placed only on a screen the run drew from the top.
void RestoreScreen() {
  ScreenState& screen = Screen();
  if (!screen.terminal) return;
  if (screen.shown_foreground != kTerminalDefault || screen.shown_background != kTerminalDefault) {
    screen.line.Append("\x1b[0m");
  }
  if (screen.cleared) screen.line.Append("\x1b[24;1H");
  screen.foreground = screen.background = kTerminalDefault;
  screen.shown_foreground = screen.shown_background = kTerminalDefault;
  if (!screen.line.Empty()) SendChecked(screen);
}

}  // namespace vaultrax::platform
