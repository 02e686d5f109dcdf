/*
 * Turns the named figures into a text of blank-separated lines closed by a hash of what stands
 * before it, and back again. ReadNamedFigures takes the file whole and passes it to
 * DecodeNamedFigures, which checks the first line and the hash before it parses a line.
 * WriteNamedFigures goes the other way through EncodeNamedFigures and publishes under a temporary
 * name, or removes the file when nothing is left. A change to the line format has to be made in
 * EncodeNamedFigures and in ParseFigure or DecodeNamedFigures alike.
 */
#include "recovery/named_figures.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>

#include "gamedata/game_file.h"
#include "gamedata/game_path.h"
#include "platform/dos_error.h"
#include "platform/durable_file.h"
#include "gamedata/records.h"
#include "recovery/fnv1a.h"
#include "text/text_format.h"

namespace vaultrax {
namespace {

constexpr std::string_view kFirstLine = "VAULTRAX NAMED FIGURES 1\n";
constexpr std::string_view kEnd = "end ";
constexpr std::size_t kMostNamedSize = 8u * 1024 * 1024;
constexpr std::size_t kCreditsBytes = 6;

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string Hex(std::uint64_t value) {
  std::array<char, 16> digits{};
  for (int i = 15; i >= 0; --i, value >>= 4) digits[static_cast<std::size_t>(i)] = "0123456789abcdef"[value & 15];
  return std::string(digits.data(), digits.size());
}

// Hex gives 16 digits, so from place 14 on are the two of one byte: 0x0a becomes "0a".
std::string HexBytes(const BalanceBytes& bytes, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += Hex(bytes[i]).substr(14);
  return text;
}

// Sixteen digits fill 64 bits exactly, so no accepted length can overflow. The whole text must be
// digits: "12x" stops from_chars at the x and is refused.
bool ParseHex(std::string_view text, std::uint64_t& value) {
  if (text.empty() || text.size() > 16) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  return error == std::errc{} && end == text.data() + text.size();
}

bool ParseHexBytes(std::string_view text, std::size_t size, BalanceBytes& bytes) {
  if (text.size() != 2 * size) return false;
  // Bytes past size stay zero, so credits of six bytes compare equal after a round trip.
  bytes = {};
  for (std::size_t i = 0; i < size; ++i) {
    std::uint64_t b = 0;
    if (!ParseHex(text.substr(2 * i, 2), b)) return false;
    bytes[i] = static_cast<std::uint8_t>(b);
  }
  return true;
}

// Each single blank separates: a doubled or trailing blank gives an empty word, which spoils the
// word count or fails to parse. An empty line gives one empty word, not none.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at <= line.size();) {
    const std::size_t blank = std::min(line.find(' ', at), line.size());
    words.push_back(line.substr(at, blank - at));
    at = blank + 1;
  }
  return words;
}

// Expects file, record, before, after and night. On false the figure may be partly filled and must
// not be used.
bool ParseFigure(const std::vector<std::string_view>& words, NamedFigure& figure) {
  if (words.size() != 5) return false;
  // Any name but the players' counts as the aliens' here; the next line refuses the unknown ones.
  figure.file = words[0] == kPlayerFileName ? NamedFile::kPlayers : NamedFile::kAliens;
  if (words[0] != kPlayerFileName && words[0] != kAlienFileName) return false;
  const std::size_t size = figure.file == NamedFile::kPlayers ? kVictimOldBalanceSize : kCreditsBytes;
  std::uint64_t record = 0;
  const auto [end, error] = std::from_chars(words[1].data(), words[1].data() + words[1].size(), record);
  // The record is parsed wide, so 65536 is refused rather than cut to 0. The comma at the end
  // stores it once all else has passed, and yields true.
  return error == std::errc{} && end == words[1].data() + words[1].size() && record <= 0xFFFF &&
         ParseHexBytes(words[2], size, figure.before) && ParseHexBytes(words[3], size, figure.after) &&
         ParseHex(words[4], figure.night) && (figure.record = static_cast<std::uint16_t>(record), true);
}

}  // namespace

bool NamedFigures::Undecided(std::uint64_t night) const {
  return std::find(undecided.begin(), undecided.end(), night) != undecided.end();
}

void NamedFigures::SetUndecided(std::uint64_t night, bool is_undecided) {
  // Erased first, so a night set twice is held once.
  std::erase(undecided, night);
  if (is_undecided) undecided.push_back(night);
}

void NamedFigures::Add(const NamedFigure& figure) {
  const auto same = [&](const NamedFigure& f) {
    return f.file == figure.file && f.record == figure.record && f.night == figure.night;
  };
  if (const auto at = std::find_if(figures.begin(), figures.end(), same); at != figures.end()) {
    *at = figure;
  } else {
    figures.push_back(figure);
  }
}

