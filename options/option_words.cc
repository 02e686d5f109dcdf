#include "options/option_words.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vaultrax {
namespace {

// Dashes, minus signs, blanks of other widths and dots that copying from
// formatted text puts where an ASCII "-" or nothing stood.
bool IsSetAsideCodePoint(std::uint32_t code) {
  constexpr std::uint32_t kSingles[] = {
      0x00A0, 0x00AD, 0x00B7, 0x058A, 0x05BE, 0x1400, 0x1680, 0x1806, 0x2024, 0x202F, 0x2043,
      0x205F, 0x2060, 0x2212, 0x2E17, 0x2E1A, 0x2E3A, 0x2E3B, 0x2E40, 0x3000, 0x301C, 0x3030,
      0x30A0, 0xFE31, 0xFE32, 0xFE58, 0xFE63, 0xFEFF, 0xFF0D, 0xFF0E, 0xFF3F,
  };
  if (code >= 0x2000 && code <= 0x200B) return true;  // spaces of every width
  if (code >= 0x2010 && code <= 0x2015) return true;  // hyphens and dashes
  return std::find(std::begin(kSingles), std::end(kSingles), code) != std::end(kSingles);
}

// A byte that is no UTF-8 but a dash or blank in a code page an editor on
// DOS or Windows writes: 0x96 and 0x97 (Windows en and em dash), 0xAD
// (Latin-1 soft hyphen), 0xC4 (code page 437's rule), 0xA0 and 0xFF (no-break
// spaces).
bool IsSetAsideByte(unsigned char byte) {
  return byte == 0x96 || byte == 0x97 || byte == 0xAD || byte == 0xC4 || byte == 0xA0 || byte == 0xFF;
}

// The code point of a well-formed UTF-8 sequence of two to four bytes at
// text[at], with its length; 0 when there is none.
std::size_t DecodeUtf8(std::string_view text, std::size_t at, std::uint32_t& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0u) != 0x80u) return 0;
    code = (code << 6) | (byte(i) & 0x3Fu);
  }
  return length;
}

struct KnownOption {
  const char* key;   // as a slot holds it, or as the bare form of a word
  const char* shown;
  bool in_slot;      // a DOS key a lookup asks for
};

constexpr KnownOption kKnownOptions[] = {
    {"?", "/?", true},           {"H", "/H", true},
    {"HELP", "/HELP", true},     {"DP", "/DP", true},
    {"DAY", "/DAY", true},       {"ODDS", "/ODDS", true},
    {"TAKE", "/TAKE", true},     {"LOG", "/LOG", true},
    {"COUNTRY", "/COUNTRY", false}, {"DRYRUN", "/DRY-RUN", false},
    {"QUIET", "--quiet", false}, {"VERSION", "--version", false},
    {"RECOVER", "--recover", false},
};

// Edits, adjacent swaps counted as one: LGO is one from LOG.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string BareKeyForm(std::string_view text) {
  text = text.substr(0, text.find_first_of("=:"));
  std::string bare;
  for (std::size_t at = 0; at < text.size();) {
    std::uint32_t code = 0;
    const std::size_t length = DecodeUtf8(text, at, code);
    if (length > 0) {
      if (!IsSetAsideCodePoint(code)) bare.append(text.substr(at, length));
      at += length;
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[at++]);
    if (byte <= ' ' || byte == '-' || byte == '_' || byte == '.' || byte == '/' || IsSetAsideByte(byte)) {
      continue;
    }
    bare += static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte);
  }
  return bare;
}

// -n is the preview of make, rsync and git clean: a hand used to them must
// not rob for real.
bool ReadsAsDryRun(std::string_view text) {
  const std::string bare = BareKeyForm(text);
  return bare == "DRYRUN" || bare == "N";
}

bool IsKnownKey(std::string_view key) {
  return std::any_of(std::begin(kKnownOptions), std::end(kKnownOptions),
                     [&](const KnownOption& known) { return known.in_slot && key == known.key; });
}

std::string NearestKnownOption(std::string_view key) {
  const std::string bare = BareKeyForm(key);
  if (bare.empty()) return {};
  // A unique beginning first: -q is --quiet, but -d could be three keys.
  const KnownOption* begun = nullptr;
  std::size_t begun_count = 0;
  for (const KnownOption& known : kKnownOptions) {
    if (std::string_view(known.key).starts_with(bare)) {
      begun = &known;
      ++begun_count;
    }
  }
  if (begun_count == 1) return begun->shown;
  if (bare.size() < 2) return {};
  const KnownOption* nearest = nullptr;
  std::size_t best = 3;
  for (const KnownOption& known : kKnownOptions) {
    const std::size_t distance = EditDistance(bare, known.key);
    const std::size_t allowed = std::min(bare.size(), std::string_view(known.key).size()) >= 4 ? 2 : 1;
    if (distance <= allowed && distance < best) {
      best = distance;
      nearest = &known;
    }
  }
  return nearest == nullptr ? std::string() : nearest->shown;
}

}  // namespace vaultrax
