// The night's state area: its marks in slots of two under a check, its
// arrays an entry check each, its commit record, the undo's marks.
#include "recovery/night_journal.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "gamedata/little_endian.h"
#include "gamedata/records.h"
#include "recovery/fnv1a.h"

namespace vaultrax {

namespace {

// Areas up to this version have neither slots nor entry checks; Checked() is the test for it, and
// the sizes of intents and changes depend on it.
constexpr std::uint16_t kSecondVersion = 2;

// Page 0: the night's progress, its commit record, the undo's marks.
constexpr std::size_t kReachedAt = 0;
// One byte, of which Valid() accepts 0 to 2.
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
// The flag and the six bytes of the total come to 7, which is where Commit() and SetCommit() look
// for the first news line.
constexpr std::size_t kCommitSize = 1 + kReal48Size + 4 * kNewsLineSize;
constexpr std::size_t kCommitCheckAt = kCommitAt + kCommitSize;
constexpr std::size_t kRobberUndoAt = 2056;
// There are 32 bytes up to the next field. An intent that outgrew them would overwrite
// kMessagesUndoneAt.
constexpr std::size_t kRobberIntentAt = 2064;  // action, before, after
constexpr std::size_t kMessagesUndoneAt = 2096;
// This byte and the one before it each hold 0, kAppendedUndone or kAppendedTailPending, so the two
// states exclude each other.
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
// Bits of the byte at kIdentitiesAt, which can both be set; hence the limit of 3 in Valid().
constexpr std::uint8_t kPlayersFileReplaced = 1;
constexpr std::uint8_t kAnotherGameDirectory = 2;
static_assert(kStepInFlightAt + 4 <= 2560);
constexpr std::uint8_t kAppendedUndone = 1;
constexpr std::uint8_t kAppendedTailPending = 2;
// The commit record and its check stay in the first 2048 bytes, clear of the undo's marks, the
// earliest of which lies at 2048 in the second version.
static_assert(kCommitCheckAt + 8 <= 2048);
// The second version kept its marks in single fields, without checks.
constexpr std::size_t kSecondDurableAt = 4;
constexpr std::size_t kSecondBalancesUndoneAt = 2048;
constexpr std::size_t kSecondJudgedStepAt = 2052;

// A mark updated in place: two slots of a sequence number, the value and a
// check, both in one sector; a write goes to the slot not holding the
// newest, so a torn one leaves the value before it readable.
constexpr std::size_t kSlotSize = 12;
// Compares the sectors of the first and the last byte of the pair: the slots at 64 take bytes 64
// to 87. A pair moved across a sector edge fails to compile.
static_assert(kDurableSlotsAt / kSectorSize == (kDurableSlotsAt + 2 * kSlotSize - 1) / kSectorSize);
static_assert(kBalancesUndoneSlotsAt / kSectorSize == (kBalancesUndoneSlotsAt + 2 * kSlotSize - 1) / kSectorSize);
static_assert(kJudgedStepSlotsAt / kSectorSize == (kJudgedStepSlotsAt + 2 * kSlotSize - 1) / kSectorSize);
static_assert(kJudgedStepSlotsAt + 2 * kSlotSize <= kJournalPageSize);

// Then, from the next page: the intents of one step, the changes, the names.
constexpr std::size_t kIntentsAt = kJournalPageSize;
// The action byte, then the balance before and the balance after. Later versions keep this layout
// and append the check, so the same reading code serves both.
constexpr std::size_t kSecondIntentSize = 1 + 2 * kVictimOldBalanceSize;
// The victim's index in four bytes, its flags in one, then the old balance.
constexpr std::size_t kSecondChangeSize = 4 + 1 + kVictimOldBalanceSize;
// From the third version each entry carries a check of its own.
constexpr std::size_t kEntryCheckSize = 4;

// The check of an entry or a slot: of its bytes and of where it belongs, so
// that bytes left in another place or by another step do not pass.
std::uint32_t EntryCheck(std::span<const std::uint8_t> bytes, std::uint64_t place) {
  // The place goes in first as the starting hash, so equal bytes at two offsets get different
  // checks. Whoever writes an entry and whoever reads it must pass the same place.
  return Fnv1a32(bytes, Fnv1a32OfLittleEndian(place));
}

struct Slot {
  bool valid = false;
  std::uint32_t sequence = 0;
  std::uint32_t value = 0;
};

Slot ReadSlot(std::span<const std::uint8_t> area, std::size_t at) {
  Slot slot;
  slot.sequence = static_cast<std::uint32_t>(ReadLittleEndian(area, at, 4));
  slot.value = static_cast<std::uint32_t>(ReadLittleEndian(area, at + 4, 4));
  // Sequence 0 is refused before the check is looked at, so the zeros of a new area count as no
  // slot. The check covers sequence and value together.
  slot.valid = slot.sequence != 0 && EntryCheck(area.subspan(at, 8), at) == ReadLittleEndian(area, at + 8, 4);
  return slot;
}

// The newest valid slot's value; 0 when neither holds one.
std::uint32_t ReadMark(std::span<const std::uint8_t> area, std::size_t at) {
  const Slot a = ReadSlot(area, at);
  const Slot b = ReadSlot(area, at + kSlotSize);
  // With sequences 3 and 4 the second slot wins; if the write of 4 was torn, its check fails and
  // the value under 3 is returned.
  if (a.valid && (!b.valid || a.sequence > b.sequence)) return a.value;
  return b.valid ? b.value : 0;
}

// The two slots take turns. In a new area the first write finds neither valid and puts sequence 1
// in the first slot, the next puts 2 in the second, and the third returns to the first with 3.
void WriteMark(std::span<std::uint8_t> area, std::size_t at, std::uint32_t value) {
  const Slot a = ReadSlot(area, at);
  const Slot b = ReadSlot(area, at + kSlotSize);
  const bool a_newest = a.valid && (!b.valid || a.sequence > b.sequence);
  const std::uint32_t newest = a_newest ? a.sequence : (b.valid ? b.sequence : 0);
  // Picking the slot that holds the newest value would destroy the one good copy while it is being
  // overwritten.
  const std::size_t slot = a_newest ? at + kSlotSize : at;
  WriteLittleEndian(area, slot, newest + 1, 4);
  WriteLittleEndian(area, slot + 4, value, 4);
  // Must come after the two writes above, since it hashes the bytes as they now stand in the area.
  WriteLittleEndian(area, slot + 8, EntryCheck(area.subspan(slot, 8), slot), 4);
}

std::size_t IntentSize(std::uint16_t version) {
  return kSecondIntentSize + (version > kSecondVersion ? kEntryCheckSize : 0);
}
std::size_t ChangeSize(std::uint16_t version) {
  return kSecondChangeSize + (version > kSecondVersion ? kEntryCheckSize : 0);
}
std::size_t ChangesAt(std::size_t victims, std::uint16_t version) {
  // There is room for the intents of one step, at most kVictimsPerMark, however many victims there
  // are; each step reuses the same entries.
  return kIntentsAt + std::min(victims, kVictimsPerMark) * IntentSize(version);
}
std::size_t LeftAndReportedBitsAt(std::size_t victims, std::uint16_t version) {
  // Room is kept for one change per victim, used or not, so this offset does not move as changes
  // are added.
  return ChangesAt(victims, version) + victims * ChangeSize(version);
}
// From the fourth version, after the names: per victim the record number
// of its first message, the hash of both, and the entry's check.
constexpr std::uint16_t kFirstVersionWithPositions = 4;
constexpr std::size_t kPositionSize = 12;
std::size_t PositionsAt(std::size_t victims, std::uint16_t version) {
  // One bit per victim, rounded up to whole bytes: 9 victims take 2 bytes.
  return LeftAndReportedBitsAt(victims, version) + (victims + 7) / 8;
}

// Writes kSecondIntentSize bytes and no check. SetIntent() adds one where the version has it; the
// robber's intent goes without.
void PutIntent(std::span<std::uint8_t> at, const UndoIntent& intent) {
  at[0] = static_cast<std::uint8_t>(intent.action);
  std::copy(intent.before.begin(), intent.before.end(), at.begin() + 1);
  std::copy(intent.after.begin(), intent.after.end(), at.begin() + 1 + kVictimOldBalanceSize);
}

UndoIntent GetIntent(std::span<const std::uint8_t> at) {
  UndoIntent intent;
  // The byte is cast as it is; Valid() is where an action out of range is turned down.
  intent.action = static_cast<UndoAction>(at[0]);
  std::copy_n(at.begin() + 1, kVictimOldBalanceSize, intent.before.begin());
  std::copy_n(at.begin() + 1 + kVictimOldBalanceSize, kVictimOldBalanceSize, intent.after.begin());
  return intent;
}

}  // namespace

std::uint64_t StateAreaSize(std::size_t victims, std::uint16_t version) {
  const std::uint64_t used =
      PositionsAt(victims, version) + (version >= kFirstVersionWithPositions ? victims * kPositionSize : 0);
  // Rounds up to whole pages, so one byte past two pages makes three. Valid() demands exactly this
  // size.
  return (used + kJournalPageSize - 1) / kJournalPageSize * kJournalPageSize;
}

// Keeps a view of the caller's bytes, which must outlive this object, and checks nothing. Call
// Valid() before trusting the accessors with an area read from disk, since they index it without
// looking at its size.
NightState::NightState(std::span<std::uint8_t> area, std::size_t victim_count, std::uint16_t version)
    : area_(area), victims_(victim_count), version_(version), positions_at_(PositionsAt(victim_count, version)) {}

bool NightState::Checked() const { return version_ > kSecondVersion; }

bool NightState::Valid() const {
  // Has to be the first test: all the later ones read at fixed or computed offsets that a shorter
  // area would not have.
  if (area_.size() != StateAreaSize(victims_, version_)) return false;
  // The change count is bounded here, before the loop below uses it to reach into the array of
  // changes.
  if (Reached() > victims_ || Durable() > victims_ || ChangeCount() > victims_) return false;
  if (area_[kRobberAt] > 2 || area_[kRobberUndoAt] > 2) return false;
  // Read raw and not through JudgedStep(), because the stored number is one past the first victim
  // and may therefore equal the victim count.
  const std::uint32_t judged = Checked() ? ReadMark(area_, kJudgedStepSlotsAt)
                                         : static_cast<std::uint32_t>(ReadLittleEndian(area_, kSecondJudgedStepAt, 4));
  // The in-flight marks also hold a victim plus one, so with 10 victims the last one is stored as
  // 10 and passes. A version without the balance mark counts as 0.
  if (BalancesUndone() > victims_ || judged > victims_ || StepApplied() > victims_ || StepInFlight() > victims_ ||
      MessagesInFlight() > victims_ || BalanceInFlight().value_or(0) > victims_) {
    return false;
  }
  if (area_[kMessagesUndoneAt] > kAppendedTailPending || area_[kNewsUndoneAt] > kAppendedTailPending) return false;
  // The highest mount value allowed follows the version: 4 once mount namespaces are recorded, 2
  // once positions are kept, otherwise 1. The setters further down hold to the same limits.
  if (area_[kDoneAt] > static_cast<std::uint8_t>(RecoveryDone::kFinished) || area_[kMessagesKeepAddressAt] > 1 ||
      area_[kPlayersVerdictAt] > static_cast<std::uint8_t>(PlayersFileVerdict::kTooFewPlayers) ||
      area_[kMountChangedAt] > (version_ >= kFirstVersionWithMountNamespace ? 4 : KeepsPositions() ? 2 : 1) ||
      area_[kRewrittenAt] > 3 ||
      (version_ >= kFirstVersionWithIdentities && area_[kIdentitiesAt] > 3)) {
    return false;
  }
  // At most two messages for each victim and the four news lines can have been left.
  if (AppendedLeft(AppendedFile::kMessages) > 2 * victims_ || AppendedLeft(AppendedFile::kNews) > 4) return false;
  for (std::size_t i = 0; i < ChangeCount(); ++i) {
    const std::optional<VictimChange> change = Change(i);
    // An entry that fails its check does not condemn the area; it is passed over here, and the
    // caller of Change() gets no value for it.
    if (!change) continue;
    if (change->index >= victims_ || change->flags == 0 || change->flags > 3) return false;
  }
  for (std::size_t i = 0; i < std::min(victims_, kVictimsPerMark); ++i) {
    const std::optional<UndoIntent> intent = Intent(i);
    // Intents of another step fail their check and are skipped, so in checked versions just those
    // of the judged step are held to the range.
    if (intent && intent->action > UndoAction::kLeaveAndReport) return false;
  }
  // The robber's intent has no check in any version, so the range of its action is all that can be
  // tested.
  return area_[kRobberIntentAt] <= 2;
}

// A single field without slot or check, in every version, unlike Durable() below.
std::uint32_t NightState::Reached() const { return static_cast<std::uint32_t>(ReadLittleEndian(area_, kReachedAt, 4)); }
void NightState::SetReached(std::uint32_t count) { WriteLittleEndian(area_, kReachedAt, count, 4); }
std::uint32_t NightState::Durable() const {
  // The two layouts keep this mark at different offsets, so reading and writing must choose by the
  // same test of the version.
  return Checked() ? ReadMark(area_, kDurableSlotsAt) : static_cast<std::uint32_t>(ReadLittleEndian(area_, kSecondDurableAt, 4));
}
void NightState::SetDurable(std::uint32_t count) {
  if (Checked()) {
    WriteMark(area_, kDurableSlotsAt, count);
  } else {
    WriteLittleEndian(area_, kSecondDurableAt, count, 4);
  }
}
RobberProgress NightState::Robber() const { return static_cast<RobberProgress>(area_[kRobberAt]); }
void NightState::SetRobber(RobberProgress progress) { area_[kRobberAt] = static_cast<std::uint8_t>(progress); }

Real48 NightState::RobberCredits() const {
  Real48 credits;
  std::copy_n(area_.begin() + kRobberCreditsAt, kReal48Size, credits.bytes.begin());
  return credits;
}

void NightState::SetRobberCredits(const Real48& credits) {
  std::copy(credits.bytes.begin(), credits.bytes.end(), area_.begin() + kRobberCreditsAt);
}

std::size_t NightState::ChangeCount() const { return static_cast<std::size_t>(ReadLittleEndian(area_, kChangeCountAt, 4)); }

// The caller keeps i below ChangeCount(). No value means the entry's check failed; the second
// version has no check, so there its bytes are returned as they are.
std::optional<VictimChange> NightState::Change(std::size_t i) const {
  const std::size_t place = ChangesAt(victims_, version_) + i * ChangeSize(version_);
  const auto at = area_.subspan(place, ChangeSize(version_));
  if (Checked() && EntryCheck(at.first(kSecondChangeSize), place) != ReadLittleEndian(at, kSecondChangeSize, 4)) {
    return std::nullopt;
  }
  VictimChange change;
  change.index = static_cast<std::uint32_t>(ReadLittleEndian(at, 0, 4));
  change.flags = at[4];
  std::copy_n(at.begin() + 5, kVictimOldBalanceSize, change.old_balance.begin());
  return change;
}

// The entry first, then the count that makes it seen.
void NightState::AddChange(const VictimChange& change) {
  // The count is also the index of the free entry. There must be fewer changes than victims,
  // because one more would be written over the bits that follow the array.
  const std::size_t i = ChangeCount();
  const std::size_t place = ChangesAt(victims_, version_) + i * ChangeSize(version_);
  const auto at = area_.subspan(place, ChangeSize(version_));
  WriteLittleEndian(at, 0, change.index, 4);
  at[4] = change.flags;
  std::copy(change.old_balance.begin(), change.old_balance.end(), at.begin() + 5);
  // Covers the bytes just written and their offset, the same pair that Change() verifies.
  if (Checked()) WriteLittleEndian(at, kSecondChangeSize, EntryCheck(at.first(kSecondChangeSize), place), 4);
  WriteLittleEndian(area_, kChangeCountAt, i + 1, 4);
}

std::uint32_t NightState::MessagesInFlight() const {
  // Before the fourth version the mark reads as 0, the same as no victim, and its setter leaves
  // the area untouched.
  return KeepsPositions() ? static_cast<std::uint32_t>(ReadLittleEndian(area_, kMessagesInFlightAt, 4)) : 0;
}
void NightState::SetMessagesInFlight(std::uint32_t victim_plus_one) {
  if (KeepsPositions()) WriteLittleEndian(area_, kMessagesInFlightAt, victim_plus_one, 4);
}

std::optional<std::uint32_t> NightState::BalanceInFlight() const {
  // No value says that this version does not record the mark, which differs from a recorded 0, no
  // victim being in flight.
  if (version_ < kFirstVersionWithBalanceInFlight) return std::nullopt;
  return static_cast<std::uint32_t>(ReadLittleEndian(area_, kBalanceInFlightAt, 4));
}
void NightState::SetBalanceInFlight(std::uint32_t victim_plus_one) {
  if (version_ >= kFirstVersionWithBalanceInFlight) WriteLittleEndian(area_, kBalanceInFlightAt, victim_plus_one, 4);
}

bool NightState::KeepsPositions() const { return version_ >= kFirstVersionWithPositions; }

std::optional<MessagesPosition> NightState::Position(std::size_t victim) const {
  if (version_ < kFirstVersionWithPositions || victim >= victims_) return std::nullopt;
  const std::size_t place = positions_at_ + victim * kPositionSize;
  const auto at = area_.subspan(place, kPositionSize);
  const std::uint64_t record = ReadLittleEndian(at, 0, 4);
  // Record 0 is ruled out on its own, so an entry that was not written gives no position whatever
  // its check would come to.
  if (record == 0 || EntryCheck(at.first(8), place) != ReadLittleEndian(at, 8, 4)) return std::nullopt;
  // Stored one past the record, so that a zero entry is none.
  return MessagesPosition{(record - 1) * kMessageRecordSize, static_cast<std::uint32_t>(ReadLittleEndian(at, 4, 4))};
}

// Gives a writable view into the area itself, not a copy, over the entries of the first `count`
// victims. A count beyond the victims is cut to them, and versions without positions give an empty
// span.
std::span<std::uint8_t> NightState::PositionsBefore(std::size_t count) const {
  if (version_ < kFirstVersionWithPositions) return {};
  return area_.subspan(positions_at_, std::min(count, victims_) * kPositionSize);
}

void NightState::SetPosition(std::size_t victim, const MessagesPosition& position) {
  if (version_ < kFirstVersionWithPositions || victim >= victims_) return;
  const std::uint64_t record = position.offset / kMessageRecordSize + 1;
  // An offset inside a record, or a record number that does not fit four bytes, cannot be stored
  // exactly. Nothing is written then, and an earlier entry stays as it was.
  if (position.offset % kMessageRecordSize != 0 || record > 0xFFFFFFFFu) return;
  const std::size_t place = positions_at_ + victim * kPositionSize;
  const auto at = area_.subspan(place, kPositionSize);
  // The record number and the hash, as one word: their check without reading them back.
  const std::uint64_t entry = record | std::uint64_t{position.hash} << 32;
  WriteLittleEndian(at, 0, entry, 8);
  // Has to give the same result as EntryCheck() over those eight bytes at this place, since
  // Position() verifies the entry with that.
  WriteLittleEndian(at, 8, Fnv1a32OfLittleEndian(entry, Fnv1a32OfLittleEndian(place)), 4);
}

namespace {

// Little-endian whatever the machine.
std::uint64_t Le64(const std::uint8_t* b) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t word;
    std::memcpy(&word, b, sizeof word);
    return word;
  }
  return std::uint64_t{b[0]} | std::uint64_t{b[1]} << 8 | std::uint64_t{b[2]} << 16 | std::uint64_t{b[3]} << 24 |
         std::uint64_t{b[4]} << 32 | std::uint64_t{b[5]} << 40 | std::uint64_t{b[6]} << 48 |
         std::uint64_t{b[7]} << 56;
}

