// Shared by the fuzz targets: a failed property aborts, which libFuzzer
// reports as a crash and saves the input; a reader that takes the input
// apart into the arguments a target needs; and reference conversions of
// their own to check the program's against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition)                                                       \
  do {                                                                              \
    if (!(condition)) {                                                             \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                 \
    }                                                                               \
  } while (false)

namespace vaultrax::fuzz {

// Every reader call succeeds: past the end of the input it gives zeros and
// empty texts, so a target never has to bail out on a short input.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t Byte() { return next_ < size_ ? data_[next_++] : 0; }

  std::uint16_t Uint16() {
    const std::uint16_t low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
  }

  std::uint32_t Uint32() {
    const std::uint32_t low = Uint16();
    return low | (std::uint32_t{Uint16()} << 16);
  }

  std::uint64_t Uint64() {
    const std::uint64_t low = Uint32();
    return low | (std::uint64_t{Uint32()} << 32);
  }

  // A text of length bytes, or what is left.
  std::string Text(std::size_t length) {
    const std::size_t count = length < Remaining() ? length : Remaining();
    std::string text(reinterpret_cast<const char*>(data_ + next_), count);
    next_ += count;
    return text;
  }

  // A text whose length is the next byte.
  std::string CountedText() { return Text(Byte()); }

  std::string Rest() { return Text(Remaining()); }

  std::size_t Remaining() const { return size_ - next_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t next_ = 0;
};

// Letters a to z upper-cased, nothing else.
inline std::string AsciiUpperCased(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

// The standard conversion: an optional sign, an optional "$", then digits
// of that base only, the value through std::from_chars and a range check
// of the signed 32-bit type.
inline std::optional<std::int32_t> ReferenceNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  int base = 10;
  if (!text.empty() && text[0] == '$') {
    base = 16;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    const bool digit = (c >= '0' && c <= '9') ||
                       (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!digit) return std::nullopt;
  }
  std::int64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace vaultrax::fuzz
