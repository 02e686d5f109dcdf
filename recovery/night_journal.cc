#include "recovery/night_journal.h"

#include <algorithm>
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
constexpr std::size_t kPlanSizeOffset = 12;
constexpr std::size_t kPlanCheckOffset = 16;
constexpr std::size_t kBootIdOffset = 24;
constexpr std::size_t kStateOffsetOffset = 40;
constexpr std::size_t kStateSizeOffset = 44;
constexpr std::size_t kHeaderCheckOffset = 48;
constexpr std::size_t kHeaderSize = 64;
constexpr std::uint16_t kFlagLegacy = 1;
constexpr std::size_t kPage = 4096;

constexpr std::uint16_t kFirstVersionWithIdentities = 6;
constexpr std::uint16_t kFirstVersionWithMountNamespace = 7;

// In the order the plan keeps them.
std::array<const DeviceAndInode*, 6> Identities(const GameFileIdentities& files) {
  return {&files.directory, &files.players, &files.aliens, &files.config, &files.messages, &files.news};
}
std::array<DeviceAndInode*, 6> Identities(GameFileIdentities& files) {
  return {&files.directory, &files.players, &files.aliens, &files.config, &files.messages, &files.news};
}

// The first version: magic, version, body length, body check, body.
constexpr std::size_t kFirstHeaderSize = 22;
constexpr std::size_t kFirstVictimEntrySize = 10;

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
    out_.resize(out_.size() + static_cast<std::size_t>(width));
    WriteLittleEndian(out_, out_.size() - static_cast<std::size_t>(width), v, static_cast<std::size_t>(width));
  }
  std::vector<std::uint8_t> out_;
};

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

void PutTexts(Writer& w, const NightJournal& journal) {
  PutAppended(w, journal.messages);
  PutAppended(w, journal.news);
  for (std::size_t i = 0; i < journal.message_texts.size(); ++i) {
    PutPattern(w, journal.message_texts[i]);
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
  r.Bytes(j.old_credits);
  const std::uint32_t victims = r.U32();
  if (!r.ok() || victims > kMostVictims) return false;
  const auto entries = r.Span(std::size_t{victims} * kFirstVictimEntrySize);
  if (!r.ok()) return false;
  j.victims.Reserve(victims);
  for (std::size_t i = 0; i < victims; ++i) {
    const auto entry = entries.subspan(i * kFirstVictimEntrySize, kFirstVictimEntrySize);
    j.victims.Append(static_cast<std::uint16_t>(Le(entry, 0, 2)), 0, entry.subspan<2, kVictimOldBalanceSize>());
  }
  j.player_count = victims == 0 ? 0 : j.victims.Number(victims - 1);
  GetTexts(r, j);
  if (!r.ok()) return false;
  decoded.plan = std::move(j);
  decoded.state_offset = 0;
  decoded.state_size = 0;
  return CheckPlan(decoded.plan);
}

}  // namespace

std::uint32_t RecordIdentity(std::span<const std::uint8_t> counted_name) { return Fnv1a32(counted_name); }

void JournalVictims::Append(std::uint16_t number, std::uint32_t identity,
                            std::span<const std::uint8_t, kVictimOldBalanceSize> old_balance) {
  const std::size_t at = bytes_.size();
  bytes_.resize(at + kVictimEntrySize);
  const auto entry = std::span(bytes_).subspan(at, kVictimEntrySize);
  PutLe(entry, kVictimNumberOffset, number, 2);
  PutLe(entry, kVictimIdentityOffset, identity, 4);
  std::copy(old_balance.begin(), old_balance.end(), entry.begin() + kVictimOldBalanceOffset);
}

bool JournalVictims::Assign(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % kVictimEntrySize != 0) return false;
  bytes_.assign(bytes.begin(), bytes.end());
  return true;
}

std::uint16_t JournalVictims::Number(std::size_t i) const {
  return static_cast<std::uint16_t>(Le(bytes_, i * kVictimEntrySize + kVictimNumberOffset, 2));
}

std::uint32_t JournalVictims::Identity(std::size_t i) const {
  return static_cast<std::uint32_t>(Le(bytes_, i * kVictimEntrySize + kVictimIdentityOffset, 4));
}

BalanceBytes JournalVictims::CountedBalance(std::size_t i) const {
  BalanceBytes balance{};
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(i * kVictimEntrySize + kVictimOldBalanceOffset),
              balance.size(), balance.begin());
  return balance;
}

