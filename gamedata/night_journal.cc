/*
 * Turns a NightJournal into a checked byte image and back, and works out how an appended file
 * loses the night's records. EncodeJournal writes the fields through Writer in a fixed order and
 * DecodeJournal reads them through Reader in the same order, so a change on one side needs its
 * counterpart on the other. Victims stay in their stored form throughout, which lets the encoder
 * refer to them without a copy. TextFits and RepairAppendedFile are independent of the format: one
 * compares a stored text with a pattern, the other filters a region of a file.
 */
#include "gamedata/night_journal.h"

#include <algorithm>
#include <cstring>

namespace vaultrax {
namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'V', 'L', 'T', 'R', 'X', 'J', 'N', 'L'};
constexpr std::uint16_t kVersion = 1;
// The offsets come to 8 for the version, 10 for the length, 14 for the check and 22 for the start
// of the body.
constexpr std::size_t kVersionOffset = 8;
constexpr std::size_t kLengthOffset = kVersionOffset + 2;
constexpr std::size_t kCheckOffset = kLengthOffset + 4;
constexpr std::size_t kHeaderSize = kCheckOffset + 8;
// Far more than a night of 65,535 victims needs; a bigger body is no journal of ours.
constexpr std::uint32_t kMostBody = 64u * 1024 * 1024;

constexpr std::uint64_t kFnvStart = 0xcbf29ce484222325u;

// Goes on from hash, so that pieces taken in order hash as their whole.
std::uint64_t Fnv1a64(std::span<const std::uint8_t> bytes, std::uint64_t hash = kFnvStart) {
  for (const std::uint8_t b : bytes) {
    hash ^= b;
    hash *= 0x100000001b3u;
  }
  return hash;
}

// Appends to one growing buffer. Numbers go out low byte first whatever the host's byte order, so
// 900 (0x0384) in 16 bits is 84 03.
class Writer {
 public:
  void U8(std::uint8_t v) { out_.push_back(v); }
  void U16(std::uint16_t v) { Number(v, 2); }
  void U32(std::uint32_t v) { Number(v, 4); }
  void U64(std::uint64_t v) { Number(v, 8); }
  void Bytes(std::span<const std::uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  void Text(const std::string& text) { Blob({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}); }
  void Blob(std::span<const std::uint8_t> bytes) {
    U32(static_cast<std::uint32_t>(bytes.size()));
    Bytes(bytes);
  }
  std::vector<std::uint8_t>& out() { return out_; }

 private:
  void Number(std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t> out_;
};

// Failure is sticky: once a read asks for more than is left, ok() stays false and later reads give
// zero or nothing, so a caller can read a run of fields and check once at the end.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  bool ok() const { return ok_; }
  bool done() const { return at_ == in_.size(); }
  std::uint8_t U8() { return static_cast<std::uint8_t>(Number(1)); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Number(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Number(4)); }
  std::uint64_t U64() { return Number(8); }
  std::span<const std::uint8_t> Span(std::size_t size) {
    if (!Need(size)) return {};
    const auto bytes = in_.subspan(at_, size);
    at_ += size;
    return bytes;
  }
  template <std::size_t N>
  void Bytes(std::array<std::uint8_t, N>& bytes) {
    const auto in = Span(N);
    std::copy(in.begin(), in.end(), bytes.begin());
  }
  std::string Text() {
    // The stored length is checked against the bytes left before any memory is taken for it.
    const auto bytes = Span(U32());
    return {bytes.begin(), bytes.end()};
  }
  std::vector<std::uint8_t> Blob() {
    const auto bytes = Span(U32());
    return {bytes.begin(), bytes.end()};
  }

 private:
  bool Need(std::size_t n) {
    if (!ok_ || in_.size() - at_ < n) ok_ = false;
    return ok_;
  }
  std::uint64_t Number(int width) {
    if (!Need(static_cast<std::size_t>(width))) return 0;
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= std::uint64_t{in_[at_ + static_cast<std::size_t>(i)]} << (8 * i);
    at_ += static_cast<std::size_t>(width);
    return v;
  }
  std::span<const std::uint8_t> in_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

void PutPattern(Writer& w, const TextPattern& p) {
  w.U8(p.exact ? 1 : 0);
  w.Text(p.prefix);
  w.Text(p.suffix);
}

TextPattern GetPattern(Reader& r) {
  TextPattern p;
  p.exact = r.U8() != 0;
  p.prefix = r.Text();
  p.suffix = r.Text();
  return p;
}

void PutAppended(Writer& w, const JournalAppendedFile& file) {
  w.U64(file.old_length);
  w.Blob(file.old_tail);
}

JournalAppendedFile GetAppended(Reader& r) {
  JournalAppendedFile file;
  file.old_length = r.U64();
  file.old_tail = r.Blob();
  return file;
}

void PutRepair(Writer& w, const std::optional<JournalRepair>& repair) {
  w.U8(repair ? 1 : 0);
  if (!repair) return;
  w.U64(repair->offset);
  w.Blob(repair->bytes);
  w.U64(repair->length);
}

std::optional<JournalRepair> GetRepair(Reader& r) {
  // A failed read also gives 0 and returns here; the last ok() check in DecodeJournal rejects that
  // journal.
  if (r.U8() == 0) return std::nullopt;
  JournalRepair repair;
  repair.offset = r.U64();
  repair.bytes = r.Blob();
  repair.length = r.U64();
  return repair;
}

}  // namespace

void JournalVictims::Append(std::uint16_t number, std::span<const std::uint8_t, kVictimOldBalanceSize> old_balance) {
  const std::size_t at = bytes_.size();
  bytes_.resize(at + kVictimEntrySize);
  bytes_[at + kVictimNumberOffset] = static_cast<std::uint8_t>(number);
  bytes_[at + kVictimNumberOffset + 1] = static_cast<std::uint8_t>(number >> 8);
  std::copy(old_balance.begin(), old_balance.end(),
            bytes_.begin() + static_cast<std::ptrdiff_t>(at + kVictimOldBalanceOffset));
}

bool JournalVictims::Assign(std::span<const std::uint8_t> bytes) {
  // 20 bytes make two entries; 25 are refused, and the entries already held stay as they are.
  if (bytes.size() % kVictimEntrySize != 0) return false;
  bytes_.assign(bytes.begin(), bytes.end());
  return true;
}

// The index is not checked here: i must be below size().
std::uint16_t JournalVictims::Number(std::size_t i) const {
  const std::size_t at = i * kVictimEntrySize + kVictimNumberOffset;
  return static_cast<std::uint16_t>(bytes_[at] | (bytes_[at + 1] << 8));
}

std::array<std::uint8_t, kVictimOldBalanceSize> JournalVictims::OldBalance(std::size_t i) const {
  std::array<std::uint8_t, kVictimOldBalanceSize> balance{};
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(i * kVictimEntrySize + kVictimOldBalanceOffset),
              balance.size(), balance.begin());
  return balance;
}

