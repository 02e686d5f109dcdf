/*
 * Turns a night's plan into the bytes of its journal and back. EncodeJournal writes the current
 * version as a head, the victims and a tail, then fills in a header holding sizes and checks;
 * DecodeJournal verifies these before it reads the plan, and still accepts the older versions.
 * Writer and Reader must run through the fields in the same order, as nothing in the bytes names
 * them. Both decoders end in CheckPlan, which holds the rules between fields that a checksum can't
 * see. TextFits stands apart and matches a text against a pattern from the plan.
 */
#include "recovery/night_journal.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "gamedata/little_endian.h"
#include "gamedata/records.h"
#include "recovery/fnv1a.h"

namespace vaultrax {
namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'V', 'L', 'T', 'R', 'X', 'J', 'N', 'L'};
constexpr std::uint16_t kFirstVersion = 1;
constexpr std::size_t kVersionOffset = 8;

// The header of the second version.
constexpr std::size_t kFlagsOffset = 10;
// Up to the header check the fields lie without gaps: 4 bytes of plan size, 8 of plan check, 16 of
// boot id, 4 each of state offset and state size, which ends at 48.
constexpr std::size_t kPlanSizeOffset = 12;
constexpr std::size_t kPlanCheckOffset = 16;
constexpr std::size_t kBootIdOffset = 24;
constexpr std::size_t kStateOffsetOffset = 40;
constexpr std::size_t kStateSizeOffset = 44;
constexpr std::size_t kHeaderCheckOffset = 48;
// The check takes bytes 48 to 55; the 8 after it are spare, written as zero and refused if they
// aren't.
constexpr std::size_t kHeaderSize = 64;
// Keeps the legacy mark when a plan read from the first version is encoded again in the current
// one.
constexpr std::uint16_t kFlagLegacy = 1;


// In the order the plan keeps them.
std::array<const DeviceAndInode*, 6> Identities(const GameFileIdentities& files) {
  // This order is part of the file format: encoder and decoder both walk it, so a change here
  // would swap the identities in journals already written.
  return {&files.directory, &files.players, &files.aliens, &files.config, &files.messages, &files.news};
}
std::array<DeviceAndInode*, 6> Identities(GameFileIdentities& files) {
  return {&files.directory, &files.players, &files.aliens, &files.config, &files.messages, &files.news};
}

// The first version: magic, version, body length, body check, body.
constexpr std::size_t kFirstHeaderSize = 22;
// Two bytes of player number, then the old balance.
constexpr std::size_t kFirstVictimEntrySize = 10;

class Writer {
 public:
  void U8(std::uint8_t v) { out_.push_back(v); }
  void U16(std::uint16_t v) { Number(v, 2); }
  void U32(std::uint32_t v) { Number(v, 4); }
  void U64(std::uint64_t v) { Number(v, 8); }
  void Bytes(std::span<const std::uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  void Text(const std::string& text) { Blob({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}); }
  // The length goes first as 32 bits, which is what lets Reader find the end of a text or blob.
  void Blob(std::span<const std::uint8_t> bytes) {
    U32(static_cast<std::uint32_t>(bytes.size()));
    Bytes(bytes);
  }
  std::vector<std::uint8_t>& out() { return out_; }

 private:
  void Number(std::uint64_t v, int width) {
    out_.resize(out_.size() + static_cast<std::size_t>(width));
    WriteLittleEndian(out_, out_.size() - static_cast<std::size_t>(width), v, static_cast<std::size_t>(width));
  }
  std::vector<std::uint8_t> out_;
};

// Reads in step with Writer. Once a read runs past the end, ok() stays false and later reads give
// zeros or empty spans, so a caller may read a run of fields and ask once. It must ask before it
// relies on a value, such as a count.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
  bool ok() const { return ok_; }
  bool done() const { return at_ == in_.size(); }
  std::uint8_t U8() { return static_cast<std::uint8_t>(Number(1)); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Number(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Number(4)); }
  std::uint64_t U64() { return Number(8); }
  // The result points into the input and lives no longer than it does.
  std::span<const std::uint8_t> Span(std::size_t size) {
    if (!Need(size)) return {};
    const auto bytes = in_.subspan(at_, size);
    at_ += size;
    return bytes;
  }
  template <std::size_t N>
  void Bytes(std::array<std::uint8_t, N>& bytes) {
    // On a failed read the span is empty and the array keeps what it held.
    const auto in = Span(N);
    std::copy(in.begin(), in.end(), bytes.begin());
  }
  std::string Text() {
    const auto bytes = Span(U32());
    return {bytes.begin(), bytes.end()};
  }
  std::vector<std::uint8_t> Blob() {
    const auto bytes = Span(U32());
    return {bytes.begin(), bytes.end()};
  }