EncodedJournal EncodeJournal(const NightJournal& journal) {
  Writer head;
  head.Bytes(std::vector<std::uint8_t>(kHeaderSize, 0));
  head.Text(journal.night_date);
  head.U8(journal.take_percent);
  head.U16(journal.player_count);
  head.U16(journal.robber);
  head.U32(journal.robber_identity);
  head.Bytes(journal.old_credits);
  head.U32(static_cast<std::uint32_t>(journal.victims.size()));
  Writer tail;
  PutTexts(tail, journal);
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
  const std::uint64_t plan_check =
      Fnv1a64(encoded.tail, Fnv1a64(encoded.victims, Fnv1a64(std::span(encoded.head).subspan(kHeaderSize))));
  encoded.state_offset = (kHeaderSize + plan_size + kPage - 1) / kPage * kPage;
  const std::uint64_t state_size = StateAreaSize(journal.victims.size());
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
  PutLe(header, kHeaderCheckOffset, Fnv1a64(header.first(kHeaderCheckOffset)), 8);
  return encoded;
}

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
  if (Fnv1a64(bytes.first(kHeaderCheckOffset)) != Le(bytes, kHeaderCheckOffset, 8)) return false;
  const std::uint64_t flags = Le(bytes, kFlagsOffset, 2);
  const std::uint64_t plan_size = Le(bytes, kPlanSizeOffset, 4);
  const std::uint64_t state_offset = Le(bytes, kStateOffsetOffset, 4);
  const std::uint64_t state_size = Le(bytes, kStateSizeOffset, 4);
  if ((flags & ~std::uint64_t{kFlagLegacy}) != 0 || kHeaderSize + plan_size > state_offset ||
      state_offset % kPage != 0 || state_offset + state_size != bytes.size()) {
    return false;
  }
  const auto plan = bytes.subspan(kHeaderSize, plan_size);
  if (Fnv1a64(plan) != Le(bytes, kPlanCheckOffset, 8)) return false;
  const auto padding = bytes.subspan(kHeaderSize + plan_size, state_offset - kHeaderSize - plan_size);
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
  r.Bytes(j.old_credits);
  const std::uint32_t victims = r.U32();
  if (!r.ok() || victims > kMostVictims) return false;
  if (!j.victims.Assign(r.Span(std::size_t{victims} * kVictimEntrySize)) || !r.ok()) return false;
  GetTexts(r, j);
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
  if (!r.ok() || !r.done()) return false;
  // The state area's size follows from the victims: one of another size is no state of this night.
  if (state_size != StateAreaSize(victims, static_cast<std::uint16_t>(version))) return false;
  decoded.plan = std::move(j);
  decoded.version = static_cast<std::uint16_t>(version);
  decoded.state_offset = state_offset;
  decoded.state_size = state_size;
  return CheckPlan(decoded.plan);
}

bool JournalOfANewerVersion(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kVersionOffset + 2 && std::equal(kMagic.begin(), kMagic.end(), bytes.begin()) &&
         Le(bytes, kVersionOffset, 2) > kJournalVersion;
}

bool CheckPlan(const NightJournal& journal) {
  if (journal.take_percent > 100) return false;
  if (journal.robber < kFirstRobber || journal.robber > kLastRobber) return false;
  if (journal.victims.size() > kMostVictims) return false;
  std::uint32_t previous = 0;
  for (std::size_t i = 0; i < journal.victims.size(); ++i) {
    const std::uint16_t number = journal.victims.Number(i);
    if (number <= previous || number > journal.player_count) return false;
    previous = number;
  }
  const auto tail_fits = [](const FileBeforeAppends& file, std::size_t record_size) {
    return file.old_tail.size() < record_size && file.old_tail.size() == file.old_length % record_size &&
           (file.last_record.empty() || (file.last_record.size() == record_size && file.old_length >= record_size));
  };
  return tail_fits(journal.messages, kMessageRecordSize) && tail_fits(journal.news, kNewsRecordSize);
}

bool TextFits(std::string_view text, const TextPattern& pattern, std::size_t capacity) {
  const auto cut = [capacity](std::string_view t) { return t.substr(0, std::min(t.size(), capacity)); };
  if (pattern.exact) return text == cut(pattern.prefix);
  const std::string_view prefix = cut(pattern.prefix);
  if (!text.starts_with(prefix)) return false;
  // A text cut to the capacity may have lost its end.
  if (text.size() == capacity) return true;
  return text.size() >= pattern.prefix.size() + pattern.suffix.size() && text.ends_with(pattern.suffix);
}

// ---- the state area ---------------------------------------------------------