std::uint64_t MixWord(std::uint64_t hash, std::uint64_t value) {
  // A product carries upward only, so its low bits do not depend on the high bits of the input.
  // The shift that follows brings the upper half down before the next word is mixed in.
  hash = (hash ^ value) * 0xFF51AFD7ED558CCDu;
  return hash ^ (hash >> 32);
}

// Unrolled: the chain of multiplies is the night's longest loop.
std::uint64_t MixWords(std::uint64_t hash, const std::uint8_t* bytes, std::size_t words) {
#pragma GCC unroll 24
  // Each word is mixed into the result of the one before, so the order of the words counts and the
  // steps cannot be rearranged. Zero words return the hash unchanged.
  for (std::size_t word = 0; word < words; ++word) hash = MixWord(hash, Le64(bytes + word * 8));
  return hash;
}

// Two records rounded up to whole words; the copying path fills the remainder with zeros.
constexpr std::size_t kHashWords = (2 * kMessageRecordSize + 7) / 8;

// Two whole records, as the night writes them: the same words as the copy
// below makes, read in place, each address masked in the word that holds it.
std::uint32_t HashOfWholeRecords(const std::uint8_t* first, const std::uint8_t* second) {
  constexpr std::size_t kWordsOfFirst = kMessageRecordSize / 8;
  constexpr std::size_t kLeftOfFirst = kMessageRecordSize % 8;
  // If the first record left 3 bytes over, the word across the two would take those 3 and 5 from
  // the second, whose whole words would then start at byte 5.
  constexpr std::size_t kSecondAt = 8 - kLeftOfFirst;  // the second record's first whole word
  constexpr std::size_t kWordsOfSecond = (kMessageRecordSize - kSecondAt) / 8;
  constexpr std::size_t kLeftOfSecond = (kMessageRecordSize - kSecondAt) % 8;
  // Besides the word count, this rules out records that leave no remainder: the shifts for the
  // joint word and the last word would then be by 64 bits, which is undefined.
  static_assert(kWordsOfFirst + 1 + kWordsOfSecond + 1 == kHashWords && kLeftOfFirst != 0 && kLeftOfSecond != 0);
  constexpr std::size_t kFirstAddress = kToPlayerOffset;
  constexpr std::size_t kSecondAddress = kMessageRecordSize + kToPlayerOffset;
  // Each two-byte address must lie within a single word, so that one mask clears it, and that word
  // must be a whole one of its own record, neither the joint word nor the last.
  static_assert(kFirstAddress % 8 < 7 && kSecondAddress % 8 < 7 && kFirstAddress / 8 < kWordsOfFirst &&
                kSecondAddress / 8 > kWordsOfFirst && kSecondAddress / 8 <= kWordsOfFirst + kWordsOfSecond);
  // For an address starting at byte 2 of its word the shift is 16, and bits 16 to 31 are cleared.
  constexpr std::uint64_t kFirstMask = ~(std::uint64_t{0xFFFF} << (kFirstAddress % 8 * 8));
  constexpr std::uint64_t kSecondMask = ~(std::uint64_t{0xFFFF} << (kSecondAddress % 8 * 8));
  // The total length is part of the start, as it is in the copying path.
  std::uint64_t hash = 0x9E3779B97F4A7C15u ^ (2 * kMessageRecordSize);
  hash = MixWords(hash, first, kFirstAddress / 8);
  hash = MixWord(hash, Le64(first + kFirstAddress / 8 * 8) & kFirstMask);
  hash = MixWords(hash, first + (kFirstAddress / 8 + 1) * 8, kWordsOfFirst - kFirstAddress / 8 - 1);
  // The word across the two records: the first's last bytes, then the second's.
  const std::uint64_t joint = Le64(first + kMessageRecordSize - 8) >> (8 * kSecondAt) | Le64(second) << (8 * kLeftOfFirst);
  hash = MixWord(hash, joint);
  // The first record's whole words and the joint word come before the second's own words, so both
  // are taken off the index.
  constexpr std::size_t kAddressWord = kSecondAddress / 8 - kWordsOfFirst - 1;  // among the second's words
  hash = MixWords(hash, second + kSecondAt, kAddressWord);
  hash = MixWord(hash, Le64(second + kSecondAt + kAddressWord * 8) & kSecondMask);
  hash = MixWords(hash, second + kSecondAt + (kAddressWord + 1) * 8, kWordsOfSecond - kAddressWord - 1);
  // Loading the last eight bytes and shifting avoids a read past the record's end, and it leaves
  // zeros above the remaining bytes, just as the padded copy has them.
  hash = MixWord(hash, Le64(second + kMessageRecordSize - 8) >> (8 * (8 - kLeftOfSecond)));
  // The upper bits are folded in before the cut to 32, so they still count in the result.
  return static_cast<std::uint32_t>(hash ^ (hash >> 29));
}

}  // namespace

