// The colour text console on standard output.
//
// Texts are code page 437; every byte is shown as its Unicode glyph in
// UTF-8, so no control byte from a game file reaches the terminal. On a
// terminal colours are ANSI sequences; otherwise, and also when NO_COLOR is
// set to a non-empty value or TERM is "dumb", output is plain text with LF
// line ends and no escape sequence at all.
//
// A console line is written whole and checked: a failed line ends the
// process (kDiskWriteError, or kFileNotOpen when standard output is not
// open) after one notice line on standard error.
#pragma once

#include <string>
#include <string_view>

namespace vaultrax::platform {

inline constexpr int kBlack = 0;
inline constexpr int kGreen = 2;
inline constexpr int kCyan = 3;
inline constexpr int kLightGrey = 7;
inline constexpr int kLightGreen = 10;
inline constexpr int kLightRed = 12;
inline constexpr int kYellow = 14;
inline constexpr int kWhite = 15;

// Finds out whether standard output is a terminal to draw on in colour.
// Runs once, first.
void ScreenInit();

void SetTextColor(int colour);
void SetTextBackground(int colour);
void ClearScreen();
// Adds text to the current line; nothing is written before EndLine.
void WriteText(std::string_view cp437);
void EndLine();
// true when no byte of the line (its text, and any written before it since
// the last line) was a control byte, below 32 or 127: the glyphs are
// worked out byte by byte only where a word is not all printable ASCII,
// and tell it there, so that a copy of the same text need not look again.
bool WriteLine(std::string_view cp437);
// For error reports: a failure is ignored.
void WriteLineUnchecked(std::string_view cp437);
// End of a normal run: default colour, full window, cursor at row 24 of a
// cleared screen. Writes nothing when the run changed neither.
void RestoreScreen();
// The bytes of one whole line in a colour, as the console shows it, with
// the colour put back after it: for a signal handler to write as they are.
std::string LineAlone(int colour, std::string_view cp437);

// Pure pieces, exposed for tests.
std::string RenderCp437(std::string_view cp437);  // UTF-8
int AnsiForeground(int colour);                     // SGR code, 30..37, 90..97
int AnsiBackground(int colour);                     // SGR code, 40..47, 100..107

}  // namespace vaultrax::platform