namespace {

constexpr std::uint16_t kSecondVersion = 2;

// Page 0: the night's progress, its commit record, the undo's marks.
constexpr std::size_t kReachedAt = 0;
constexpr std::size_t kRobberAt = 8;
constexpr std::size_t kRobberCreditsAt = 16;
constexpr std::size_t kChangeCountAt = 24;
constexpr std::size_t kMessagesInFlightAt = 28;  // from the fourth version
constexpr std::size_t kBalanceInFlightAt = 32;   // from the fifth version
constexpr std::uint16_t kFirstVersionWithBalanceInFlight = 5;
constexpr std::uint16_t kFirstVersionWithWordHash = 5;  // of the messages' positions
constexpr std::size_t kDurableSlotsAt = 64;
constexpr std::size_t kCommitAt = 512;  // flag, total stolen, four news lines, check
// A news line as its record keeps its text: the length byte, then the text.
constexpr std::size_t kNewsLineSize = 1 + kNewsText.capacity;
constexpr std::size_t kCommitSize = 1 + 6 + 4 * kNewsLineSize;
constexpr std::size_t kCommitCheckAt = kCommitAt + kCommitSize;
constexpr std::size_t kRobberUndoAt = 2056;
constexpr std::size_t kRobberIntentAt = 2064;  // action, before, after
constexpr std::size_t kMessagesUndoneAt = 2096;
constexpr std::size_t kNewsUndoneAt = 2097;
constexpr std::size_t kDoneAt = 2098;
constexpr std::size_t kMessagesLeftAt = 2100;
constexpr std::size_t kNewsLeftAt = 2104;
constexpr std::size_t kMessagesKeepAddressAt = 2108;
constexpr std::size_t kBalancesUndoneSlotsAt = 2112;
constexpr std::size_t kJudgedStepSlotsAt = 2144;
constexpr std::size_t kUndoBootAt = 2176;
constexpr std::size_t kStepAppliedAt = 2192;
constexpr std::size_t kStepInFlightAt = 2196;
constexpr std::size_t kPlayersVerdictAt = 2200;
constexpr std::size_t kMountChangedAt = 2201;
constexpr std::size_t kRewrittenAt = 2202;  // a bit per appended file, from the fifth version
constexpr std::size_t kIdentitiesAt = 2203;  // what the undo found of them, from the sixth version
constexpr std::uint8_t kPlayersFileReplaced = 1;
constexpr std::uint8_t kAnotherGameDirectory = 2;
static_assert(kStepInFlightAt + 4 <= 2560);
constexpr std::uint8_t kAppendedUndone = 1;
constexpr std::uint8_t kAppendedTailPending = 2;
static_assert(kCommitCheckAt + 8 <= 2048);
// The second version kept its marks in single fields, without checks.
constexpr std::size_t kSecondDurableAt = 4;
constexpr std::size_t kSecondBalancesUndoneAt = 2048;
constexpr std::size_t kSecondJudgedStepAt = 2052;

// A mark updated in place: two slots of a sequence number, the value and a
// check, both in one sector; a write goes to the slot not holding the
// newest, so a torn one leaves the value before it readable.
constexpr std::size_t kSlotSize = 12;
static_assert(kDurableSlotsAt / kSectorSize == (kDurableSlotsAt + 2 * kSlotSize - 1) / kSectorSize);
static_assert(kBalancesUndoneSlotsAt / kSectorSize == (kBalancesUndoneSlotsAt + 2 * kSlotSize - 1) / kSectorSize);
static_assert(kJudgedStepSlotsAt / kSectorSize == (kJudgedStepSlotsAt + 2 * kSlotSize - 1) / kSectorSize);
static_assert(kJudgedStepSlotsAt + 2 * kSlotSize <= kPage);

// Then, from the next page: the intents of one step, the changes, the names.
constexpr std::size_t kIntentsAt = kPage;
constexpr std::size_t kSecondIntentSize = 1 + 2 * kVictimOldBalanceSize;
constexpr std::size_t kSecondChangeSize = 4 + 1 + kVictimOldBalanceSize;
// From the third version each entry carries a check of its own.
constexpr std::size_t kEntryCheckSize = 4;

// The check of an entry or a slot: of its bytes and of where it belongs, so
// that bytes left in another place or by another step do not pass.
std::uint32_t EntryCheck(std::span<const std::uint8_t> bytes, std::uint64_t place) {
  std::array<std::uint8_t, 8> where{};
  WriteLittleEndian(where, 0, place, where.size());
  return Fnv1a32(bytes, Fnv1a32(where));
}

struct Slot {
  bool valid = false;
  std::uint32_t sequence = 0;
  std::uint32_t value = 0;
};

Slot ReadSlot(std::span<const std::uint8_t> area, std::size_t at) {
  Slot slot;
  slot.sequence = static_cast<std::uint32_t>(Le(area, at, 4));
  slot.value = static_cast<std::uint32_t>(Le(area, at + 4, 4));
  slot.valid = slot.sequence != 0 && EntryCheck(area.subspan(at, 8), at) == Le(area, at + 8, 4);
  return slot;
}

// The newest valid slot's value; 0 when neither holds one.
std::uint32_t ReadMark(std::span<const std::uint8_t> area, std::size_t at) {
  const Slot a = ReadSlot(area, at);
  const Slot b = ReadSlot(area, at + kSlotSize);
  if (a.valid && (!b.valid || a.sequence > b.sequence)) return a.value;
  return b.valid ? b.value : 0;
}

void WriteMark(std::span<std::uint8_t> area, std::size_t at, std::uint32_t value) {
  const Slot a = ReadSlot(area, at);
  const Slot b = ReadSlot(area, at + kSlotSize);
  const bool a_newest = a.valid && (!b.valid || a.sequence > b.sequence);
  const std::uint32_t newest = a_newest ? a.sequence : (b.valid ? b.sequence : 0);
  const std::size_t slot = a_newest ? at + kSlotSize : at;
  PutLe(area, slot, newest + 1, 4);
  PutLe(area, slot + 4, value, 4);
  PutLe(area, slot + 8, EntryCheck(area.subspan(slot, 8), slot), 4);
}

std::size_t IntentSize(std::uint16_t version) {
  return kSecondIntentSize + (version > kSecondVersion ? kEntryCheckSize : 0);
}
std::size_t ChangeSize(std::uint16_t version) {
  return kSecondChangeSize + (version > kSecondVersion ? kEntryCheckSize : 0);
}
std::size_t ChangesAt(std::size_t victims, std::uint16_t version) {
  return kIntentsAt + std::min(victims, kVictimsPerMark) * IntentSize(version);
}
std::size_t LeftAndReportedBitsAt(std::size_t victims, std::uint16_t version) {
  return ChangesAt(victims, version) + victims * ChangeSize(version);
}
// From the fourth version, after the names: per victim the record number
// of its first message, the hash of both, and the entry's check.
constexpr std::uint16_t kFirstVersionWithPositions = 4;
constexpr std::size_t kPositionSize = 12;
std::size_t PositionsAt(std::size_t victims, std::uint16_t version) {
  return LeftAndReportedBitsAt(victims, version) + (victims + 7) / 8;
}

void PutIntent(std::span<std::uint8_t> at, const UndoIntent& intent) {
  at[0] = static_cast<std::uint8_t>(intent.action);
  std::copy(intent.before.begin(), intent.before.end(), at.begin() + 1);
  std::copy(intent.after.begin(), intent.after.end(), at.begin() + 1 + kVictimOldBalanceSize);
}

UndoIntent GetIntent(std::span<const std::uint8_t> at) {
  UndoIntent intent;
  intent.action = static_cast<UndoAction>(at[0]);
  std::copy_n(at.begin() + 1, kVictimOldBalanceSize, intent.before.begin());
  std::copy_n(at.begin() + 1 + kVictimOldBalanceSize, kVictimOldBalanceSize, intent.after.begin());
  return intent;
}

}  // namespace