std::uint32_t MessagesHash(const MessageRecord& first, const MessageRecord& second) {
  return HashOfWholeRecords(first.bytes.data(), second.bytes.data());
}

// Accepts short records too, such as those a file ends in. A first record that is too long is cut
// to one record, and the second to the room left in the buffer.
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
    // The address is cleared only where both its bytes are present; otherwise the bytes stay as
    // they were copied.
    if (record + kToPlayerOffset + 1 < size) bytes[record + kToPlayerOffset] = bytes[record + kToPlayerOffset + 1] = 0;
  }
  std::uint64_t hash = 0x9E3779B97F4A7C15u ^ size;
  for (std::size_t word = 0; word < kHashWords; ++word) hash = MixWord(hash, Le64(bytes.data() + word * 8));
  return static_cast<std::uint32_t>(hash ^ (hash >> 29));
}

// The version picks the algorithm, because a hash stored in an area can be compared only with one
// made the same way.
std::uint32_t MessagesHash(std::span<const std::uint8_t> two_records, std::uint16_t version) {
  if (version < kFirstVersionWithWordHash) {
    std::uint32_t hash = kFnv32Start;
    for (std::size_t i = 0; i < two_records.size(); ++i) {
      const std::size_t in_record = i % kMessageRecordSize;
      // The address bytes are hashed as 0 and not skipped, so every byte still takes one step and
      // the result ignores their value but not their presence.
      hash = Fnv1a32Step(hash, in_record == kToPlayerOffset || in_record == kToPlayerOffset + 1 ? 0 : two_records[i]);
    }
    return hash;
  }
  // With less than one record the second part is empty, and the first carries everything.
  const std::size_t split = std::min(two_records.size(), kMessageRecordSize);
  return MessagesHash(two_records.first(split), two_records.subspan(split));
}