 private:
  bool Need(std::size_t n) {
    // Compares with what is left instead of adding n to at_, which a huge length could overflow.
    // at_ never passes the size, so the subtraction can't wrap.
    if (!ok_ || in_.size() - at_ < n) ok_ = false;
    return ok_;
  }
  std::uint64_t Number(int width) {
    if (!Need(static_cast<std::size_t>(width))) return 0;
    const std::uint64_t v = ReadLittleEndian(in_, at_, static_cast<std::size_t>(width));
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

void PutAppended(Writer& w, const FileBeforeAppends& file) {
  w.U64(file.old_length);
  w.Blob(file.old_tail);
}

FileBeforeAppends GetAppended(Reader& r) {
  FileBeforeAppends file;
  file.old_length = r.U64();
  file.old_tail = r.Blob();
  return file;
}

// The part of the plan that the first version shares with the later ones. GetTexts reads it back
// in the same order, so a new field can't go in here; it belongs at the plan's end, under a new
// version.
void PutTexts(Writer& w, const NightJournal& journal) {
  PutAppended(w, journal.messages);
  PutAppended(w, journal.news);
  for (std::size_t i = 0; i < journal.message_texts.size(); ++i) {
    PutPattern(w, journal.message_texts[i]);
    // A signed code travels as its 16 bits: -1 is written as FF FF and cast back to -1 by
    // GetTexts.
    w.U16(static_cast<std::uint16_t>(journal.message_codes[i]));
  }
  w.Text(journal.message_date);
  for (const TextPattern& pattern : journal.news_texts) PutPattern(w, pattern);
  w.Text(journal.news_date);
}

void GetTexts(Reader& r, NightJournal& j) {
  j.messages = GetAppended(r);
  j.news = GetAppended(r);
  for (std::size_t i = 0; i < j.message_texts.size(); ++i) {
    j.message_texts[i] = GetPattern(r);
    j.message_codes[i] = static_cast<std::int16_t>(r.U16());
  }
  j.message_date = r.Text();
  for (TextPattern& pattern : j.news_texts) pattern = GetPattern(r);
  j.news_date = r.Text();
}

std::uint64_t Le(std::span<const std::uint8_t> bytes, std::size_t at, int width) {
  return ReadLittleEndian(bytes, at, static_cast<std::size_t>(width));
}

void PutLe(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t v, int width) {
  WriteLittleEndian(bytes, at, v, static_cast<std::size_t>(width));
}

// A journal of the first version: its victims without identities, its
// progress unknown. Its saved repairs are not read: the undo judges anew.
bool DecodeFirstVersion(std::span<const std::uint8_t> bytes, DecodedJournal& decoded) {
  if (bytes.size() < kFirstHeaderSize) return false;
  // The body length lies at 10, after magic and version, and the body check at 14; its 8 bytes end
  // at 22, where the body starts.
  const std::uint64_t size = Le(bytes, 10, 4);
  if (bytes.size() != kFirstHeaderSize + size) return false;
  const auto body = bytes.subspan(kFirstHeaderSize);
  if (Fnv1a64(body) != Le(bytes, 14, 8)) return false;
  Reader r(body);
  NightJournal j;
  j.legacy = true;
  j.night_date = r.Text();
  r.U8();   // the game day it set, which every run sets again
  r.U16();
  r.U16();
  j.take_percent = r.U8();
  j.robber = r.U16();
  r.Bytes(j.old_credits.bytes);
  const std::uint32_t victims = r.U32();
  // The count is bounded before it sizes a span or reserves memory.
  if (!r.ok() || victims > kMostVictims) return false;
  const auto entries = r.Span(std::size_t{victims} * kFirstVictimEntrySize);
  if (!r.ok()) return false;
  j.victims.Reserve(victims);
  for (std::size_t i = 0; i < victims; ++i) {
    const auto entry = entries.subspan(i * kFirstVictimEntrySize, kFirstVictimEntrySize);
    // Identity 0 stands for none, as this version stored none.
    j.victims.Append(static_cast<std::uint16_t>(Le(entry, 0, 2)), 0, entry.subspan<2, kVictimOldBalanceSize>());
  }
  // The number of players wasn't stored. The last victim's number is the highest in a plan with
  // rising numbers, so it is the least count that CheckPlan accepts.
  j.player_count = victims == 0 ? 0 : j.victims.Number(victims - 1);
  GetTexts(r, j);
  if (!r.ok()) return false;
  decoded.plan = std::move(j);
  decoded.state_offset = 0;
  decoded.state_size = 0;
  // decoded is filled before this last check, so after a false its plan must not be used.
  return CheckPlan(decoded.plan);
}

}  // namespace

// A 32-bit hash of the name's bytes: another name gives another value almost surely, but not with
// certainty.
std::uint32_t RecordIdentity(std::span<const std::uint8_t> counted_name) { return Fnv1a32(counted_name); }

void JournalVictims::Append(std::uint16_t number, std::uint32_t identity,
                            std::span<const std::uint8_t, kVictimOldBalanceSize> old_balance) {
  // Made whole, then added in one copy: the count pass adds every victim.
  std::array<std::uint8_t, kVictimEntrySize> entry;
  WriteLittleEndian(entry, kVictimNumberOffset, number, 2);
  WriteLittleEndian(entry, kVictimIdentityOffset, identity, 4);
  std::memcpy(entry.data() + kVictimOldBalanceOffset, old_balance.data(), kVictimOldBalanceSize);
  bytes_.insert(bytes_.end(), entry.begin(), entry.end());
}

bool JournalVictims::Assign(std::span<const std::uint8_t> bytes) {
  // Refuses a partial entry and keeps the old ones. No bytes at all is a valid, empty list.
  if (bytes.size() % kVictimEntrySize != 0) return false;
  bytes_.assign(bytes.begin(), bytes.end());
  return true;
}


std::uint32_t JournalVictims::Identity(std::size_t i) const {
  return static_cast<std::uint32_t>(Le(bytes_, i * kVictimEntrySize + kVictimIdentityOffset, 4));
}


EncodedJournal EncodeJournal(const NightJournal& journal) {
  Writer head;
  // Holds the header's place with zeros; sizes and checks are known only once the plan is
  // complete.
  head.Bytes(std::vector<std::uint8_t>(kHeaderSize, 0));
  head.Text(journal.night_date);
  head.U8(journal.take_percent);
  head.U16(journal.player_count);
  head.U16(journal.robber);
  head.U32(journal.robber_identity);
  head.Bytes(journal.old_credits.bytes);
  // Only the count goes into the head. The entries follow as a piece of their own, so the plan's
  // bytes are head without header, victims, tail.
  head.U32(static_cast<std::uint32_t>(journal.victims.size()));
  Writer tail;
  PutTexts(tail, journal);
  // Fields added by later versions go at the end, so that a decoder can stop early for an older
  // journal.
  tail.U64(journal.mount_id);  // from the third version on
  tail.Blob(journal.messages.last_record);  // from the fifth
  tail.Blob(journal.news.last_record);
  for (const DeviceAndInode* file : Identities(journal.files)) {  // from the sixth
    tail.U64(file->device);
    tail.U64(file->inode);
  }
  tail.U64(journal.mount_namespace);  // from the seventh

  EncodedJournal encoded{std::move(head.out()), journal.victims.bytes(), std::move(tail.out())};
  const std::size_t plan_size = encoded.head.size() - kHeaderSize + encoded.victims.size() + encoded.tail.size();
  // Each piece's hash is the start value for the next, which gives the same result as one pass
  // over the joined bytes. DecodeJournal makes that single pass, so the order head, victims, tail
  // must stay.
  const std::uint64_t plan_check =
      Fnv1a64(encoded.tail, Fnv1a64(encoded.victims, Fnv1a64(std::span(encoded.head).subspan(kHeaderSize))));
  // Rounds up to a whole page. Were a page 4096 bytes, a plan ending at 5000 would put the state
  // area at 8192, and one ending at 4096 would leave it there.
  encoded.state_offset = (kHeaderSize + plan_size + kJournalPageSize - 1) / kJournalPageSize * kJournalPageSize;
  const std::uint64_t state_size = StateAreaSize(journal.victims.size());
  // The size includes the state area, though none of the three pieces holds its bytes.
  encoded.size = encoded.state_offset + state_size;
  // The padding up to the state area goes with the plan's last piece.
  encoded.tail.resize(encoded.tail.size() + (encoded.state_offset - kHeaderSize - plan_size), 0);

  const auto header = std::span(encoded.head).first(kHeaderSize);
  std::copy(kMagic.begin(), kMagic.end(), header.begin());
  PutLe(header, kVersionOffset, kJournalVersion, 2);
  PutLe(header, kFlagsOffset, journal.legacy ? kFlagLegacy : 0, 2);
  PutLe(header, kPlanSizeOffset, plan_size, 4);
  PutLe(header, kPlanCheckOffset, plan_check, 8);
  std::copy(journal.boot_id.begin(), journal.boot_id.end(), header.begin() + kBootIdOffset);
  PutLe(header, kStateOffsetOffset, encoded.state_offset, 4);
  PutLe(header, kStateSizeOffset, state_size, 4);
  // Comes last, since it covers the 48 bytes before it: any header field set later would make the
  // journal unreadable.
  PutLe(header, kHeaderCheckOffset, Fnv1a64(header.first(kHeaderCheckOffset)), 8);
  return encoded;
}

// Works from the outside in: magic and version, the header's check, the sizes it gives, the plan's
// check, and only then the fields. Any failure returns false. The state area is only located and
// measured here; its contents are not looked at.
bool DecodeJournal(std::span<const std::uint8_t> bytes, DecodedJournal& decoded) {
  if (bytes.size() > kMostJournalSize || bytes.size() < kVersionOffset + 2 ||
      !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    return false;
  }
  const std::uint64_t version = Le(bytes, kVersionOffset, 2);
  if (version == kFirstVersion) return DecodeFirstVersion(bytes, decoded);
  // The second version differs only in its state area's layout and in
  // having no mount id at its plan's end.
  if (version < 2 || version > kJournalVersion || bytes.size() < kHeaderSize) return false;
  // Comes before the sizes are used, so that a damaged header doesn't steer the reads below.
  if (Fnv1a64(bytes.first(kHeaderCheckOffset)) != Le(bytes, kHeaderCheckOffset, 8)) return false;
  const std::uint64_t flags = Le(bytes, kFlagsOffset, 2);
  const std::uint64_t plan_size = Le(bytes, kPlanSizeOffset, 4);
  const std::uint64_t state_offset = Le(bytes, kStateOffsetOffset, 4);
  const std::uint64_t state_size = Le(bytes, kStateSizeOffset, 4);
  // Unknown flags are refused. The two size rules keep plan, padding and state area inside the
  // bytes, one after the other; sums of 32-bit values held in 64 bits can't wrap.
  if ((flags & ~std::uint64_t{kFlagLegacy}) != 0 || kHeaderSize + plan_size > state_offset ||
      state_offset % kJournalPageSize != 0 || state_offset + state_size != bytes.size()) {
    return false;
  }
  const auto plan = bytes.subspan(kHeaderSize, plan_size);
  if (Fnv1a64(plan) != Le(bytes, kPlanCheckOffset, 8)) return false;
  const auto padding = bytes.subspan(kHeaderSize + plan_size, state_offset - kHeaderSize - plan_size);
  // The plan's check doesn't cover the padding, so it is held to zeros here.
  if (!std::all_of(padding.begin(), padding.end(), [](std::uint8_t b) { return b == 0; })) return false;
  if (!std::all_of(bytes.begin() + kHeaderCheckOffset + 8, bytes.begin() + kHeaderSize,
                   [](std::uint8_t b) { return b == 0; })) {
    return false;
  }

  Reader r(plan);
  NightJournal j;
  j.legacy = (flags & kFlagLegacy) != 0;
  std::copy_n(bytes.begin() + kBootIdOffset, j.boot_id.size(), j.boot_id.begin());
  j.night_date = r.Text();
  j.take_percent = r.U8();
  j.player_count = r.U16();
  j.robber = r.U16();
  j.robber_identity = r.U32();
  r.Bytes(j.old_credits.bytes);
  const std::uint32_t victims = r.U32();
  if (!r.ok() || victims > kMostVictims) return false;
  // Both tests are needed: a span cut short comes back empty, and Assign accepts an empty one.
  if (!j.victims.Assign(r.Span(std::size_t{victims} * kVictimEntrySize)) || !r.ok()) return false;
  GetTexts(r, j);
  // What an older version lacks keeps its default value.
  if (version >= 3) j.mount_id = r.U64();
  if (version >= 5) {
    j.messages.last_record = r.Blob();
    j.news.last_record = r.Blob();
  }
  if (version >= kFirstVersionWithIdentities) {
    for (DeviceAndInode* file : Identities(j.files)) {
      file->device = r.U64();
      file->inode = r.U64();
    }
  }
  if (version >= kFirstVersionWithMountNamespace) j.mount_namespace = r.U64();
  // Bytes left over mean that the plan doesn't have the layout its version promises, even though
  // its check was right.
  if (!r.ok() || !r.done()) return false;
  // The state area's size follows from the victims: one of another size is no state of this night.
  if (state_size != StateAreaSize(victims, static_cast<std::uint16_t>(version))) return false;
  decoded.plan = std::move(j);
  decoded.version = static_cast<std::uint16_t>(version);
  decoded.state_offset = state_offset;
  decoded.state_size = state_size;
  return CheckPlan(decoded.plan);
}

// Tells a journal from a later program apart from a damaged one, both of which DecodeJournal
// refuses. It looks at magic and version alone, since the rest of a newer layout is unknown.
bool JournalOfANewerVersion(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kVersionOffset + 2 && std::equal(kMagic.begin(), kMagic.end(), bytes.begin()) &&
         Le(bytes, kVersionOffset, 2) > kJournalVersion;
}

bool CheckPlan(const NightJournal& journal) {
  if (journal.take_percent > 100) return false;
  if (journal.robber < kFirstRobber || journal.robber > kLastRobber) return false;
  if (journal.victims.size() > kMostVictims) return false;
  // Starting at 0 refuses player number 0 as well. Numbers must rise strictly: 3, 7, 9 passes,
  // while 3, 7, 7 fails, so no player is in the plan twice.
  std::uint32_t previous = 0;
  for (std::size_t i = 0; i < journal.victims.size(); ++i) {
    const std::uint16_t number = journal.victims.Number(i);
    if (number <= previous || number > journal.player_count) return false;
    previous = number;
  }
  // old_tail is the incomplete record at the file's old end. With records of 100 bytes and an old
  // length of 250 it must hold exactly 50 bytes; at 200 it must be empty. last_record is either
  // absent or one whole record, which needs a file at least that long.
  const auto tail_fits = [](const FileBeforeAppends& file, std::size_t record_size) {
    return file.old_tail.size() < record_size && file.old_tail.size() == file.old_length % record_size &&
           (file.last_record.empty() || (file.last_record.size() == record_size && file.old_length >= record_size));
  };
  return tail_fits(journal.messages, kMessageRecordSize) && tail_fits(journal.news, kNewsRecordSize);
}

// An exact pattern is its prefix alone, cut to the capacity. Otherwise the text needs the prefix
// at its start and the suffix at its end, with anything in between.
bool TextFits(std::string_view text, const TextPattern& pattern, std::size_t capacity) {
  const auto cut = [capacity](std::string_view t) { return t.substr(0, std::min(t.size(), capacity)); };
  if (pattern.exact) return text == cut(pattern.prefix);
  // With a capacity of 10 and a prefix of 12, only the first 10 characters can have been stored,
  // so only those are compared.
  const std::string_view prefix = cut(pattern.prefix);
  if (!text.starts_with(prefix)) return false;
  // A text cut to the capacity may have lost its end.
  if (text.size() == capacity) return true;
  // The length test keeps prefix and suffix from sharing characters: with "aba" and "ab", the text
  // "abab" starts and ends rightly but has 4 characters where 5 are needed.
  return text.size() >= pattern.prefix.size() + pattern.suffix.size() && text.ends_with(pattern.suffix);
}

}  // namespace vaultrax