std::uint64_t StateAreaSize(std::size_t victims, std::uint16_t version) {
  const std::uint64_t used =
      PositionsAt(victims, version) + (version >= kFirstVersionWithPositions ? victims * kPositionSize : 0);
  return (used + kPage - 1) / kPage * kPage;
}

NightState::NightState(std::span<std::uint8_t> area, std::size_t victim_count, std::uint16_t version)
    : area_(area), victims_(victim_count), version_(version) {}

bool NightState::Checked() const { return version_ > kSecondVersion; }

bool NightState::Valid() const {
  if (area_.size() != StateAreaSize(victims_, version_)) return false;
  if (Reached() > victims_ || Durable() > victims_ || ChangeCount() > victims_) return false;
  if (area_[kRobberAt] > 2 || area_[kRobberUndoAt] > 2) return false;
  const std::uint32_t judged = Checked() ? ReadMark(area_, kJudgedStepSlotsAt)
                                         : static_cast<std::uint32_t>(Le(area_, kSecondJudgedStepAt, 4));
  if (BalancesUndone() > victims_ || judged > victims_ || StepApplied() > victims_ || StepInFlight() > victims_ ||
      MessagesInFlight() > victims_ || BalanceInFlight().value_or(0) > victims_) {
    return false;
  }
  if (area_[kMessagesUndoneAt] > kAppendedTailPending || area_[kNewsUndoneAt] > kAppendedTailPending) return false;
  if (area_[kDoneAt] > static_cast<std::uint8_t>(RecoveryDone::kFinished) || area_[kMessagesKeepAddressAt] > 1 ||
      area_[kPlayersVerdictAt] > static_cast<std::uint8_t>(PlayersFileVerdict::kTooFewPlayers) ||
      area_[kMountChangedAt] > (version_ >= kFirstVersionWithMountNamespace ? 4 : KeepsPositions() ? 2 : 1) ||
      area_[kRewrittenAt] > 3 ||
      (version_ >= kFirstVersionWithIdentities && area_[kIdentitiesAt] > 3)) {
    return false;
  }
  if (AppendedLeft(AppendedFile::kMessages) > 2 * victims_ || AppendedLeft(AppendedFile::kNews) > 4) return false;
  for (std::size_t i = 0; i < ChangeCount(); ++i) {
    const std::optional<VictimChange> change = Change(i);
    if (!change) continue;
    if (change->index >= victims_ || change->flags == 0 || change->flags > 3) return false;
  }
  for (std::size_t i = 0; i < std::min(victims_, kVictimsPerMark); ++i) {
    const std::optional<UndoIntent> intent = Intent(i);
    if (intent && intent->action > UndoAction::kLeaveAndReport) return false;
  }
  return area_[kRobberIntentAt] <= 2;
}

std::uint32_t NightState::Reached() const { return static_cast<std::uint32_t>(Le(area_, kReachedAt, 4)); }
void NightState::SetReached(std::uint32_t count) { PutLe(area_, kReachedAt, count, 4); }
std::uint32_t NightState::Durable() const {
  return Checked() ? ReadMark(area_, kDurableSlotsAt) : static_cast<std::uint32_t>(Le(area_, kSecondDurableAt, 4));
}
void NightState::SetDurable(std::uint32_t count) {
  if (Checked()) {
    WriteMark(area_, kDurableSlotsAt, count);
  } else {
    PutLe(area_, kSecondDurableAt, count, 4);
  }
}
RobberProgress NightState::Robber() const { return static_cast<RobberProgress>(area_[kRobberAt]); }
void NightState::SetRobber(RobberProgress progress) { area_[kRobberAt] = static_cast<std::uint8_t>(progress); }