// The flag alone is not enough: the check covers it together with the total and the lines, so a
// record written in part does not count as committed.
bool NightState::Committed() const {
  const auto record = area_.subspan(kCommitAt, kCommitSize);
  return record[0] == 1 && Fnv1a64(record) == ReadLittleEndian(area_, kCommitCheckAt, 8);
}

// Does not look at the flag or the check, so ask Committed() first.
CommitRecord NightState::Commit() const {
  CommitRecord commit;
  std::copy_n(area_.begin() + kCommitAt + 1, kReal48Size, commit.total_stolen.bytes.begin());
  for (std::size_t i = 0; i < commit.news.size(); ++i) {
    const auto line = area_.subspan(kCommitAt + 7 + i * kNewsLineSize, kNewsLineSize);
    // The length byte is held to the room in the line, so a wrong one cannot make the text run
    // into the next line.
    const std::size_t length = std::min<std::size_t>(line[0], kNewsLineSize - 1);
    commit.news[i].assign(reinterpret_cast<const char*>(line.data() + 1), length);
  }
  return commit;
}

void NightState::SetCommit(const CommitRecord& commit) {
  const auto record = area_.subspan(kCommitAt, kCommitSize);
  // Clears what an earlier record left behind a shorter text; the check covers those bytes as
  // well.
  std::fill(record.begin(), record.end(), std::uint8_t{0});
  record[0] = 1;
  std::copy(commit.total_stolen.bytes.begin(), commit.total_stolen.bytes.end(), record.begin() + 1);
  for (std::size_t i = 0; i < commit.news.size(); ++i) {
    const auto line = record.subspan(7 + i * kNewsLineSize, kNewsLineSize);
    // A longer text is cut to the line's capacity without notice, which also keeps the length
    // within what Commit() will read.
    const std::size_t length = std::min(commit.news[i].size(), kNewsLineSize - 1);
    line[0] = static_cast<std::uint8_t>(length);
    std::copy_n(commit.news[i].begin(), length, line.begin() + 1);
  }
  // Comes last, as it hashes the finished record. Any later change to these bytes needs a new
  // check, or Committed() turns false.
  WriteLittleEndian(area_, kCommitCheckAt, Fnv1a64(record), 8);
}

