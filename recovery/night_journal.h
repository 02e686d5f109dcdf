// The journal of a night: what the night is about to change, written and
// made durable before its first write, and how far the night and an undo of
// it have come. The format is this program's own:
//
//   header, 64 bytes   magic "VLTRXJNL", version (7), flags, plan size and
//                      its FNV-1a 64, the boot id, the state area's offset
//                      and size, and an FNV-1a 64 of the header itself
//   plan               what the night changes, as below; never written again
//   state area         at a multiple of 4,096, zero when the journal is made
//                      and changed in place through a shared mapping: the
//                      night's progress, its commit record, the undo's marks
//
// Numbers are little-endian; texts and byte strings are a 32-bit length and
// the bytes. A journal of the first version (one body, no state area) is
// still read: it becomes a plan whose progress is unknown. One of the
// second or third version is the same but for its state area's layout
// (NightState): the third has no messages' positions, the second no checks.
// Up to the fifth the plan ends before the files' devices and inodes, up
// to the sixth before the night's mount namespace.
//
// Nothing a journal says is acted on unless every rule a night keeps holds
// (CheckPlan): a journal that breaks one is damaged or foreign.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gamedata/little_endian.h"
#include "gamedata/message_news_files.h"
#include "platform/boot_id.h"
#include "text/real48.h"

namespace vaultrax {

inline constexpr const char* kJournalName = "VLTRAX.JNL";
inline constexpr const char* kJournalTempName = "VLTRAX.JN_";

inline constexpr std::uint16_t kJournalVersion = 7;
inline constexpr std::uint16_t kFirstVersionWithIdentities = 6;  // of the game's files, and what the undo found of them
inline constexpr std::uint16_t kFirstVersionWithMountNamespace = 7;
inline constexpr std::size_t kMostVictims = 65535;
// What a power cut keeps or loses whole: a write may reach the disk in
// any subset of its 512-byte sectors.
inline constexpr std::uint64_t kSectorSize = 512;
// The journal's state area starts on a page and is made of whole pages.
inline constexpr std::size_t kJournalPageSize = 4096;
// The one limit of writer and reader: a night of 65,535 victims, its texts
// at their longest and its state area fit well within it.
inline constexpr std::size_t kMostJournalSize = 4u * 1024 * 1024;
// Victims between two durable marks of the night, and in one step of the undo.
inline constexpr std::size_t kVictimsPerMark = 4096;

// A record text the night writes: exactly prefix, or prefix + anything +
// suffix (an amount, a time), as stored, cut to the field's capacity.
struct TextPattern {
  bool exact = true;
  std::string prefix;
  std::string suffix;
  bool operator==(const TextPattern&) const = default;
};

// A short identity of a record: FNV-1a 32 of its name as stored, the length
// byte and the characters. A slot another player took over has another.
std::uint32_t RecordIdentity(std::span<const std::uint8_t> counted_name);

// The victims of a night, held as the journal stores them so that a night
// of 65,535 players keeps them once: entries of kVictimEntrySize bytes, the
// record number, its identity and its balance at the money count, as the
// record stores it.
inline constexpr std::size_t kVictimNumberOffset = 0;
inline constexpr std::size_t kVictimIdentityOffset = 2;
inline constexpr std::size_t kVictimOldBalanceOffset = 6;
inline constexpr std::size_t kVictimOldBalanceSize = 8;
inline constexpr std::size_t kVictimEntrySize = kVictimOldBalanceOffset + kVictimOldBalanceSize;
using BalanceBytes = std::array<std::uint8_t, kVictimOldBalanceSize>;

class JournalVictims {
 public:
  void Reserve(std::size_t count) { bytes_.reserve(count * kVictimEntrySize); }
  void Append(std::uint16_t number, std::uint32_t identity, std::span<const std::uint8_t, kVictimOldBalanceSize> old_balance);
  // Entries as stored; false when bytes is no whole number of entries.
  bool Assign(std::span<const std::uint8_t> bytes);

  std::size_t size() const { return bytes_.size() / kVictimEntrySize; }
  bool empty() const { return bytes_.empty(); }
  // Inline: the robbery pass asks for each victim's.
  std::uint16_t Number(std::size_t i) const {
    return static_cast<std::uint16_t>(ReadLittleEndian(bytes_, i * kVictimEntrySize + kVictimNumberOffset, 2));
  }
  std::uint32_t Identity(std::size_t i) const;
  BalanceBytes CountedBalance(std::size_t i) const {
    BalanceBytes balance;
    std::memcpy(balance.data(), bytes_.data() + i * kVictimEntrySize + kVictimOldBalanceOffset, balance.size());
    return balance;
  }
  std::span<const std::uint8_t> bytes() const { return bytes_; }
  bool operator==(const JournalVictims&) const = default;