std::array<std::uint8_t, 6> NightState::RobberCredits() const {
  std::array<std::uint8_t, 6> credits{};
  std::copy_n(area_.begin() + kRobberCreditsAt, credits.size(), credits.begin());
  return credits;
}

void NightState::SetRobberCredits(std::span<const std::uint8_t, 6> credits) {
  std::copy(credits.begin(), credits.end(), area_.begin() + kRobberCreditsAt);
}

std::size_t NightState::ChangeCount() const { return static_cast<std::size_t>(Le(area_, kChangeCountAt, 4)); }

std::optional<VictimChange> NightState::Change(std::size_t i) const {
  const std::size_t place = ChangesAt(victims_, version_) + i * ChangeSize(version_);
  const auto at = area_.subspan(place, ChangeSize(version_));
  if (Checked() && EntryCheck(at.first(kSecondChangeSize), place) != Le(at, kSecondChangeSize, 4)) {
    return std::nullopt;
  }
  VictimChange change;
  change.index = static_cast<std::uint32_t>(Le(at, 0, 4));
  change.flags = at[4];
  std::copy_n(at.begin() + 5, kVictimOldBalanceSize, change.old_balance.begin());
  return change;
}

// The entry first, then the count that makes it seen.
void NightState::AddChange(const VictimChange& change) {
  const std::size_t i = ChangeCount();
  const std::size_t place = ChangesAt(victims_, version_) + i * ChangeSize(version_);
  const auto at = area_.subspan(place, ChangeSize(version_));
  PutLe(at, 0, change.index, 4);
  at[4] = change.flags;
  std::copy(change.old_balance.begin(), change.old_balance.end(), at.begin() + 5);
  if (Checked()) PutLe(at, kSecondChangeSize, EntryCheck(at.first(kSecondChangeSize), place), 4);
  PutLe(area_, kChangeCountAt, i + 1, 4);
}

std::uint32_t NightState::MessagesInFlight() const {
  return KeepsPositions() ? static_cast<std::uint32_t>(Le(area_, kMessagesInFlightAt, 4)) : 0;
}
void NightState::SetMessagesInFlight(std::uint32_t victim_plus_one) {
  if (KeepsPositions()) PutLe(area_, kMessagesInFlightAt, victim_plus_one, 4);
}

std::optional<std::uint32_t> NightState::BalanceInFlight() const {
  if (version_ < kFirstVersionWithBalanceInFlight) return std::nullopt;
  return static_cast<std::uint32_t>(Le(area_, kBalanceInFlightAt, 4));
}
void NightState::SetBalanceInFlight(std::uint32_t victim_plus_one) {
  if (version_ >= kFirstVersionWithBalanceInFlight) PutLe(area_, kBalanceInFlightAt, victim_plus_one, 4);
}

bool NightState::KeepsPositions() const { return version_ >= kFirstVersionWithPositions; }

std::optional<MessagesPosition> NightState::Position(std::size_t victim) const {
  if (version_ < kFirstVersionWithPositions || victim >= victims_) return std::nullopt;
  const std::size_t place = PositionsAt(victims_, version_) + victim * kPositionSize;
  const auto at = area_.subspan(place, kPositionSize);
  const std::uint64_t record = Le(at, 0, 4);
  if (record == 0 || EntryCheck(at.first(8), place) != Le(at, 8, 4)) return std::nullopt;
  // Stored one past the record, so that a zero entry is none.
  return MessagesPosition{(record - 1) * kMessageRecordSize, static_cast<std::uint32_t>(Le(at, 4, 4))};
}

void NightState::SetPosition(std::size_t victim, const MessagesPosition& position) {
  if (version_ < kFirstVersionWithPositions || victim >= victims_) return;
  const std::uint64_t record = position.offset / kMessageRecordSize + 1;
  if (position.offset % kMessageRecordSize != 0 || record > 0xFFFFFFFFu) return;
  const std::size_t place = PositionsAt(victims_, version_) + victim * kPositionSize;
  const auto at = area_.subspan(place, kPositionSize);
  PutLe(at, 0, record, 4);
  PutLe(at, 4, position.hash, 4);
  PutLe(at, 8, EntryCheck(at.first(8), place), 4);
}