std::uint32_t NightState::BalancesUndone() const {
  return Checked() ? ReadMark(area_, kBalancesUndoneSlotsAt)
                   : static_cast<std::uint32_t>(ReadLittleEndian(area_, kSecondBalancesUndoneAt, 4));
}
void NightState::SetBalancesUndone(std::uint32_t count) {
  if (Checked()) {
    WriteMark(area_, kBalancesUndoneSlotsAt, count);
  } else {
    WriteLittleEndian(area_, kSecondBalancesUndoneAt, count, 4);
  }
}

// Stored as one past the first victim, so that the zero of a new area is none.
std::optional<std::uint32_t> NightState::JudgedStep() const {
  const std::uint32_t stored = Checked() ? ReadMark(area_, kJudgedStepSlotsAt)
                                         : static_cast<std::uint32_t>(ReadLittleEndian(area_, kSecondJudgedStepAt, 4));
  if (stored == 0) return std::nullopt;
  return stored - 1;
}
void NightState::SetJudgedStep(std::uint32_t first) {
  if (Checked()) {
    // A step that starts at victim 0 is stored as 1 and so differs from no step at all.
    WriteMark(area_, kJudgedStepSlotsAt, first + 1);
  } else {
    WriteLittleEndian(area_, kSecondJudgedStepAt, std::uint64_t{first} + 1, 4);
  }
}