std::string EncodeNamedFigures(const NamedFigures& named) {
  std::string text(kFirstLine);
  for (const std::uint64_t night : named.undecided) text += "undecided " + Hex(night) + "\n";
  for (const NamedFigure& f : named.figures) {
    const bool players = f.file == NamedFile::kPlayers;
    const std::size_t size = players ? kVictimOldBalanceSize : kCreditsBytes;
    text += std::string(players ? kPlayerFileName : kAlienFileName) + " " + std::to_string(f.record) + " " +
            HexBytes(f.before, size) + " " + HexBytes(f.after, size) + " " + Hex(f.night) + "\n";
  }
  // The hash covers the text from the first line to the LF before the end line, the same stretch
  // DecodeNamedFigures hashes.
  return text + std::string(kEnd) + Hex(Fnv1a64(Bytes(text))) + "\n";
}

std::optional<NamedFigures> DecodeNamedFigures(std::string_view text) {
  if (!text.starts_with(kFirstLine) || !text.ends_with("\n")) return std::nullopt;
  // The last "end " must begin a line, and all between it and the final LF must be hash digits, so
  // text added behind the hash is refused. The final LF lies past those four characters, which
  // keeps the length below from wrapping.
  const std::size_t end = text.rfind(kEnd);
  std::uint64_t check = 0;
  if (end == std::string_view::npos || (end > 0 && text[end - 1] != '\n') ||
      !ParseHex(text.substr(end + kEnd.size(), text.size() - 1 - end - kEnd.size()), check) ||
      check != Fnv1a64(Bytes(text.substr(0, end)))) {
    return std::nullopt;
  }
  NamedFigures named;
  // The first line holds no "end ", so the body starts at or before the end line. It is empty or
  // ends in LF, so the find below succeeds at each turn.
  std::string_view body = text.substr(kFirstLine.size(), end - kFirstLine.size());
  while (!body.empty()) {
    const std::size_t line_end = body.find('\n');
    const std::vector<std::string_view> words = Words(body.substr(0, line_end));
    body.remove_prefix(line_end + 1);
    std::uint64_t night = 0;
    NamedFigure figure;
    if (words.size() == 2 && words[0] == "undecided" && ParseHex(words[1], night)) {
      named.SetUndecided(night, true);
    } else if (ParseFigure(words, figure)) {
      named.Add(figure);
    } else {
      return std::nullopt;
    }
  }
  return named;
}

std::string FigureText(const NamedFigure& figure) {
  Real48 real;
  std::copy_n(figure.after.begin(), kReal48Size, real.bytes.begin());
  // A balance is stored as a double and has to be converted; credits are a Real48 already, and
  // their six bytes are taken as they are.
  if (figure.file == NamedFile::kPlayers) real = ToReal48(ReadDouble(figure.after, 0));
  return TrimLeft(RealToText(real, 0, 2));
}

// Each hash is the start of the next, so the order of the four parts belongs to the key: a change
// to it would part the figures already in a file from their night.
std::uint64_t NightKey(const NightJournal& journal) {
  std::uint64_t key = Fnv1a64(journal.boot_id);
  key = Fnv1a64(Bytes(journal.night_date), key);
  key = Fnv1a64(journal.victims.bytes(), key);
  return Fnv1a64(journal.old_credits.bytes, key);
}

// A missing file is an empty set and no error. A damaged one also returns kIoOk, with damaged true
// and named empty, so a caller must look at both.
int ReadNamedFigures(NamedFigures& named, bool& damaged) {
  named = {};
  damaged = false;
  std::vector<std::uint8_t> bytes;
  const int code = platform::ReadWholeFile(GameFileName(kNamedFiguresName), kMostNamedSize, bytes);
  if (code == kFileNotFound) return kIoOk;
  if (code != kIoOk) return code;
  const auto decoded = DecodeNamedFigures(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  damaged = !decoded;
  if (decoded) named = *decoded;
  return kIoOk;
}

int WriteNamedFigures(const NamedFigures& named) {
  if (named.figures.empty() && named.undecided.empty()) {
    const int code = platform::RemoveFileDurably(GameFileName(kNamedFiguresName));
    // A file already gone is what was wanted.
    return code == kFileNotFound ? kIoOk : code;
  }
  const std::string text = EncodeNamedFigures(named);
  const std::span<const std::uint8_t> pieces[] = {Bytes(text)};
  return platform::PublishFile(GameFileName(kNamedFiguresTempName), GameFileName(kNamedFiguresName), pieces);
}

}  // namespace vaultrax