namespace {

// Little-endian whatever the machine; compilers make it one load.
std::uint64_t Le64(const std::uint8_t* b) {
  return std::uint64_t{b[0]} | std::uint64_t{b[1]} << 8 | std::uint64_t{b[2]} << 16 | std::uint64_t{b[3]} << 24 |
         std::uint64_t{b[4]} << 32 | std::uint64_t{b[5]} << 40 | std::uint64_t{b[6]} << 48 |
         std::uint64_t{b[7]} << 56;
}

std::uint64_t MixWord(std::uint64_t hash, std::uint64_t value) {
  hash = (hash ^ value) * 0xFF51AFD7ED558CCDu;
  return hash ^ (hash >> 32);
}

std::uint64_t MixWords(std::uint64_t hash, const std::uint8_t* bytes, std::size_t words) {
  for (std::size_t word = 0; word < words; ++word) hash = MixWord(hash, Le64(bytes + word * 8));
  return hash;
}

constexpr std::size_t kHashWords = (2 * kMessageRecordSize + 7) / 8;

// Two whole records, as the night writes them: the same words as the copy
// below makes, read in place, each address masked in the word that holds it.
std::uint32_t HashOfWholeRecords(const std::uint8_t* first, const std::uint8_t* second) {
  constexpr std::size_t kWordsOfFirst = kMessageRecordSize / 8;
  constexpr std::size_t kLeftOfFirst = kMessageRecordSize % 8;
  constexpr std::size_t kSecondAt = 8 - kLeftOfFirst;  // the second record's first whole word
  constexpr std::size_t kWordsOfSecond = (kMessageRecordSize - kSecondAt) / 8;
  constexpr std::size_t kLeftOfSecond = (kMessageRecordSize - kSecondAt) % 8;
  static_assert(kWordsOfFirst + 1 + kWordsOfSecond + 1 == kHashWords && kLeftOfFirst != 0 && kLeftOfSecond != 0);
  constexpr std::size_t kFirstAddress = kToPlayerOffset;
  constexpr std::size_t kSecondAddress = kMessageRecordSize + kToPlayerOffset;
  static_assert(kFirstAddress % 8 < 7 && kSecondAddress % 8 < 7 && kFirstAddress / 8 < kWordsOfFirst &&
                kSecondAddress / 8 > kWordsOfFirst && kSecondAddress / 8 <= kWordsOfFirst + kWordsOfSecond);
  constexpr std::uint64_t kFirstMask = ~(std::uint64_t{0xFFFF} << (kFirstAddress % 8 * 8));
  constexpr std::uint64_t kSecondMask = ~(std::uint64_t{0xFFFF} << (kSecondAddress % 8 * 8));
  std::uint64_t hash = 0x9E3779B97F4A7C15u ^ (2 * kMessageRecordSize);
  hash = MixWords(hash, first, kFirstAddress / 8);
  hash = MixWord(hash, Le64(first + kFirstAddress / 8 * 8) & kFirstMask);
  hash = MixWords(hash, first + (kFirstAddress / 8 + 1) * 8, kWordsOfFirst - kFirstAddress / 8 - 1);
  std::uint64_t joint = 0;
  for (std::size_t i = 0; i < kLeftOfFirst; ++i) joint |= std::uint64_t{first[kWordsOfFirst * 8 + i]} << (8 * i);
  for (std::size_t i = 0; i < kSecondAt; ++i) joint |= std::uint64_t{second[i]} << (8 * (kLeftOfFirst + i));
  hash = MixWord(hash, joint);
  constexpr std::size_t kAddressWord = kSecondAddress / 8 - kWordsOfFirst - 1;  // among the second's words
  hash = MixWords(hash, second + kSecondAt, kAddressWord);
  hash = MixWord(hash, Le64(second + kSecondAt + kAddressWord * 8) & kSecondMask);
  hash = MixWords(hash, second + kSecondAt + (kAddressWord + 1) * 8, kWordsOfSecond - kAddressWord - 1);
  std::uint64_t last = 0;
  for (std::size_t i = 0; i < kLeftOfSecond; ++i) {
    last |= std::uint64_t{second[kSecondAt + kWordsOfSecond * 8 + i]} << (8 * i);
  }
  hash = MixWord(hash, last);
  return static_cast<std::uint32_t>(hash ^ (hash >> 29));
}

}  // namespace

std::uint32_t MessagesHash(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) {
  if (first.size() == kMessageRecordSize && second.size() == kMessageRecordSize) {
    return HashOfWholeRecords(first.data(), second.data());
  }
  // Eight bytes a step: the byte-wise hash cost the night a fifth of its
  // time. The records are copied once, their addresses taken as 0.
  std::array<std::uint8_t, kHashWords * 8> bytes{};
  const std::size_t first_size = std::min(first.size(), kMessageRecordSize);
  const std::size_t size = first_size + std::min(second.size(), bytes.size() - first_size);
  std::copy_n(first.begin(), first_size, bytes.begin());
  std::copy_n(second.begin(), size - first_size, bytes.begin() + first_size);
  for (const std::size_t record : {std::size_t{0}, kMessageRecordSize}) {
    if (record + kToPlayerOffset + 1 < size) bytes[record + kToPlayerOffset] = bytes[record + kToPlayerOffset + 1] = 0;
  }
  std::uint64_t hash = 0x9E3779B97F4A7C15u ^ size;
  for (std::size_t word = 0; word < kHashWords; ++word) hash = MixWord(hash, Le64(bytes.data() + word * 8));
  return static_cast<std::uint32_t>(hash ^ (hash >> 29));
}

std::uint32_t MessagesHash(std::span<const std::uint8_t> two_records, std::uint16_t version) {
  if (version < kFirstVersionWithWordHash) {
    std::uint32_t hash = kFnv32Start;
    for (std::size_t i = 0; i < two_records.size(); ++i) {
      const std::size_t in_record = i % kMessageRecordSize;
      hash = Fnv1a32Step(hash, in_record == kToPlayerOffset || in_record == kToPlayerOffset + 1 ? 0 : two_records[i]);
    }
    return hash;
  }
  const std::size_t split = std::min(two_records.size(), kMessageRecordSize);
  return MessagesHash(two_records.first(split), two_records.subspan(split));
}