// An intent's check covers the step it belongs to: one left by the step
// before does not pass for this one's.
std::optional<UndoIntent> NightState::Intent(std::size_t i) const {
  const std::size_t place = kIntentsAt + i * IntentSize(version_);
  const auto at = area_.subspan(place, IntentSize(version_));
  if (Checked()) {
    const std::optional<std::uint32_t> step = JudgedStep();
    // The step fills the upper 32 bits and the offset the lower, so the two do not mix. With no
    // step judged yet, 0 is used, and intents written for step 0 pass.
    if (EntryCheck(at.first(kSecondIntentSize), place + (std::uint64_t{step.value_or(0)} << 32)) !=
        ReadLittleEndian(at, kSecondIntentSize, 4)) {
      return std::nullopt;
    }
  }
  return GetIntent(at);
}
// The step is passed in because the mark may still name the one before. Intents written for step
// 64 while 0 is judged read as none until SetJudgedStep(64).
void NightState::SetIntent(std::size_t i, std::uint32_t step, const UndoIntent& intent) {
  const std::size_t place = kIntentsAt + i * IntentSize(version_);
  const auto at = area_.subspan(place, IntentSize(version_));
  PutIntent(at, intent);
  if (Checked()) WriteLittleEndian(at, kSecondIntentSize, EntryCheck(at.first(kSecondIntentSize), place + (std::uint64_t{step} << 32)), 4);
}