 private:
  std::vector<std::uint8_t> bytes_;
};

// A file's device and inode as the night found them: zero where it was not
// there, or a journal before the sixth version did not say.
struct DeviceAndInode {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool Known() const { return device != 0 || inode != 0; }
  bool operator==(const DeviceAndInode&) const = default;
};

// What the night acts on, so that an undo can tell a file put in its place
// (a copy over it keeps its inode; a rename over it, or another game's
// directory, does not).
struct GameFileIdentities {
  DeviceAndInode directory;
  DeviceAndInode players;  // TWUSER.DAT
  DeviceAndInode aliens;
  DeviceAndInode config;
  DeviceAndInode messages;
  DeviceAndInode news;
  bool operator==(const GameFileIdentities&) const = default;
};

struct NightJournal {
  // Read from a journal of the first version: no identities and no progress
  // are known, and the night may have appended its news already.
  bool legacy = false;
  platform::BootId boot_id{};   // of the boot the night ran in; zero when unknown
  std::uint64_t mount_id = 0;   // TWUSER.DAT's unique mount id at the night; 0 when unknown
  // The mount namespace that id was read in (MountNamespaceId); 0 when
  // unknown, as in every journal before the seventh version.
  std::uint64_t mount_namespace = 0;
  std::string night_date;       // the calendar date of the night, compact text
  std::uint8_t take_percent = 0;
  std::uint16_t player_count = 0;  // TWCFIG.DAT's, at the night
  std::uint16_t robber = 0;
  std::uint32_t robber_identity = 0;
  Real48 old_credits;
  JournalVictims victims;  // in record-number order
  FileBeforeAppends messages;
  FileBeforeAppends news;
  // Each victim gets message_texts[i] with message_codes[i], in this order.
  std::array<TextPattern, 2> message_texts;
  std::array<std::int16_t, 2> message_codes{};
  std::string message_date;
  std::array<TextPattern, 4> news_texts;
  std::string news_date;
  GameFileIdentities files;
  bool operator==(const NightJournal&) const = default;
};

// The bytes of a journal as the pieces that, one after the other, begin
// it, then zeros up to size: the victims are not copied but refer to the
// journal's own, so the journal must outlive it.
struct EncodedJournal {
  std::vector<std::uint8_t> head;  // the header and the plan before the victims
  std::span<const std::uint8_t> victims;
  std::vector<std::uint8_t> tail;  // the plan after them, and the padding up to the state area
  std::uint64_t state_offset = 0;
  std::uint64_t size = 0;          // the whole file, the zero state area included
  std::array<std::span<const std::uint8_t>, 3> Pieces() const& { return {head, victims, tail}; }
  // Of a temporary the pieces would outlive their bytes.
  std::array<std::span<const std::uint8_t>, 3> Pieces() && = delete;
};

EncodedJournal EncodeJournal(const NightJournal& journal);

struct DecodedJournal {
  NightJournal plan;
  std::uint16_t version = kJournalVersion;  // of the state area's layout
  std::uint64_t state_offset = 0;  // 0 for a journal of the first version
  std::uint64_t state_size = 0;
};
// False for anything but a whole journal of either version whose plan keeps
// every rule of CheckPlan; the state area is not looked at here.
bool DecodeJournal(std::span<const std::uint8_t> bytes, DecodedJournal& decoded);

// A journal whose magic is this program's and whose version is newer than
// the build knows: not damaged, but not this build's to act on.
bool JournalOfANewerVersion(std::span<const std::uint8_t> bytes);

// The rules every plan a night writes keeps: victims strictly rising from 1
// and within the player count, a robber of 1 to 32, a share of at most 100,
// at most 65,535 victims, and each appended file's partial tail shorter than
// a record and what its old length leaves over.
bool CheckPlan(const NightJournal& journal);

// Whether a stored text (cut to capacity) is one the pattern describes.
bool TextFits(std::string_view text, const TextPattern& pattern, std::size_t capacity);

// ---- the state area ---------------------------------------------------------

// What a step of the undo does with a balance.
// kLeaveAndReport: left as the game has it, and named in the report.
enum class UndoAction : std::uint8_t { kLeave = 0, kWrite = 1, kLeaveAndReport = 2 };
struct UndoIntent {
  UndoAction action = UndoAction::kLeave;
  BalanceBytes before{};  // the record's value when the step was judged
  BalanceBytes after{};   // the value the step writes
};

// The two files the night appends to.
enum class AppendedFile : std::uint8_t { kMessages, kNews };

enum class RobberProgress : std::uint8_t { kNotPaid = 0, kBeingPaid = 1, kPaid = 2 };
enum class RecoveryDone : std::uint8_t { kNo = 0, kUndone = 1, kFinished = 2 };
enum class RobberUndo : std::uint8_t { kNotJudged = 0, kJudged = 1, kDone = 2 };
// kNotTheNights: no victim the evidence proves holds the night's value;
// kTooFewPlayers: TWCFIG.DAT's player count no longer covers every victim.
enum class PlayersFileVerdict : std::uint8_t { kNotJudged = 0, kTheNights = 1, kNotTheNights = 2, kTooFewPlayers = 3 };

// What the night read in its robbery pass where it differs from its plan.
inline constexpr std::uint8_t kChangeSkipped = 1;  // no longer eligible: not robbed
inline constexpr std::uint8_t kChangeBalance = 2;  // another balance than at the count
struct VictimChange {
  std::uint32_t index = 0;
  std::uint8_t flags = 0;
  BalanceBytes old_balance{};
};

// Where a victim's two messages landed: the first one's offset, and an
// FNV-1a 32 of both records as written, their ToPlayer fields taken as 0
// (so that one an undo readdressed still holds it).
struct MessagesPosition {
  std::uint64_t offset = 0;
  std::uint32_t hash = 0;
  bool operator==(const MessagesPosition&) const = default;
};
// version: of the journal the hash is kept in.
std::uint32_t MessagesHash(std::span<const std::uint8_t> two_records, std::uint16_t version = kJournalVersion);
// The current version's, of the two records as the night writes them.
std::uint32_t MessagesHash(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second);
// The same of two whole records: the night's, every victim, with no room
// kept for records of other sizes.
std::uint32_t MessagesHash(const MessageRecord& first, const MessageRecord& second);

// The committed night's news lines, as it appends them.
struct CommitRecord {
  Real48 total_stolen;
  std::array<std::string, 4> news;
};

std::uint64_t StateAreaSize(std::size_t victims, std::uint16_t version = kJournalVersion);

// The state area of a night of victim_count victims, seen in place (in a
// shared mapping); the accessors know its layout. A power cut may keep any
// of its sectors old or new. A mark updated in place (the durable count,
// the balances undone, the step judged) has two slots in one sector, each
// with a sequence number and a check, and the newest valid one counts; each
// entry of an array (the changes, a step's intents) has a check of its own,
// and one that fails it is taken as never written; the commit record spans
// two sectors under one check. A journal of the second version has single
// fields and no checks, and is read so.
class NightState {
 public:
  NightState(std::span<std::uint8_t> area, std::size_t victim_count, std::uint16_t version = kJournalVersion);
  // Every field within its range: false for a state no run leaves.
  bool Valid() const;