bool NightState::Committed() const {
  const auto record = area_.subspan(kCommitAt, kCommitSize);
  return record[0] == 1 && Fnv1a64(record) == Le(area_, kCommitCheckAt, 8);
}

CommitRecord NightState::Commit() const {
  CommitRecord commit;
  std::copy_n(area_.begin() + kCommitAt + 1, commit.total_stolen.size(), commit.total_stolen.begin());
  for (std::size_t i = 0; i < commit.news.size(); ++i) {
    const auto line = area_.subspan(kCommitAt + 7 + i * kNewsLineSize, kNewsLineSize);
    const std::size_t length = std::min<std::size_t>(line[0], kNewsLineSize - 1);
    commit.news[i].assign(reinterpret_cast<const char*>(line.data() + 1), length);
  }
  return commit;
}

void NightState::SetCommit(const CommitRecord& commit) {
  const auto record = area_.subspan(kCommitAt, kCommitSize);
  std::fill(record.begin(), record.end(), std::uint8_t{0});
  record[0] = 1;
  std::copy(commit.total_stolen.begin(), commit.total_stolen.end(), record.begin() + 1);
  for (std::size_t i = 0; i < commit.news.size(); ++i) {
    const auto line = record.subspan(7 + i * kNewsLineSize, kNewsLineSize);
    const std::size_t length = std::min(commit.news[i].size(), kNewsLineSize - 1);
    line[0] = static_cast<std::uint8_t>(length);
    std::copy_n(commit.news[i].begin(), length, line.begin() + 1);
  }
  PutLe(area_, kCommitCheckAt, Fnv1a64(record), 8);
}

std::uint32_t NightState::BalancesUndone() const {
  return Checked() ? ReadMark(area_, kBalancesUndoneSlotsAt)
                   : static_cast<std::uint32_t>(Le(area_, kSecondBalancesUndoneAt, 4));
}
void NightState::SetBalancesUndone(std::uint32_t count) {
  if (Checked()) {
    WriteMark(area_, kBalancesUndoneSlotsAt, count);
  } else {
    PutLe(area_, kSecondBalancesUndoneAt, count, 4);
  }
}

// Stored as one past the first victim, so that the zero of a new area is none.
std::optional<std::uint32_t> NightState::JudgedStep() const {
  const std::uint32_t stored = Checked() ? ReadMark(area_, kJudgedStepSlotsAt)
                                         : static_cast<std::uint32_t>(Le(area_, kSecondJudgedStepAt, 4));
  if (stored == 0) return std::nullopt;
  return stored - 1;
}
void NightState::SetJudgedStep(std::uint32_t first) {
  if (Checked()) {
    WriteMark(area_, kJudgedStepSlotsAt, first + 1);
  } else {
    PutLe(area_, kSecondJudgedStepAt, std::uint64_t{first} + 1, 4);
  }
}

// An intent's check covers the step it belongs to: one left by the step
// before does not pass for this one's.
std::optional<UndoIntent> NightState::Intent(std::size_t i) const {
  const std::size_t place = kIntentsAt + i * IntentSize(version_);
  const auto at = area_.subspan(place, IntentSize(version_));
  if (Checked()) {
    const std::optional<std::uint32_t> step = JudgedStep();
    if (EntryCheck(at.first(kSecondIntentSize), place + (std::uint64_t{step.value_or(0)} << 32)) !=
        Le(at, kSecondIntentSize, 4)) {
      return std::nullopt;
    }
  }
  return GetIntent(at);
}
void NightState::SetIntent(std::size_t i, std::uint32_t step, const UndoIntent& intent) {
  const std::size_t place = kIntentsAt + i * IntentSize(version_);
  const auto at = area_.subspan(place, IntentSize(version_));
  PutIntent(at, intent);
  if (Checked()) PutLe(at, kSecondIntentSize, EntryCheck(at.first(kSecondIntentSize), place + (std::uint64_t{step} << 32)), 4);
}

platform::BootId NightState::UndoBoot() const {
  platform::BootId boot{};
  std::copy_n(area_.begin() + kUndoBootAt, boot.size(), boot.begin());
  return boot;
}
void NightState::SetUndoBoot(const platform::BootId& boot) { std::copy(boot.begin(), boot.end(), area_.begin() + kUndoBootAt); }
std::uint32_t NightState::StepApplied() const { return static_cast<std::uint32_t>(Le(area_, kStepAppliedAt, 4)); }
void NightState::SetStepApplied(std::uint32_t end) { PutLe(area_, kStepAppliedAt, end, 4); }
std::uint32_t NightState::StepInFlight() const { return static_cast<std::uint32_t>(Le(area_, kStepInFlightAt, 4)); }
void NightState::SetStepInFlight(std::uint32_t victim_plus_one) { PutLe(area_, kStepInFlightAt, victim_plus_one, 4); }