platform::BootId NightState::UndoBoot() const {
  // The field has 16 bytes before kStepAppliedAt, and the identifier must not need more.
  platform::BootId boot{};
  std::copy_n(area_.begin() + kUndoBootAt, boot.size(), boot.begin());
  return boot;
}
void NightState::SetUndoBoot(const platform::BootId& boot) { std::copy(boot.begin(), boot.end(), area_.begin() + kUndoBootAt); }
// This and the mark below are plain fields without slots; Valid() lets both go up to the victim
// count, inclusive.
std::uint32_t NightState::StepApplied() const { return static_cast<std::uint32_t>(ReadLittleEndian(area_, kStepAppliedAt, 4)); }
void NightState::SetStepApplied(std::uint32_t end) { WriteLittleEndian(area_, kStepAppliedAt, end, 4); }
std::uint32_t NightState::StepInFlight() const { return static_cast<std::uint32_t>(ReadLittleEndian(area_, kStepInFlightAt, 4)); }
void NightState::SetStepInFlight(std::uint32_t victim_plus_one) { WriteLittleEndian(area_, kStepInFlightAt, victim_plus_one, 4); }

PlayersFileVerdict NightState::PlayersFile() const { return static_cast<PlayersFileVerdict>(area_[kPlayersVerdictAt]); }
void NightState::SetPlayersFile(PlayersFileVerdict verdict) { area_[kPlayersVerdictAt] = static_cast<std::uint8_t>(verdict); }

bool NightState::PlayersFileReplaced() const {
  // Versions without identities report false whatever the byte holds, and Valid() does not test
  // the byte for them either.
  return version_ >= kFirstVersionWithIdentities && (area_[kIdentitiesAt] & kPlayersFileReplaced) != 0;
}
void NightState::SetPlayersFileReplaced() {
  if (version_ < kFirstVersionWithIdentities) return;
  // Combined with what is there, so the other finding in the same byte survives.
  area_[kIdentitiesAt] = static_cast<std::uint8_t>(area_[kIdentitiesAt] | kPlayersFileReplaced);
}
bool NightState::AnotherGameDirectory() const {
  return version_ >= kFirstVersionWithIdentities && (area_[kIdentitiesAt] & kAnotherGameDirectory) != 0;
}
void NightState::SetAnotherGameDirectory() {
  if (version_ < kFirstVersionWithIdentities) return;
  area_[kIdentitiesAt] = static_cast<std::uint8_t>(area_[kIdentitiesAt] | kAnotherGameDirectory);
}