  // The night.
  std::uint32_t Reached() const;  // victims whose balance write has returned, skipped ones too
  void SetReached(std::uint32_t count);
  // Victims whose writes and messages are on the disk: every one of them,
  // and the robber's credits with them, once the night commits.
  std::uint32_t Durable() const;
  void SetDurable(std::uint32_t count);
  RobberProgress Robber() const;
  void SetRobber(RobberProgress progress);
  Real48 RobberCredits() const;  // what the night writes
  void SetRobberCredits(const Real48& credits);
  std::size_t ChangeCount() const;
  // None where the entry fails its check: it never reached the disk whole.
  std::optional<VictimChange> Change(std::size_t i) const;
  void AddChange(const VictimChange& change);
  // From the fourth version: where victim's messages landed, as the night
  // learnt it from its write; none where not known or the entry fails its
  // check.
  std::optional<MessagesPosition> Position(std::size_t victim) const;
  // 1 + the victim whose messages' write may be under way, stored before
  // it; 0 for none. From the fourth version, exact on the night's boot.
  std::uint32_t MessagesInFlight() const;
  void SetMessagesInFlight(std::uint32_t victim_plus_one);
  // 1 + the victim whose balance write may be under way, stored before it
  // and settled after a failed one by what the file holds; 0 for none.
  // From the fifth version, exact on the night's boot; none before it,
  // where the victim after the count may always have been in flight.
  std::optional<std::uint32_t> BalanceInFlight() const;
  void SetBalanceInFlight(std::uint32_t victim_plus_one);
  // The layout keeps positions: the night wrote a victim's two messages in one write.
  bool KeepsPositions() const;
  std::uint16_t Version() const { return version_; }
  void SetPosition(std::size_t victim, const MessagesPosition& position);
  // The stored positions of the first count victims; none where not kept.
  std::span<std::uint8_t> PositionsBefore(std::size_t count) const;
  bool Committed() const;
  CommitRecord Commit() const;
  void SetCommit(const CommitRecord& commit);