PlayersFileVerdict NightState::PlayersFile() const { return static_cast<PlayersFileVerdict>(area_[kPlayersVerdictAt]); }
void NightState::SetPlayersFile(PlayersFileVerdict verdict) { area_[kPlayersVerdictAt] = static_cast<std::uint8_t>(verdict); }

bool NightState::PlayersFileReplaced() const {
  return version_ >= kFirstVersionWithIdentities && (area_[kIdentitiesAt] & kPlayersFileReplaced) != 0;
}
void NightState::SetPlayersFileReplaced() {
  if (version_ < kFirstVersionWithIdentities) return;
  area_[kIdentitiesAt] = static_cast<std::uint8_t>(area_[kIdentitiesAt] | kPlayersFileReplaced);
}
bool NightState::AnotherGameDirectory() const {
  return version_ >= kFirstVersionWithIdentities && (area_[kIdentitiesAt] & kAnotherGameDirectory) != 0;
}
void NightState::SetAnotherGameDirectory() {
  if (version_ < kFirstVersionWithIdentities) return;
  area_[kIdentitiesAt] = static_cast<std::uint8_t>(area_[kIdentitiesAt] | kAnotherGameDirectory);
}

bool NightState::MountChanged() const { return area_[kMountChangedAt] == 1; }
void NightState::SetMountChanged() { area_[kMountChangedAt] = 1; }
bool NightState::FilesDisagreed() const { return area_[kMountChangedAt] == 2; }
bool NightState::NoUniqueMountId() const { return area_[kMountChangedAt] == 3; }
void NightState::SetNoUniqueMountId() {
  if (version_ >= kFirstVersionWithMountNamespace) area_[kMountChangedAt] = 3;
}
bool NightState::AnotherMountNamespace() const { return area_[kMountChangedAt] == 4; }
void NightState::SetAnotherMountNamespace() {
  if (version_ >= kFirstVersionWithMountNamespace) area_[kMountChangedAt] = 4;
}
void NightState::SetFilesDisagreed() {
  if (KeepsPositions()) area_[kMountChangedAt] = 2;
}

RobberUndo NightState::RobberUndoState() const { return static_cast<RobberUndo>(area_[kRobberUndoAt]); }
void NightState::SetRobberUndoState(RobberUndo state) { area_[kRobberUndoAt] = static_cast<std::uint8_t>(state); }
UndoIntent NightState::RobberIntent() const { return GetIntent(area_.subspan(kRobberIntentAt, kSecondIntentSize)); }
void NightState::SetRobberIntent(const UndoIntent& intent) {
  PutIntent(area_.subspan(kRobberIntentAt, kSecondIntentSize), intent);
}
bool NightState::MessagesUndone() const { return area_[kMessagesUndoneAt] == kAppendedUndone; }
bool NightState::NewsUndone() const { return area_[kNewsUndoneAt] == kAppendedUndone; }
std::uint32_t NightState::AppendedLeft(AppendedFile file) const {
  return static_cast<std::uint32_t>(Le(area_, file == AppendedFile::kMessages ? kMessagesLeftAt : kNewsLeftAt, 4));
}
void NightState::SetAppendedLeft(AppendedFile file, std::uint32_t count) {
  PutLe(area_, file == AppendedFile::kMessages ? kMessagesLeftAt : kNewsLeftAt, count, 4);
}
RecoveryDone NightState::Done() const { return static_cast<RecoveryDone>(area_[kDoneAt]); }
void NightState::SetDone(RecoveryDone done) { area_[kDoneAt] = static_cast<std::uint8_t>(done); }

bool NightState::TailPending(AppendedFile file) const {
  return area_[file == AppendedFile::kMessages ? kMessagesUndoneAt : kNewsUndoneAt] == kAppendedTailPending;
}
void NightState::SetTailPending(AppendedFile file) {
  area_[file == AppendedFile::kMessages ? kMessagesUndoneAt : kNewsUndoneAt] = kAppendedTailPending;
}
void NightState::SetAppendedUndone(AppendedFile file) {
  area_[file == AppendedFile::kMessages ? kMessagesUndoneAt : kNewsUndoneAt] = kAppendedUndone;
}

namespace {
std::uint8_t FileBit(AppendedFile file) { return file == AppendedFile::kMessages ? 1 : 2; }
}  // namespace
bool NightState::Rewritten(AppendedFile file) const { return (area_[kRewrittenAt] & FileBit(file)) != 0; }
void NightState::SetRewritten(AppendedFile file) {
  area_[kRewrittenAt] = static_cast<std::uint8_t>(area_[kRewrittenAt] | FileBit(file));
}

bool NightState::MessagesKeepTheirAddress() const { return area_[kMessagesKeepAddressAt] == 1; }
void NightState::SetMessagesKeepTheirAddress() { area_[kMessagesKeepAddressAt] = 1; }

bool NightState::LeftAndReported(std::size_t victim) const {
  return (area_[LeftAndReportedBitsAt(victims_, version_) + victim / 8] >> (victim % 8) & 1) != 0;
}
void NightState::SetLeftAndReported(std::size_t victim) {
  area_[LeftAndReportedBitsAt(victims_, version_) + victim / 8] |= static_cast<std::uint8_t>(1u << (victim % 8));
}

}  // namespace vaultrax