// One byte holds the mount finding, 0 to 4, so the findings exclude one another and a later setter
// replaces an earlier one.
bool NightState::MountChanged() const { return area_[kMountChangedAt] == 1; }
void NightState::SetMountChanged() { area_[kMountChangedAt] = 1; }
bool NightState::FilesDisagreed() const { return area_[kMountChangedAt] == 2; }
bool NightState::NoUniqueMountId() const { return area_[kMountChangedAt] == 3; }
void NightState::SetNoUniqueMountId() {
  // Older versions do not know 3, and Valid() would refuse the whole area for it, so nothing is
  // recorded there.
  if (version_ >= kFirstVersionWithMountNamespace) area_[kMountChangedAt] = 3;
}
bool NightState::AnotherMountNamespace() const { return area_[kMountChangedAt] == 4; }
void NightState::SetAnotherMountNamespace() {
  if (version_ >= kFirstVersionWithMountNamespace) area_[kMountChangedAt] = 4;
}
void NightState::SetFilesDisagreed() {
  // Needs the fourth version for the same reason: below it, 1 is the highest value accepted.
  if (KeepsPositions()) area_[kMountChangedAt] = 2;
}

RobberUndo NightState::RobberUndoState() const { return static_cast<RobberUndo>(area_[kRobberUndoAt]); }
void NightState::SetRobberUndoState(RobberUndo state) { area_[kRobberUndoAt] = static_cast<std::uint8_t>(state); }
UndoIntent NightState::RobberIntent() const { return GetIntent(area_.subspan(kRobberIntentAt, kSecondIntentSize)); }
void NightState::SetRobberIntent(const UndoIntent& intent) {
  // The span is kSecondIntentSize in every version, because this intent has no check to make room
  // for.
  PutIntent(area_.subspan(kRobberIntentAt, kSecondIntentSize), intent);
}
// A pending tail gives false here; only the finished state counts as undone.
bool NightState::MessagesUndone() const { return area_[kMessagesUndoneAt] == kAppendedUndone; }
bool NightState::NewsUndone() const { return area_[kNewsUndoneAt] == kAppendedUndone; }
std::uint32_t NightState::AppendedLeft(AppendedFile file) const {
  return static_cast<std::uint32_t>(ReadLittleEndian(area_, file == AppendedFile::kMessages ? kMessagesLeftAt : kNewsLeftAt, 4));
}
void NightState::SetAppendedLeft(AppendedFile file, std::uint32_t count) {
  WriteLittleEndian(area_, file == AppendedFile::kMessages ? kMessagesLeftAt : kNewsLeftAt, count, 4);
}
RecoveryDone NightState::Done() const { return static_cast<RecoveryDone>(area_[kDoneAt]); }
void NightState::SetDone(RecoveryDone done) { area_[kDoneAt] = static_cast<std::uint8_t>(done); }

bool NightState::TailPending(AppendedFile file) const {
  return area_[file == AppendedFile::kMessages ? kMessagesUndoneAt : kNewsUndoneAt] == kAppendedTailPending;
}
void NightState::SetTailPending(AppendedFile file) {
  area_[file == AppendedFile::kMessages ? kMessagesUndoneAt : kNewsUndoneAt] = kAppendedTailPending;
}
// Replaces a pending tail, so TailPending() turns false for this file at the same time.
void NightState::SetAppendedUndone(AppendedFile file) {
  area_[file == AppendedFile::kMessages ? kMessagesUndoneAt : kNewsUndoneAt] = kAppendedUndone;
}

namespace {
// Messages take bit 0 and news bit 1, so the byte is at most 3, the limit in Valid().
std::uint8_t FileBit(AppendedFile file) { return file == AppendedFile::kMessages ? 1 : 2; }
}  // namespace
bool NightState::Rewritten(AppendedFile file) const { return (area_[kRewrittenAt] & FileBit(file)) != 0; }
void NightState::SetRewritten(AppendedFile file) {
  area_[kRewrittenAt] = static_cast<std::uint8_t>(area_[kRewrittenAt] | FileBit(file));
}

bool NightState::MessagesKeepTheirAddress() const { return area_[kMessagesKeepAddressAt] == 1; }
void NightState::SetMessagesKeepTheirAddress() { area_[kMessagesKeepAddressAt] = 1; }

bool NightState::LeftAndReported(std::size_t victim) const {
  // Victim 10 is bit 2 of the second byte. The index is not tested, so it must be below the victim
  // count.
  return (area_[LeftAndReportedBitsAt(victims_, version_) + victim / 8] >> (victim % 8) & 1) != 0;
}
void NightState::SetLeftAndReported(std::size_t victim) {
  // Sets one bit and leaves the other seven victims of the byte alone; setting it twice changes
  // nothing.
  area_[LeftAndReportedBitsAt(victims_, version_) + victim / 8] |= static_cast<std::uint8_t>(1u << (victim % 8));
}

}  // namespace vaultrax