EncodedJournal EncodeJournal(const NightJournal& journal) {
  // The header's length and check are filled in once the body is there.
  Writer head;
  head.Bytes(kMagic);
  head.U16(kVersion);
  head.U32(0);
  head.U64(0);
  head.Text(journal.night_date);
  head.U8(journal.game_day_set ? 1 : 0);
  // Signed values are stored in their unsigned 16-bit form, and DecodeJournal casts them back: -4
  // is kept as FC FF and reads as -4 again.
  head.U16(static_cast<std::uint16_t>(journal.old_game_day));
  head.U16(static_cast<std::uint16_t>(journal.game_day));
  head.U8(journal.take_percent);
  head.U16(journal.robber);
  head.Bytes(journal.old_credits);
  head.U32(static_cast<std::uint32_t>(journal.victims.size()));
  Writer tail;
  PutAppended(tail, journal.messages);
  PutAppended(tail, journal.news);
  for (std::size_t i = 0; i < journal.message_texts.size(); ++i) {
    PutPattern(tail, journal.message_texts[i]);
    tail.U16(static_cast<std::uint16_t>(journal.message_codes[i]));
  }
  tail.Text(journal.message_date);
  for (const TextPattern& pattern : journal.news_texts) PutPattern(tail, pattern);
  tail.Text(journal.news_date);
  PutRepair(tail, journal.message_repair);
  PutRepair(tail, journal.news_repair);

  EncodedJournal encoded{std::move(head.out()), journal.victims.bytes(), std::move(tail.out())};
  std::vector<std::uint8_t>& out = encoded.head;
  const auto put = [&](std::size_t at, std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  const auto head_body = std::span<const std::uint8_t>(out).subspan(kHeaderSize);
  put(kLengthOffset, head_body.size() + encoded.victims.size() + encoded.tail.size(), 4);
  // The innermost call runs first, so the hash goes over head body, victims and tail in file order
  // and equals the one DecodeJournal takes over the joined body. The header is not part of it.
  put(kCheckOffset, Fnv1a64(encoded.tail, Fnv1a64(encoded.victims, Fnv1a64(head_body))), 8);
  return encoded;
}

bool DecodeJournal(std::span<const std::uint8_t> bytes, NightJournal& journal) {
  if (bytes.size() < kHeaderSize || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) return false;
  Reader header(bytes.subspan(kVersionOffset, kHeaderSize - kVersionOffset));
  const std::uint16_t version = header.U16();
  const std::uint32_t size = header.U32();
  const std::uint64_t check = header.U64();
  // The size must match exactly, so a journal cut short and one with bytes after its end are both
  // refused, before the body is hashed.
  if (version != kVersion || size > kMostBody || bytes.size() != kHeaderSize + size) return false;
  const auto body_bytes = bytes.subspan(kHeaderSize);
  if (Fnv1a64(body_bytes) != check) return false;

  Reader r(body_bytes);
  // Fields go into a local journal, so the caller's stays untouched when a later check fails.
  NightJournal j;
  j.night_date = r.Text();
  j.game_day_set = r.U8() != 0;
  j.old_game_day = static_cast<std::int16_t>(r.U16());
  j.game_day = static_cast<std::int16_t>(r.U16());
  j.take_percent = r.U8();
  j.robber = r.U16();
  r.Bytes(j.old_credits);
  const std::uint32_t victims = r.U32();
  // An entry takes 10 bytes, so a count above a tenth of the body cannot be true; it is refused
  // before it is multiplied into a size.
  if (!r.ok() || victims > body_bytes.size() / kVictimEntrySize) return false;
  if (!j.victims.Assign(r.Span(std::size_t{victims} * kVictimEntrySize))) return false;
  j.messages = GetAppended(r);
  j.news = GetAppended(r);
  for (std::size_t i = 0; i < j.message_texts.size(); ++i) {
    j.message_texts[i] = GetPattern(r);
    j.message_codes[i] = static_cast<std::int16_t>(r.U16());
  }
  j.message_date = r.Text();
  for (TextPattern& pattern : j.news_texts) pattern = GetPattern(r);
  j.news_date = r.Text();
  j.message_repair = GetRepair(r);
  j.news_repair = GetRepair(r);
  // Bytes left over mean that the body does not have this layout, even though its check holds.
  if (!r.ok() || !r.done()) return false;
  // RepairAppendedFile subtracts the tail's size from the old length; a longer tail would wrap
  // round to a huge offset.
  if (j.messages.old_tail.size() > j.messages.old_length || j.news.old_tail.size() > j.news.old_length) return false;
  journal = std::move(j);
  return true;
}

bool TextFits(const std::string& text, const TextPattern& pattern, std::size_t capacity) {
  const auto cut = [capacity](const std::string& t) { return t.substr(0, std::min(t.size(), capacity)); };
  if (pattern.exact) return text == cut(pattern.prefix);
  const std::string prefix = cut(pattern.prefix);
  if (text.compare(0, prefix.size(), prefix) != 0 || text.size() < prefix.size()) return false;
  // A text cut to the capacity may have lost its end.
  if (text.size() == capacity) return true;
  // The length test keeps prefix and suffix from sharing characters: with "ab" and "bc", the text
  // "abc" starts and ends right but has 3 characters where 4 are needed.
  return text.size() >= pattern.prefix.size() + pattern.suffix.size() && text.ends_with(pattern.suffix);
}

JournalRepair RepairAppendedFile(const JournalAppendedFile& before, std::size_t record_size,
                                 std::span<const std::uint8_t> region, const IsNightRecord& is_night) {
  // An old length of 472 with a tail of 100 gives 372, the place where region has to begin.
  const std::uint64_t boundary = before.old_length - before.old_tail.size();
  JournalRepair repair;
  // The repair starts out as one that writes back what the file already holds, ready for the early
  // return below.
  repair.offset = boundary;
  repair.bytes.assign(region.begin(), region.end());
  repair.length = boundary + region.size();
  // A partial tail is overwritten only by the night's first record: any
  // other start means that the night never wrote here.
  if (!before.old_tail.empty() && (region.size() < record_size || !is_night(region.first(record_size), 0))) {
    return repair;
  }
  std::vector<std::uint8_t> kept(before.old_tail.begin(), before.old_tail.end());
  std::size_t next = 0;  // the night's records come in their order
  std::size_t at = 0;
  for (; at + record_size <= region.size(); at += record_size) {
    const auto record = region.subspan(at, record_size);
    // The count moves only on a match, so each record is compared with the one expected next. In
    // "N1..N0..", N1 is not record 0 and is kept, then N0 matches and is taken out.
    if (is_night(record, next)) {
      ++next;
    } else {
      kept.insert(kept.end(), record.begin(), record.end());
    }
  }
  // An unfinished record of another program stays, at the end.
  kept.insert(kept.end(), region.begin() + static_cast<std::ptrdiff_t>(at), region.end());
  repair.bytes = std::move(kept);
  // With the boundary at 40, the tail "pp" and the region "N0..N1..F1..", kept is "ppF1.." and the
  // length 46: F1 moves down to directly after the restored tail.
  repair.length = boundary + repair.bytes.size();
  return repair;
}

}  // namespace vaultrax