  // The undo.
  std::uint32_t BalancesUndone() const;  // victims whose step is done and durable
  void SetBalancesUndone(std::uint32_t count);
  // The first victim of the step whose intents are durable, if any.
  std::optional<std::uint32_t> JudgedStep() const;
  void SetJudgedStep(std::uint32_t first);
  // i within the step judged; none where the entry fails its check.
  std::optional<UndoIntent> Intent(std::size_t i) const;
  void SetIntent(std::size_t i, std::uint32_t step, const UndoIntent& intent);
  // The undo's own progress through a step, through the mapping: exact
  // after a kill on the boot that made it (UndoBoot), unknown after a reboot.
  platform::BootId UndoBoot() const;
  void SetUndoBoot(const platform::BootId& boot);
  std::uint32_t StepApplied() const;  // victims of the step, from its first, whose write is done; absolute
  void SetStepApplied(std::uint32_t end);
  std::uint32_t StepInFlight() const;  // 1 + the victim whose write may be under way; 0 for none
  void SetStepInFlight(std::uint32_t victim_plus_one);
  // What the undo found of TWUSER.DAT before its first step, kept so that
  // a retry and its report go by the same verdict.
  PlayersFileVerdict PlayersFile() const;
  void SetPlayersFile(PlayersFileVerdict verdict);
  // Found with that verdict, from the sixth version (false before): the
  // device or inode of TWUSER.DAT, or of the game directory, is not the
  // night's.
  bool PlayersFileReplaced() const;
  void SetPlayersFileReplaced();
  bool AnotherGameDirectory() const;
  void SetAnotherGameDirectory();
  // The undo found the game's file system mounted again on the night's
  // boot: the mapped progress was not trusted.
  bool MountChanged() const;
  void SetMountChanged();
  // The night's boot and mount, but the files did not agree with the mapped
  // progress (data lost as a power cut loses it): it was not trusted.
  bool FilesDisagreed() const;
  void SetFilesDisagreed();
  // From the seventh version, on the night's boot: the mapped progress was
  // not trusted as no unique mount id proved the night's mount (a kernel
  // before Linux 6.8, or a journal that kept none), or as the id was read
  // in another mount namespace than the night's.
  bool NoUniqueMountId() const;
  void SetNoUniqueMountId();
  bool AnotherMountNamespace() const;
  void SetAnotherMountNamespace();
  RobberUndo RobberUndoState() const;
  void SetRobberUndoState(RobberUndo state);
  UndoIntent RobberIntent() const;  // balances of 6 bytes, in the first six
  void SetRobberIntent(const UndoIntent& intent);
  bool MessagesUndone() const;
  bool NewsUndone() const;
  // How many of the night's records the undo left where the game's follow.
  std::uint32_t AppendedLeft(AppendedFile file) const;
  void SetAppendedLeft(AppendedFile file, std::uint32_t count);
  // Every step done and durable: the report can be made again from here,
  // and only the journal's removal is left.
  RecoveryDone Done() const;
  void SetDone(RecoveryDone done);
  // Cut back to its old length, its partial last record still to be put back.
  bool TailPending(AppendedFile file) const;
  void SetTailPending(AppendedFile file);
  void SetAppendedUndone(AppendedFile file);
  // The file no longer held its last record before the night where it was
  // (purged or rewritten): the undo or the finishing left its records alone.
  bool Rewritten(AppendedFile file) const;
  void SetRewritten(AppendedFile file);
  // Record 0 of TWUSER.DAT was a player: the night's messages that stay are
  // not readdressed to it.
  bool MessagesKeepTheirAddress() const;
  void SetMessagesKeepTheirAddress();
  bool LeftAndReported(std::size_t victim) const;  // left as the game has it, and named in the report
  void SetLeftAndReported(std::size_t victim);

 private:
  bool Checked() const;  // marks in slots and entries with checks, from the third version

  std::span<std::uint8_t> area_;
  std::size_t victims_;
  std::uint16_t version_;
  std::size_t positions_at_;  // asked for every victim of a night
};

}  // namespace vaultrax
