// The rules a night and its undo keep. Each is something a test can break.
//
// What the night records
//  1. A commit point. Once every victim's balance and messages and the
//     robber's credits are written, the night syncs TWUSER.DAT, TWSMF.DAT
//     and ALIENS.DAT and writes its commit record (the news it is about to
//     append, under a check of its own), synced. A stopped night that
//     committed is finished forward: its missing news lines appended, then
//     the journal removed. It is never undone, as play may already have
//     spent the loot.
//  2. Exact progress. The plan holds each victim's record number, the
//     identity of its record (a hash of the name) and its balance at the
//     money count; a balance the robbery pass finds changed is journaled
//     before it is overwritten, and a victim no longer eligible is marked
//     skipped. A count, stored through a shared mapping after each balance
//     write, is exact after a kill; a durable mark every 4,096 victims,
//     written after TWUSER.DAT and TWSMF.DAT are synced and then synced
//     itself, survives a power cut. The journal records the boot it ran in.
//  3. Refuse what cannot be undone. A game file with the append-only or the
//     immutable attribute is refused at its open, as one that cannot be
//     written; the journal is made with the room its undo's marks need.
//  4. The game day in place. The start-up write-back of a game day of 0
//     writes its two bytes in place and is not journaled: every run sets it.
//  5. A lock that cannot be replaced from under it. TWUSER.DAT's name must
//     lead to the locked file before the journal is written and after the
//     last write; a POSIX or OFD lock of another program on it refuses the
//     run; the night holds a lock on its journal, so that a run that locked
//     a TWUSER.DAT renamed over it cannot act on the journal of a night
//     still running.
//
// What the undo does
//  6. Only what the evidence proves. In the night's own run, and on the
//     boot, mount and mount namespace the night ran in, the
//     mapped count gives the victims reached exactly, and only the one
//     after them, when the mark set before each balance write names it, may
//     have been in the middle of its write (a write that failed is read back
//     before the night stops, and one that left the record as it was is no
//     write); after a reboot
//     only the durable mark proves anything, and every victim past it is in
//     an uncertain band. A proven victim whose record still has its identity
//     gets its old balance back when it holds the night's value, or a split
//     of the night's and the old value at a 512-byte boundary (a torn
//     write); otherwise the game's change is kept and the night's share
//     given back, unless the balance is 0.0 or less, which play reaches
//     whatever the night did. In the band only a record holding exactly the
//     night's value, when that is not 0.0, is undone. Every other record
//     that holds neither its old value nor a state the undo could put right,
//     and every record whose identity changed, is left as the game has it
//     and named in the report. Victims never reached are not touched. The
//     robber's credits follow the same rules, with the cap of 2,000,000 a
//     value play can reach, and credits that would go below 0 left as they
//     are. No arithmetic is done on a guess.
//  7. Idempotent. The balances are undone in steps of 4,096 victims: what
//     each step will write is journaled and synced first, then written and
//     synced, then the step is marked done and synced. A step found half
//     done writes only where a record still holds the value it was judged
//     by, and names the others; a step marked done is never judged again.
//     The robber's step goes the same way. The messages are judged anew
//     from what the file holds (a message readdressed before is still known
//     as the night's), which only ever lets the undo do less. What each step
//     named or left is kept in the journal, and the journal is removed only
//     once the report is on the console and in the log: a run stopped
//     before that tells the whole of it again. On the boot that stopped a
//     step its count says which writes happened, while the step's records
//     agree with it.
//  8. No game record moved or lost. The night's own records, and zero-filled
//     or torn ones where the night appended, are cut only where nothing of
//     the game's follows them; where the game's records follow, they stay
//     where they are, the night's messages are readdressed to no player
//     (ToPlayer 0) and the report says so. A cut is made only while no
//     other program has the file open, under a lease that makes one that
//     opens it wait, the length asked again under it; a file another
//     program has open is not cut, as if the game's records followed. A
//     partial last record the night overwrote is put back only when
//     nothing follows it. A file that no longer holds its last record
//     before the night where it was (purged, rewritten) is left alone.
//  9. Trust nothing it reads. A journal that breaks a rule of the plan is
//     refused whole (night_journal.h), and so is a state area no run leaves.
//     A record past the end of its file now is skipped and named. A journal
//     of the first version is read: its progress and identities unknown,
//     every victim is in the band and its news may be there to take out.
//     A failed step says so, and the next run takes the undo up again.
#include "recovery/night_undo.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <map>
#include <set>

#include "calendar/calendar.h"
#include "gamedata/game_config.h"
#include "gamedata/game_path.h"
#include "gamedata/game_file.h"
#include "gamedata/io_error.h"
#include "gamedata/message_news_files.h"
#include "gamedata/records.h"
#include "gamedata/robbery_share.h"
#include "recovery/appended_records.h"
#include "recovery/balance_judgement.h"
#include "recovery/file_verdict.h"
#include "recovery/named_figures.h"
#include "platform/boot_id.h"
#include "platform/durable_file.h"
#include "platform/exit_codes.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "recovery/recovery_steps.h"

namespace vaultrax {
namespace {

constexpr std::size_t kCreditsSize = kReal48Size;
constexpr int kMostScans = 8;  // looks at a file another program keeps appending to
// Records of an appended file looked at together: a night of 65,535 victims
// appends 24 MB of messages, read a window at a time.
constexpr std::size_t kWindowRecords = 4096;

enum class ProvenRecord : std::uint8_t { kNone, kNight, kGame };

// One of the game's files, opened for the undo by its own steps.
// A failed step ends the run after failed_line.
struct UndoFile {
  const char* bare_name;
  std::size_t record_size;
  int exit_code;
  std::string_view failed_line;
  platform::RecordFile file{};

  void StopOnFailure(int code, const std::string& context, int exit_code) const {
    vaultrax::StopOnFailure(code, context, exit_code, failed_line);
  }

  std::string Name() const { return GameFileName(bare_name); }
  void Open() { StopOnFailure(platform::OpenReadWrite(Name(), file), "OPENING " + Name(), exit_code); }
  void OpenOrCreate() {
    int code = platform::OpenReadWrite(Name(), file);
    if (code == kFileNotFound) {
      code = platform::CreateReadWriteAppending(Name(), file);
      if (code == kIoOk) code = platform::CloseFile(file);
      if (code == kIoOk) code = platform::OpenReadWrite(Name(), file);
    }
    StopOnFailure(code, "OPENING " + Name(), exit_code);
  }
  // Every write lands at the end, but for WriteAt's.
  void OpenOrCreateAppending() {
    int code = platform::OpenReadWriteAppending(Name(), file);
    if (code == kFileNotFound) code = platform::CreateReadWriteAppending(Name(), file);
    StopOnFailure(code, "OPENING " + Name(), exit_code);
  }
  void Append(std::span<const std::uint8_t> bytes, const std::string& what) {
    StopOnFailure(platform::AppendExact(file, bytes, false), "WRITING " + what + Name(), exit_code);
  }
  bool OpenIfThere() {
    const int code = platform::OpenReadWrite(Name(), file);
    if (code == kFileNotFound) return false;
    StopOnFailure(code, "OPENING " + Name(), exit_code);
    return true;
  }
  std::uint64_t Length() {
    std::uint64_t length = 0;
    StopOnFailure(platform::QueryLength(file, length), "READING " + Name(), exit_code);
    return length;
  }
  void ReadAt(std::uint64_t offset, std::span<std::uint8_t> bytes, const std::string& what) {
    NoteIoResult(platform::SeekTo(file, offset));
    StopOnFailure(platform::ReadExact(file, bytes), "READING " + what + Name(), exit_code);
  }
  void WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes, const std::string& what) {
    StopOnFailure(TryWriteAt(offset, bytes), "WRITING " + what + Name(), exit_code);
  }
  int TryWriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    NoteIoResult(platform::SeekTo(file, offset));
    return platform::WriteExact(file, bytes);
  }
  // What the file holds after a failed write, read without a stop.
  bool Peek(std::uint64_t offset, std::span<std::uint8_t> bytes) {
    return platform::SeekTo(file, offset) == kIoOk && platform::ReadExact(file, bytes) == kIoOk;
  }
  void Cut(std::uint64_t length) {
    StopOnFailure(platform::TruncateRecordFile(file, length), "WRITING " + Name(), exit_code);
  }
  // False where another program has the file open, or it cannot be held:
  // then nothing may be cut.
  bool HoldAgainstWriters() {
    const int code = platform::HoldAgainstWriters(file);
    if (code == kSharingViolation) return false;
    StopOnFailure(code, "OPENING " + Name(), exit_code);
    return true;
  }
  void ReleaseWriters() { StopOnFailure(platform::ReleaseWriters(file), "WRITING " + Name(), exit_code); }
  // Before a cut judged at length: held from the length's last look to the
  // cut, so that a program that opens the file meanwhile waits and its
  // records land after the cut. One that has it open could append at any
  // moment (kRefused: no cut at all); a record appended since the scan
  // (kMoved: looked at again) goes with nothing.
  enum class CutHold { kHeld, kRefused, kMoved };
  CutHold HoldForCut(std::uint64_t length) {
    if (!HoldAgainstWriters()) return CutHold::kRefused;
    if (Length() == length) return CutHold::kHeld;
    ReleaseWriters();
    return CutHold::kMoved;
  }
  void SyncData() { StopOnFailure(platform::SyncRecordFileData(file), "FLUSHING " + Name(), exit_code); }
  void Finish() {
    StopOnFailure(platform::SyncRecordFile(file), "FLUSHING " + Name(), exit_code);
    StopOnFailure(platform::CloseFile(file), "CLOSING " + Name(), exit_code);
  }
};

std::string RecordText(std::uint64_t n) { return "Record #" + RecordNumberText(n) + ", "; }

// Whether the file still holds its last whole record before the night where
// it was: where it does not (a purge, a rewrite), the offsets the journal
// knows say nothing of it any more.
bool KeptItsOldRecords(UndoFile& file, const FileBeforeAppends& before) {
  if (before.last_record.empty()) return true;
  const std::uint64_t boundary = before.old_length - before.old_tail.size();
  if (file.Length() < boundary) return false;
  std::vector<std::uint8_t> record(before.last_record.size());
  file.ReadAt(boundary - record.size(), record, "");
  return record == before.last_record;
}

// The one loop of every cut after an appended file's old end. A look
// judges what lies after boundary at length and returns where the game's
// records end (none: the look has done all there is to do); what follows
// them is cut by cut_back, under a hold on the file. A file that keeps
// growing under every look, or that another program has open, is not cut:
// the last look is told so (no_cut), that it may keep every record.
// False where nothing lies after boundary.
template <typename Look, typename CutBack>
bool LookAndCut(UndoFile& file, std::uint64_t boundary, Look look, CutBack cut_back) {
  bool cut_refused = false;
  for (int scan = 0; scan < kMostScans; ++scan) {
    const std::uint64_t length = file.Length();
    if (length <= boundary) return false;  // the night never got here, or the game cut it
    const bool no_cut = scan == kMostScans - 1 || cut_refused;
    const std::optional<std::uint64_t> game_end = look(length, no_cut);
    if (!game_end || no_cut || length <= *game_end) return true;
    const UndoFile::CutHold hold = file.HoldForCut(length);
    cut_refused = hold == UndoFile::CutHold::kRefused;
    if (hold != UndoFile::CutHold::kHeld) continue;
    cut_back(*game_end);
    file.ReleaseWriters();
    return true;
  }
  return true;
}

// The fields of a record checked one by one. A field a torn record lost is
// not held against it, but each one there must match, and one at least must
// be there: bytes that tell nothing are no one's.
class FieldCheck {
 public:
  explicit FieldCheck(const KnownBytes* known) : known_(known) {}
  template <typename Matches>
  FieldCheck& Field(std::size_t from, std::size_t size, Matches matches) {
    if (known_ != nullptr && !known_->Known(from, size)) return *this;
    ++seen_;
    fits_ = fits_ && matches();
    return *this;
  }
  // A text field a torn record kept only in part counts where its length
  // byte is there: each byte kept is what a text of the pattern has there.
  FieldCheck& Text(std::span<const std::uint8_t> record, TextField field, const TextPattern& pattern) {
    if (known_ == nullptr || known_->Known(field.offset, field.capacity + 1)) {
      return Field(field.offset, field.capacity + 1,
                   [&] { return TextFits(TextFieldView(record, field), pattern, field.capacity); });
    }
    if (!known_->Known(field.offset, 1)) return *this;
    ++seen_;
    fits_ = fits_ && PartFits(record, field, pattern);
    return *this;
  }
  bool Fits() const { return fits_ && seen_ > 0; }

 private:
  // The night's records are made anew: past its text a field holds zeros.
  bool PartFits(std::span<const std::uint8_t> record, TextField field, const TextPattern& pattern) const {
    const std::size_t length = record[field.offset];
    const auto cut = [&](const std::string& text) {
      return std::string_view(text).substr(0, std::min(text.size(), field.capacity));
    };
    const std::string_view prefix = cut(pattern.prefix);
    const std::string_view suffix = pattern.suffix;
    // A text cut to the capacity may have lost its end.
    const bool ends_whole = length < field.capacity;
    if (length > field.capacity || length < prefix.size()) return false;
    if (pattern.exact ? length != prefix.size() : ends_whole && length < prefix.size() + suffix.size()) return false;
    for (std::size_t i = 0; i < field.capacity; ++i) {
      if (!known_->Known(field.offset + 1 + i, 1)) continue;
      const std::uint8_t kept = record[field.offset + 1 + i];
      if (i >= length) {
        if (kept != 0) return false;
      } else if (i < prefix.size()) {
        if (kept != static_cast<std::uint8_t>(prefix[i])) return false;
      } else if (!pattern.exact && ends_whole && i >= length - suffix.size()) {
        if (kept != static_cast<std::uint8_t>(suffix[i - (length - suffix.size())])) return false;
      }
    }
    return true;
  }

  const KnownBytes* known_;
  int seen_ = 0;
  bool fits_ = true;
};

// A record of line `which` of the night's, all of it there, or what a torn
// record kept of it.
using LineFits = std::function<bool(std::span<const std::uint8_t> record, std::size_t which, const KnownBytes* known)>;

// The night's lines in the order it appended them, each at most once: a
// look-alike of a line already passed is the game's. found, when given,
// gets the line of each record taken for the night's.
RecordMatcher LinesInOrder(std::size_t lines, LineFits fits, std::vector<std::size_t>* found = nullptr) {
  auto next = std::make_shared<std::size_t>(0);
  RecordMatcher matcher;
  matcher.night = [lines, fits, next, found](std::span<const std::uint8_t> record, std::uint64_t) {
    for (std::size_t which = *next; which < lines; ++which) {
      if (!fits(record, which, nullptr)) continue;
      *next = which + 1;
      if (found != nullptr) found->push_back(which);
      return true;
    }
    return false;
  };
  matcher.torn = [lines, next](std::uint64_t) { *next = std::min(lines, *next + 1); };
  matcher.could_be_night = [lines, fits](std::span<const std::uint8_t> record, const KnownBytes& known, std::uint64_t) {
    for (std::size_t which = 0; which < lines; ++which) {
      if (fits(record, which, &known)) return true;
    }
    return false;
  };
  return matcher;
}

// The news a committed night appends is one write of its lines: where the
// file holds it, a block of that many records from a record boundary, each
// record the night's line or torn where it could be; a power cut may have
// kept only the block's start, the file then ending inside it. A game's copy
// of a line is no such block. Offset to line; empty where none is.
std::map<std::uint64_t, std::size_t> NightsNewsBlock(std::span<const std::uint8_t> region, std::uint64_t start,
                                                     std::size_t lines, const LineFits& fits) {
  std::map<std::uint64_t, std::size_t> block;
  std::array<std::uint8_t, kNewsRecordSize> record{};
  // A write cut short ends where a sector of it did, or inside a record;
  // a game's copy of a line ending the file does neither, as a rule.
  const bool cut_short = region.size() % kNewsRecordSize != 0 || (start + region.size()) % kSectorSize == 0;
  for (std::size_t at = 0; at < region.size(); at += kNewsRecordSize) {
    bool all = true;
    std::size_t which = 0;
    for (; which < lines && all; ++which) {
      const std::size_t from = at + which * kNewsRecordSize;
      // The file ends inside the block: what is past its end never landed.
      if (from + kNewsRecordSize > region.size()) {
        all = cut_short;
        break;
      }
      std::copy_n(region.begin() + static_cast<std::ptrdiff_t>(from), kNewsRecordSize, record.begin());
      const KnownBytes known(record, start + from, record.size());
      all = known.All() ? fits(record, which, nullptr) : (!known.Any() || fits(record, which, &known));
    }
    if (!all || which == 0) continue;
    for (std::size_t line = 0; line < which; ++line) block[start + at + line * kNewsRecordSize] = line;
    break;
  }
  return block;
}

// The second version appended the news a line a write: a night stopped
// between them left its first lines, the last maybe torn. Each record taken
// for the night's next line (or a later one), in order, and each torn one
// holding the place of the next, go into block (offset to line) and found.
constexpr std::uint16_t kLastVersionWithALineAWrite = 2;

RecordMatcher NewsLineWrites(std::size_t lines, const LineFits& fits, std::map<std::uint64_t, std::size_t>& block,
                             std::vector<std::size_t>& found) {
  auto next = std::make_shared<std::size_t>(0);
  RecordMatcher matcher;
  matcher.night = [lines, fits, next, &block, &found](std::span<const std::uint8_t> record, std::uint64_t offset) {
    for (std::size_t which = *next; which < lines; ++which) {
      if (!fits(record, which, nullptr)) continue;
      *next = which + 1;
      block[offset] = which;
      found.push_back(which);
      return true;
    }
    return false;
  };
  matcher.could_be_night = [lines, fits, next](std::span<const std::uint8_t> record, const KnownBytes& known,
                                               std::uint64_t) { return *next < lines && fits(record, *next, &known); };
  matcher.torn = [lines, next, &block](std::uint64_t offset) {
    if (*next < lines) block[offset] = *next;
    *next = std::min(lines, *next + 1);
  };
  return matcher;
}

BalanceBytes BalanceBytesOf(double value) {
  BalanceBytes bytes{};
  WriteDouble(bytes, 0, value);
  return bytes;
}

// The night's first record written over a partial one, whose new length
// reached the disk without its bytes: the old part, then zeros. It is the
// night's torn record, not a whole record of the game's.
void MarkLengthWithoutBytes(std::vector<ScannedRecord>& records, std::span<const std::uint8_t> region,
                            const std::vector<std::uint8_t>& old_tail) {
  if (old_tail.empty() || records.empty() || records.front().kind != RecordKind::kGame) return;
  const auto first = region.first(records.front().size);
  if (first.size() <= old_tail.size() || !std::equal(old_tail.begin(), old_tail.end(), first.begin())) return;
  if (std::all_of(first.begin() + static_cast<std::ptrdiff_t>(old_tail.size()), first.end(),
                  [](std::uint8_t b) { return b == 0; })) {
    records.front().kind = RecordKind::kTorn;
  }
}

// Why the mapped progress is not the page cache the night wrote, where
// the night's boot is: nothing else proves it.
enum class MappingUnproven { kNo, kMountChanged, kNoUniqueMountId, kAnotherMountNamespace };

// The night's boot, the same unique mount id of TWUSER.DAT, read in the
// same mount namespace: only these prove that the mapping read is the one
// the night wrote. Mount and peer-group ids are reused after a remount,
// and a file system's UUID or f_fsid comes from the disk: no other signal
// lifts a guess to a proof.
MappingUnproven WhyMappingUnproven(const NightJournal& journal) {
  if (journal.mount_id == 0) return MappingUnproven::kNoUniqueMountId;
  // Another namespace's mounts have ids of their own: said first, as the
  // cause (a service's sandbox) rather than the remount it looks like.
  const std::uint64_t mount_namespace = platform::MountNamespaceId();
  if (journal.mount_namespace != 0 && mount_namespace != journal.mount_namespace) {
    return MappingUnproven::kAnotherMountNamespace;
  }
  const std::uint64_t now = platform::UniqueMountIdOf(GameFileName(kPlayerFileName));
  if (now == 0) return MappingUnproven::kNoUniqueMountId;
  if (now != journal.mount_id) return MappingUnproven::kMountChanged;
  // A journal that kept no namespace proves nothing of it.
  if (journal.mount_namespace == 0 || mount_namespace == 0) return MappingUnproven::kAnotherMountNamespace;
  return MappingUnproven::kNo;
}

// What the evidence says of the night's progress.
struct Evidence {
  std::size_t proven = 0;     // victims [0, proven) were reached
  std::size_t band_end = 0;   // victims [proven, band_end) may have been
  std::size_t messages_end = 0;  // victims [0, messages_end) may have messages
  bool robber_proven = false;
  bool robber_in_band = false;
  // The night's boot, but not a mapping proven its own.
  MappingUnproven unproven = MappingUnproven::kNo;
  bool page_cache = false;  // the page cache the night wrote: the night's process, or proven as above
  bool mapped = false;  // the mapped progress is trusted: that page cache, and the files agree
};

// trust_mapped: false where the files showed the mapped progress wrong.
// same_process: the night's own run, which undoes through its own count.
Evidence Weigh(const NightJournal& journal, const NightState& state, bool trust_mapped, bool same_process) {
  Evidence evidence;
  const std::size_t victims = journal.victims.size();
  const bool same_boot = !journal.legacy && journal.boot_id != platform::BootId{} &&
                         journal.boot_id == platform::CurrentBootId();
  if (same_boot && !same_process) evidence.unproven = WhyMappingUnproven(journal);
  evidence.page_cache = !journal.legacy && (same_process || (same_boot && evidence.unproven == MappingUnproven::kNo));
  if (evidence.page_cache && trust_mapped) {
    evidence.mapped = true;
    evidence.proven = state.Reached();
    // Only the victim whose write was under way may hold either value; a
    // journal before the balance's in-flight mark cannot tell which it was.
    const std::optional<std::uint32_t> in_flight = state.BalanceInFlight();
    const bool maybe_written = !in_flight || *in_flight == evidence.proven + 1;
    evidence.band_end = std::min(victims, evidence.proven + (maybe_written ? 1 : 0));
    // A victim's messages follow the count that takes it in.
    evidence.messages_end = evidence.proven;
    evidence.robber_proven = state.Robber() == RobberProgress::kPaid;
    evidence.robber_in_band = state.Robber() == RobberProgress::kBeingPaid;
  } else {
    evidence.proven = journal.legacy ? 0 : std::min<std::size_t>(state.Durable(), victims);
    evidence.band_end = victims;
    evidence.messages_end = victims;
    // The commit marks every victim durable, and the robber with them.
    evidence.robber_proven = !journal.legacy && victims > 0 && state.Durable() == victims;
    evidence.robber_in_band = !evidence.robber_proven;
  }
  return evidence;
}

class NightUndo {
 public:
  NightUndo(const NightJournal& journal, NightState& state, platform::RecordFile& journal_file, bool same_process)
      : journal_(journal),
        state_(state),
        journal_file_(journal_file),
        same_process_(same_process),
        evidence_(Weigh(journal, state, true, same_process)),
        night_key_(NightKey(journal)),
        night_of_(FormatDateText(journal.night_date)),
        failed_line_(UndoFailedLine(night_of_)) {
    for (std::size_t i = 0; i < state.ChangeCount(); ++i) {
      // An entry that never reached the disk whole is no change: its victim
      // lies past the durable mark, which is written only after it.
      const std::optional<VictimChange> change = state.Change(i);
      if (!change) continue;
      if (change->flags & kChangeSkipped) skipped_.insert(change->index);
      if (change->flags & kChangeBalance) read_.push_back(*change);
    }
  }

  // Every step, each marked done; then the report, made from the marks, so
  // that a run after a stop tells all of it again.
  std::vector<std::string> Run() {
    players_.Open();
    aliens_.Open();
    // The mapped progress is the files' only while they agree with it: a
    // file system shut down and mounted again where the kernel gives no
    // unique mount id loses what was not synced, the mapping's pages too.
    // Looked at only before the undo's first write, and the verdict kept.
    if (evidence_.mapped && state_.Done() == RecoveryDone::kNo) {
      const bool first_look = !state_.FilesDisagreed() && state_.BalancesUndone() == 0 &&
                              !state_.JudgedStep().has_value() && state_.PlayersFile() == PlayersFileVerdict::kNotJudged &&
                              state_.RobberUndoState() == RobberUndo::kNotJudged;
      if (state_.FilesDisagreed() || (first_look && !FilesAgreeWithTheMapping())) {
        evidence_ = Weigh(journal_, state_, false, same_process_);
        if (!state_.FilesDisagreed()) {
          state_.SetFilesDisagreed();
          SyncJournal();
        }
      }
    }
    FindPositions();
    if (evidence_.unproven != MappingUnproven::kNo && state_.Done() == RecoveryDone::kNo) NoteMappingUnproven();
    ReadNamed();
    ReadPlayerCount();
    if (state_.PlayersFile() == PlayersFileVerdict::kNotJudged) {
      const ArithmeticVerdict verdict = JudgePlayersFile();
      // The verdict's half that the journal has no room for, durable before it.
      if (named_.Undecided(night_key_) != (verdict == ArithmeticVerdict::kUndecided)) {
        named_.SetUndecided(night_key_, verdict == ArithmeticVerdict::kUndecided);
        WriteNamed();
      }
      state_.SetPlayersFile(verdict == ArithmeticVerdict::kReplaced ? PlayersFileVerdict::kNotTheNights
                                                                    : PlayersFileVerdict::kTheNights);
      SyncJournal();
    }
    arithmetic_ = state_.PlayersFile() != PlayersFileVerdict::kTheNights ? ArithmeticVerdict::kReplaced
                  : named_.Undecided(night_key_)                          ? ArithmeticVerdict::kUndecided
                                                                          : ArithmeticVerdict::kTheNights;
    // A TWUSER.DAT put back or replaced proves nothing: every victim is
    // judged as one in the uncertain band, where only the night's own value
    // is undone and nothing is given by arithmetic.
    if (arithmetic_ == ArithmeticVerdict::kReplaced) evidence_.proven = 0;
    another_game_ = AnotherGamesPlayers();
    if (state_.Done() == RecoveryDone::kNo && !another_game_) {
      UndoBalances();
      UndoRobber();
      // A message or news file the game has since removed holds nothing of the night.
      const bool messages_there = !state_.MessagesUndone() && messages_.OpenIfThere();
      // Messages that must stay go to record 0, which the game keeps for no
      // player; where record 0 is a player they keep their victims' address.
      if (messages_there && RecordZeroIsAPlayer()) {
        state_.SetMessagesKeepTheirAddress();
        SyncJournal();
      }
      const std::size_t messages_left = messages_there ? UndoAppended(messages_, journal_.messages, AppendedFile::kMessages) : 0;
      if (!state_.MessagesUndone()) {
        state_.SetAppendedLeft(AppendedFile::kMessages, static_cast<std::uint32_t>(messages_left));
        state_.SetAppendedUndone(AppendedFile::kMessages);
        SyncJournal();
      }
      const bool news_there = journal_.legacy && !state_.NewsUndone() && news_.OpenIfThere();
      const std::size_t news_left = news_there ? UndoAppended(news_, journal_.news, AppendedFile::kNews) : 0;
      if (!state_.NewsUndone()) {
        state_.SetAppendedLeft(AppendedFile::kNews, static_cast<std::uint32_t>(news_left));
        state_.SetAppendedUndone(AppendedFile::kNews);
        SyncJournal();
      }
      if (messages_there) messages_.Finish();
      if (news_there) news_.Finish();
    }
    std::vector<std::string> lines = Report();
    players_.Finish();
    aliens_.Finish();
    state_.SetDone(RecoveryDone::kUndone);
    SyncJournal();
    // The undecided mark serves the steps; with no figure of this night it
    // would leave a file with nothing to apply.
    const bool figures = std::any_of(named_.figures.begin(), named_.figures.end(),
                                     [&](const NamedFigure& figure) { return figure.night == night_key_; });
    if (named_.Undecided(night_key_) && !figures) {
      named_.SetUndecided(night_key_, false);
      WriteNamed();
    }
    return lines;
  }

 private:
  void SyncJournal() { SyncJournalFile(journal_file_, failed_line_); }

  void ReadNamed() {
    bool damaged = false;
    StopOnFailure(ReadNamedFigures(named_, damaged), "READING " + GameFileName(kNamedFiguresName), kExitJournal,
                  failed_line_);
  }
  void WriteNamed() {
    StopOnFailure(WriteNamedFigures(named_), "WRITING " + GameFileName(kNamedFiguresName), kExitJournal, failed_line_);
    named_changed_ = false;
  }
  const NamedFigure* FigureOf(NamedFile file, std::uint16_t record) const {
    for (const NamedFigure& figure : named_.figures) {
      if (figure.file == file && figure.record == record && figure.night == night_key_) return &figure;
    }
    return nullptr;
  }

  // TWCFIG.DAT's player count now: a victim past it is no player the game
  // counts, and only that victim loses its proof.
  void ReadPlayerCount() {
    std::vector<std::uint8_t> config;
    if (platform::ReadWholeFile(GameFileName(kConfigFileName), 64 * 1024, config) != kIoOk ||
        config.size() < kConfigRecordSize) {
      return;
    }
    ConfigRecord record;
    std::copy_n(config.begin(), kConfigRecordSize, record.bytes.begin());
    player_count_ = PlayerRecordCount(record);
  }
  bool PastThePlayerCount(std::size_t victim) const {
    return player_count_ && *player_count_ < journal_.victims.Number(victim);
  }

  // The balance the robbery pass overwrote: the one it found, where that
  // differs from the count's.
  BalanceBytes OverwrittenBalance(std::size_t victim) const {
    for (auto change = read_.rbegin(); change != read_.rend(); ++change) {
      if (change->index == victim) return change->old_balance;
    }
    return journal_.victims.CountedBalance(victim);
  }

  // players_length: TWUSER.DAT's, asked once for the step (the undo never changes it).
  UndoIntent Judge(std::size_t victim, std::uint64_t players_length) {
    UndoIntent intent;
    if (victim >= evidence_.band_end || skipped_.contains(static_cast<std::uint32_t>(victim))) return intent;
    const std::uint16_t number = journal_.victims.Number(victim);
    const std::uint64_t at = std::uint64_t{number} * kPlayerRecordSize;
    if (players_length < at + kPlayerRecordSize) {
      intent.action = UndoAction::kLeaveAndReport;
      return intent;
    }
    PlayerRecord record;
    players_.ReadAt(at, record.bytes, RecordText(number));
    BalanceBytes now{};
    std::copy_n(record.bytes.begin() + kBankBalanceOffset, now.size(), now.begin());
    const BalanceBytes old = OverwrittenBalance(victim);
    const BalanceBytes night = BalanceBytesOf(TakeShare(ReadDouble(old, 0), ShareOf(journal_.take_percent)).balance_left);
    const bool same_record =
        journal_.legacy || RecordIdentity(CountedText(record.bytes, kPlayerName)) == journal_.victims.Identity(victim);
    const bool limited = PastThePlayerCount(victim);
    // After a reboot a victim of the band that played is named with what it
    // gets if the night's write reached it: the operator knows whether a
    // backup was put back or a power cut came.
    const bool band_figures = !evidence_.mapped && arithmetic_ != ArithmeticVerdict::kReplaced && !limited;
    return JudgeVictim({old, night, now, at + kBankBalanceOffset, same_record, victim < evidence_.proven && !limited},
                       arithmetic_ == ArithmeticVerdict::kTheNights, band_figures);
  }

  // Whether the step's records agree with its count: none it has done still
  // holds the value it was judged by, none it has not done holds the value
  // it writes. Where a remount goes unseen, a count can be lost with the
  // journal's unsynced page, or a write with the file's.
  bool TheCountAgrees(std::size_t first, std::size_t last, std::uint64_t players_length) {
    const std::size_t applied = state_.StepApplied();
    const std::size_t in_flight = state_.StepInFlight();
    for (std::size_t i = first; i < last; ++i) {
      const std::optional<UndoIntent> intent = state_.Intent(i - first);
      // The victim the count stops at may hold either value.
      if (!intent || intent->action != UndoAction::kWrite || (i == applied && in_flight == i + 1)) continue;
      if (HoldsBalance(i, i < applied ? intent->before : intent->after, players_length)) return false;
    }
    return true;
  }

  bool HoldsBalance(std::size_t victim, const BalanceBytes& value, std::uint64_t players_length) {
    const std::optional<BalanceBytes> now = BalanceNow(victim, players_length);
    return now && *now == value;
  }

  // The victim's balance as TWUSER.DAT holds it; none past the file's end.
  std::optional<BalanceBytes> BalanceNow(std::size_t victim, std::uint64_t players_length) {
    const std::uint16_t number = journal_.victims.Number(victim);
    const std::uint64_t at = std::uint64_t{number} * kPlayerRecordSize + kBankBalanceOffset;
    if (players_length < at + kVictimOldBalanceSize) return std::nullopt;
    BalanceBytes now{};
    players_.ReadAt(at, now, RecordText(number));
    return now;
  }

  // A record still holding the value it was judged by gets the step's
  // value; one that changed since is the game's now.
  // retried: the step was judged by an earlier run, whose writes may have
  // happened and been played on since.
  void Apply(std::size_t victim, const UndoIntent& intent, std::uint64_t players_length, bool retried) {
    if (intent.action == UndoAction::kLeaveAndReport) {
      state_.SetLeftAndReported(victim);
      if (NamesAFigure(intent)) {
        named_.Add({NamedFile::kPlayers, journal_.victims.Number(victim), intent.before, intent.after, night_key_});
        named_changed_ = true;
      }
      return;
    }
    if (intent.action != UndoAction::kWrite) return;
    const std::optional<BalanceBytes> read = BalanceNow(victim, players_length);
    if (!read) {
      state_.SetLeftAndReported(victim);
      return;
    }
    BalanceBytes now = *read;
    if (now == intent.after) return;
    const std::uint16_t number = journal_.victims.Number(victim);
    const std::uint64_t at = std::uint64_t{number} * kPlayerRecordSize + kBankBalanceOffset;
    // A value play reaches whatever was there (everything withdrawn) proves
    // nothing on a retry: the earlier run's write may lie under it.
    if (now != intent.before || (retried && !(ReadDouble(now, 0) > 0.0))) {
      state_.SetLeftAndReported(victim);
      return;
    }
    const int code = players_.TryWriteAt(at, intent.after);
    if (code == kIoOk) return;
    // A failed write that left the record as it was never happened: a retry
    // judges it anew from what play leaves.
    if (players_.Peek(at, now) && now == intent.before) state_.SetStepInFlight(0);
    players_.StopOnFailure(code, "WRITING " + RecordText(number) + players_.Name(), players_.exit_code);
  }

  void UndoBalances() {
    const std::size_t end = evidence_.band_end;
    while (state_.BalancesUndone() < end) {
      const std::size_t first = state_.BalancesUndone();
      const std::size_t last = std::min(end, first + kVictimsPerMark);
      const std::uint64_t players_length = players_.Length();
      // Each mark only after what it vouches for is durable, then synced
      // itself: the intents before the mark that trusts them, the step's
      // writes and names before the mark that says it is done.
      const auto step = static_cast<std::uint32_t>(first);
      const platform::BootId boot = platform::CurrentBootId();
      const bool retried = state_.JudgedStep() == step;
      if (!retried) {
        for (std::size_t i = first; i < last; ++i) state_.SetIntent(i - first, step, Judge(i, players_length));
        state_.SetUndoBoot(boot);
        state_.SetStepApplied(step);
        state_.SetStepInFlight(0);
        SyncJournal();
        state_.SetJudgedStep(step);
        SyncJournal();
      }
      // On the boot and mount of the run that stopped in this step, its count says
      // exactly which writes happened: the rest never did, and are judged
      // again from what play left.
      const bool counted = retried && boot != platform::BootId{} && state_.UndoBoot() == boot && evidence_.page_cache &&
                           state_.StepApplied() >= first && state_.StepApplied() <= last &&
                           TheCountAgrees(first, last, players_length);
      const std::size_t applied = counted ? state_.StepApplied() : first;
      const std::size_t in_flight = counted ? state_.StepInFlight() : 0;
      for (std::size_t i = applied; i < last; ++i) {
        state_.SetStepInFlight(static_cast<std::uint32_t>(i + 1));
        if (counted && in_flight != i + 1) {
          Apply(i, Judge(i, players_length), players_length, false);
        } else {
          // An intent that fails its check cannot say whether its write happened.
          const std::optional<UndoIntent> intent = state_.Intent(i - first);
          Apply(i, intent.value_or(UndoIntent{UndoAction::kLeaveAndReport, {}, {}}), players_length, retried);
        }
        state_.SetStepApplied(static_cast<std::uint32_t>(i + 1));
      }
      players_.SyncData();
      SyncJournal();
      if (named_changed_) WriteNamed();
      state_.SetBalancesUndone(static_cast<std::uint32_t>(last));
      SyncJournal();
    }
  }

  // The loot the night gave the robber, worked out again from the plan
  // where the night did not get to journal what it wrote.
  Real48 NightCredits() const {
    if (state_.Robber() != RobberProgress::kNotPaid) return Real48{state_.RobberCredits()};
    const double share = ShareOf(journal_.take_percent);
    Real48 stolen;
    for (std::size_t i = 0; i < journal_.victims.size(); ++i) {
      if (skipped_.contains(static_cast<std::uint32_t>(i))) continue;
      stolen = AddTaken(stolen, TakeShare(ReadDouble(OverwrittenBalance(i), 0), share).taken);
    }
    return CreditsWithLoot(Real48{journal_.old_credits}, stolen);
  }

  UndoIntent JudgeRobber() {
    UndoIntent intent;
    if (!evidence_.robber_proven && !evidence_.robber_in_band) return intent;
    const std::uint64_t at = std::uint64_t{journal_.robber} * kAlienRecordSize;
    if (aliens_.Length() < at + kAlienRecordSize) {
      intent.action = UndoAction::kLeaveAndReport;
      return intent;
    }
    AlienRecord alien;
    aliens_.ReadAt(at, alien.bytes, RecordText(journal_.robber));
    const bool aliens_moved = NotTheNightsFile(journal_.files.aliens, GameFileName(kAlienFileName));
    CreditsCase c;
    c.old = Real48{journal_.old_credits};
    c.night = NightCredits();
    c.now = Credits(alien);
    c.offset = at + kCreditsOffset;
    c.same_record = journal_.legacy || RecordIdentity(CountedText(alien.bytes, kAlienName)) == journal_.robber_identity;
    c.proven = evidence_.robber_proven;
    c.arithmetic = RobberArithmeticAllowed(evidence_.mapped && evidence_.robber_proven, aliens_moved, arithmetic_);
    // Named with a figure as a balance is: never where a file shows itself
    // put back, nor for the robber in flight on the night's page cache.
    c.figures = !aliens_moved && arithmetic_ != ArithmeticVerdict::kReplaced &&
                (evidence_.robber_proven || !evidence_.mapped);
    return JudgeCredits(c);
  }

  // What the robber's step decided is kept: a record it named stays named.
  void UndoRobber() {
    if (state_.RobberUndoState() == RobberUndo::kDone) return;
    if (state_.RobberUndoState() == RobberUndo::kNotJudged) {
      state_.SetRobberIntent(JudgeRobber());
      SyncJournal();
      state_.SetRobberUndoState(RobberUndo::kJudged);
      SyncJournal();
    }
    const UndoIntent intent = state_.RobberIntent();
    const std::uint64_t at = std::uint64_t{journal_.robber} * kAlienRecordSize + kCreditsOffset;
    std::array<std::uint8_t, kCreditsSize> before{};
    std::array<std::uint8_t, kCreditsSize> after{};
    std::copy_n(intent.before.begin(), kCreditsSize, before.begin());
    std::copy_n(intent.after.begin(), kCreditsSize, after.begin());
    bool named = intent.action == UndoAction::kLeaveAndReport;
    if (intent.action == UndoAction::kWrite) {
      if (aliens_.Length() < at + kCreditsSize) {
        named = true;
      } else {
        std::array<std::uint8_t, kCreditsSize> now{};
        aliens_.ReadAt(at, now, RecordText(journal_.robber));
        if (now != after && now != before) {
          named = true;
        } else if (now != after) {
          const int code = aliens_.TryWriteAt(at, after);
          if (code != kIoOk) {
            // Never written: a retry judges the robber anew from what play leaves.
            if (aliens_.Peek(at, now) && now == before) {
              state_.SetRobberUndoState(RobberUndo::kNotJudged);
              SyncJournal();
            }
            aliens_.StopOnFailure(code, "WRITING " + RecordText(journal_.robber) + aliens_.Name(), aliens_.exit_code);
          }
        }
      }
    }
    aliens_.SyncData();
    if (named && NamesAFigure(intent)) {
      named_.Add({NamedFile::kAliens, journal_.robber, intent.before, intent.after, night_key_});
      WriteNamed();
    }
    if (named) {
      // A write found overtaken by play is named without a figure.
      UndoIntent left = intent;
      if (left.action == UndoAction::kWrite) left.after = {};
      left.action = UndoAction::kLeaveAndReport;
      state_.SetRobberIntent(left);
    }
    state_.SetRobberUndoState(RobberUndo::kDone);
    SyncJournal();
  }

  // Whether record is victim's message `which`, all of it or what a torn
  // record kept of it.
  bool MessageFits(std::span<const std::uint8_t> record, std::size_t which, std::size_t victim,
                   const KnownBytes* known) const {
    // Addressed to no player: one an undo stopped since had readdressed.
    const auto to = [&] {
      const std::uint16_t player = ReadUint16(record, kToPlayerOffset);
      return player == journal_.victims.Number(victim) || player == 0;
    };
    return FieldCheck(known)
        .Field(kToPlayerOffset, 2, to)
        .Field(kMessageCodeOffset, 2, [&] { return ReadInt16(record, kMessageCodeOffset) == journal_.message_codes[which]; })
        .Text(record, kMessageDate, TextPattern{true, journal_.message_date, ""})
        .Text(record, kMessageText, journal_.message_texts[which])
        .Fits();
  }

  // The night's messages in the order it wrote them: for each victim it
  // reached, in record order, the first message, then the second.
  RecordMatcher MessageMatcher() {
    auto next = std::make_shared<std::pair<std::size_t, std::size_t>>(0, 0);  // victim, message
    const std::size_t bound = evidence_.messages_end;
    const auto fits = [this](std::span<const std::uint8_t> record, std::size_t which, std::size_t victim,
                             const KnownBytes* known) { return MessageFits(record, which, victim, known); };
    RecordMatcher matcher;
    // From the fourth version a victim's two messages are one write: a
    // whole record of the night's first is taken only with the second right
    // after it, whole or torn, and a second only right after its first.
    const bool pairs = state_.KeepsPositions() && !journal_.legacy;
    auto first_at = std::make_shared<std::uint64_t>(~std::uint64_t{0});
    matcher.night = [this, next, bound, fits, pairs, first_at](std::span<const std::uint8_t> record,
                                                               std::uint64_t offset) {
      if (const ProvenRecord at = ProvenAt(offset); at != ProvenRecord::kNone) return at == ProvenRecord::kNight;
      if (pairs && next->second == 1 && *first_at + kMessageRecordSize == offset) {
        if (fits(record, 1, next->first, nullptr)) {
          *next = std::pair(next->first + 1, std::size_t{0});
          return true;
        }
      }
      for (std::size_t victim = next->first; victim < bound; ++victim) {
        if (!UnprovenMessages(victim)) continue;
        for (std::size_t which = victim == next->first ? next->second : 0; which < 2; ++which) {
          // A second only right after its first, whole or torn.
          if (pairs && which == 1) continue;
          if (!fits(record, which, victim, nullptr)) continue;
          if (pairs && which == 0 && !SecondFollows(offset, victim, fits)) continue;
          *next = which == 1 ? std::pair(victim + 1, std::size_t{0}) : std::pair(victim, std::size_t{1});
          *first_at = offset;
          return true;
        }
      }
      return false;
    };
    // A torn record is the night's next one: nothing the night wrote before
    // it can come after it.
    matcher.torn = [this, next, bound, first_at](std::uint64_t offset) {
      std::size_t victim = next->first;
      while (victim < bound && !UnprovenMessages(victim)) ++victim;
      if (victim >= bound) return;
      const std::size_t which = victim == next->first ? next->second : 0;
      *next = which == 1 ? std::pair(victim + 1, std::size_t{0}) : std::pair(victim, std::size_t{1});
      *first_at = offset;
    };
    matcher.could_be_night = [this, next, bound, fits](std::span<const std::uint8_t> record, const KnownBytes& known,
                                                       std::uint64_t offset) {
      if (ProvenAt(offset) != ProvenRecord::kNone) return false;
      for (std::size_t victim = next->first; victim < bound; ++victim) {
        if (!UnprovenMessages(victim)) continue;
        for (std::size_t which = 0; which < 2; ++which) {
          if (fits(record, which, victim, &known)) return true;
        }
      }
      return false;
    };
    return matcher;
  }

  // Where the night's messages landed, where that is proven: on the
  // night's boot and mount what the mapping says of a victim reached,
  // after a reboot what a durable mark vouches for.
  void FindPositions() {
    const std::size_t vouched = evidence_.mapped ? state_.Reached() : state_.Durable();
    judged_.assign(journal_.victims.size(), false);
    // There another client's append may land where the night's offset says
    // its own did: no position is proof, and contents decide.
    if (platform::OnNetworkOrUserSpaceFileSystem(GameFileName(kMessageFileName))) return;
    for (std::size_t v = 0; v < std::min<std::size_t>(vouched, journal_.victims.size()); ++v) {
      if (skipped_.contains(static_cast<std::uint32_t>(v))) continue;
      const std::optional<MessagesPosition> position = state_.Position(v);
      if (!position) continue;
      positions_.push_back({position->offset, v, *position});
    }
    std::sort(positions_.begin(), positions_.end(),
              [](const ProvenPair& a, const ProvenPair& b) { return a.offset < b.offset; });
  }

  // The files as the mapped progress says the night left them: victims
  // reached past the durable mark do not hold their old balances beside
  // ones holding the night's, none past the count holds its night value,
  // and each position past the mark holds the night's two messages.
  bool FilesAgreeWithTheMapping() {
    const std::size_t victims = journal_.victims.size();
    const std::size_t durable = std::min<std::size_t>(state_.Durable(), victims);
    const std::size_t reached = std::min<std::size_t>(state_.Reached(), victims);
    const std::uint64_t players_length = players_.Length();
    // A robber the mapping has unpaid that holds the night's credits (the
    // cap proves nothing: play reaches it).
    if (state_.Robber() == RobberProgress::kNotPaid) {
      const std::uint64_t at = std::uint64_t{journal_.robber} * kAlienRecordSize + kCreditsOffset;
      std::array<std::uint8_t, kCreditsSize> now{};
      if (aliens_.Length() >= at + kCreditsSize) {
        aliens_.ReadAt(at, now, RecordText(journal_.robber));
        if (now == NightCredits().bytes && now != journal_.old_credits && DecodeReal48(Real48{now}) != kCreditsCap) {
          return false;
        }
      }
    }
    bool held_old = false;
    bool held_night = false;
    for (std::size_t v = durable; v < victims; ++v) {
      if (skipped_.contains(static_cast<std::uint32_t>(v))) continue;
      const std::uint16_t number = journal_.victims.Number(v);
      const std::uint64_t at = std::uint64_t{number} * kPlayerRecordSize;
      if (players_length < at + kPlayerRecordSize) continue;
      PlayerRecord record;
      players_.ReadAt(at, record.bytes, RecordText(number));
      if (RecordIdentity(CountedText(record.bytes, kPlayerName)) != journal_.victims.Identity(v)) continue;
      BalanceBytes now{};
      std::copy_n(record.bytes.begin() + kBankBalanceOffset, now.size(), now.begin());
      const BalanceBytes old = OverwrittenBalance(v);
      const BalanceBytes night = BalanceBytesOf(TakeShare(ReadDouble(old, 0), ShareOf(journal_.take_percent)).balance_left);
      // A balance of 0 or less is one play reaches whatever the night did.
      if (night == old || !(ReadDouble(night, 0) > 0.0)) continue;
      if (v >= reached && now == night) return false;
      if (v < reached && now == old) held_old = true;
      if (v < reached && now == night) held_night = true;
    }
    // Every victim reached holding its old value is a file put back, not
    // one that lost part of the night: the verdict on TWUSER.DAT says so.
    if (held_old && held_night) return false;
    // Every one at its old value is a game put back from before the night,
    // its messages with it: the verdict on TWUSER.DAT says so, not a loss.
    if (held_old || !state_.KeepsPositions()) return true;
    UndoFile look{kMessageFileName, kMessageRecordSize, kExitMessageFile, failed_line_};
    // A file that was there before the night and is gone now was deleted
    // by the game, the night's messages with it; one the night made may
    // have been lost with its directory's page.
    if (!look.OpenIfThere()) return journal_.messages.old_length > 0 || reached <= durable;
    const std::uint64_t length = look.Length();
    // A file rewritten since, or put in its place by the game, holds nothing
    // at the night's offsets to agree with.
    bool agree = true;
    if (!KeptItsOldRecords(look, journal_.messages) ||
        NotTheNightsFile(journal_.files.messages, GameFileName(kMessageFileName))) {
      look.StopOnFailure(platform::CloseFile(look.file), "CLOSING " + look.Name(), kExitMessageFile);
      return true;
    }
    // Where the next victim's messages would have gone: after the last
    // position, or at the old end.
    std::uint64_t next = journal_.messages.old_length - journal_.messages.old_tail.size();
    std::size_t unwritten = 0;  // the first victim whose messages the mapping has unwritten
    for (std::size_t v = 0; v < victims && agree; ++v) {
      if (skipped_.contains(static_cast<std::uint32_t>(v))) continue;
      const std::optional<MessagesPosition> position = v < reached ? state_.Position(v) : std::nullopt;
      if (!position) {
        unwritten = v;
        break;
      }
      next = position->offset + 2 * kMessageRecordSize;
      unwritten = v + 1;
      if (v < durable) continue;
      std::array<std::uint8_t, 2 * kMessageRecordSize> both{};
      if (length < position->offset + both.size()) {
        agree = false;
        break;
      }
      look.ReadAt(position->offset, both, "");
      agree = MessagesHash(both, state_.Version()) == position->hash;
    }
    // Its messages right there, torn, while the mapping says their write
    // never began: the mapping lost them. (Whole ones may be a game's
    // copy of them; only a power cut tears a record.)
    if (agree && unwritten < victims && unwritten + 1 > state_.MessagesInFlight() && length > next) {
      std::vector<std::uint8_t> both(static_cast<std::size_t>(std::min<std::uint64_t>(length - next, 2 * kMessageRecordSize)));
      look.ReadAt(next, both, "");
      bool theirs = true;
      bool torn = both.size() % kMessageRecordSize != 0;
      for (std::size_t which = 0; which < 2 && theirs; ++which) {
        const std::size_t from = which * kMessageRecordSize;
        if (from + kMessageRecordSize > both.size()) break;
        const auto record = std::span<const std::uint8_t>(both).subspan(from, kMessageRecordSize);
        const KnownBytes known(record, next + from, record.size());
        torn = torn || !known.All();
        theirs = known.All() ? MessageFits(record, which, unwritten, nullptr)
                             : !known.Any() || MessageFits(record, which, unwritten, &known);
      }
      agree = !(theirs && torn);
    }
    look.StopOnFailure(platform::CloseFile(look.file), "CLOSING " + look.Name(), kExitMessageFile);
    return agree;
  }

  // A victim whose messages may be in the file where no position proves
  // them: on the night's boot and mount (from the fourth version) only one
  // whose write had begun, the last such one or one whose write did not
  // tell where it ended; after a reboot every one without a proven position.
  bool UnprovenMessages(std::size_t victim) const {
    if (skipped_.contains(static_cast<std::uint32_t>(victim)) || judged_[victim]) return false;
    if (evidence_.mapped && state_.KeepsPositions() && !journal_.legacy) return victim < state_.MessagesInFlight();
    return true;
  }

  // Whether victim's second message follows its first at offset in the
  // region being scanned, or what follows is torn.
  template <typename Fits>
  bool SecondFollows(std::uint64_t offset, std::size_t victim, const Fits& fits) const {
    const std::uint64_t next = offset + kMessageRecordSize;
    const std::uint64_t end = scan_start_ + scan_region_.size();
    // One write ends where its length does: a first record that ends the
    // file is no pair, but part of a second after it may be a torn one.
    if (next < scan_start_ || next >= end) return false;
    if (next + kMessageRecordSize > end) return true;
    std::array<std::uint8_t, kMessageRecordSize> record{};
    const auto at = scan_region_.subspan(static_cast<std::size_t>(next - scan_start_), kMessageRecordSize);
    std::copy(at.begin(), at.end(), record.begin());
    if (!KnownBytes(record, next, record.size()).All()) return true;
    return fits(std::span<const std::uint8_t>(record), 1, victim, nullptr);
  }

  // News of a night of the first version: its four lines in their order.
  RecordMatcher NewsMatcher() {
    return LinesInOrder(journal_.news_texts.size(), [this](std::span<const std::uint8_t> record, std::size_t which,
                                                           const KnownBytes* known) {
      return FieldCheck(known)
          .Text(record, kNewsDate, TextPattern{true, journal_.news_date, ""})
          .Text(record, kNewsText, journal_.news_texts[which])
          .Fits();
    });
  }

  // A journal copied into another game's directory: neither the robber's
  // record nor any victim's there holds its identity (play renames a slot
  // now and then, never all of them). Nothing of that game is the night's.
  bool AnotherGamesPlayers() {
    if (!state_.AnotherGameDirectory() || journal_.legacy) return false;
    const std::uint64_t robber_at = std::uint64_t{journal_.robber} * kAlienRecordSize;
    if (aliens_.Length() >= robber_at + kAlienRecordSize) {
      AlienRecord alien;
      aliens_.ReadAt(robber_at, alien.bytes, RecordText(journal_.robber));
      if (RecordIdentity(CountedText(alien.bytes, kAlienName)) == journal_.robber_identity) return false;
    }
    const std::uint64_t players_length = players_.Length();
    bool checked = false;
    for (std::size_t victim = 0; victim < journal_.victims.size(); ++victim) {
      if (skipped_.contains(static_cast<std::uint32_t>(victim))) continue;
      const std::uint16_t number = journal_.victims.Number(victim);
      const std::uint64_t at = std::uint64_t{number} * kPlayerRecordSize;
      if (players_length < at + kPlayerRecordSize) continue;
      PlayerRecord record;
      players_.ReadAt(at, record.bytes, RecordText(number));
      if (RecordIdentity(CountedText(record.bytes, kPlayerName)) == journal_.victims.Identity(victim)) return false;
      checked = true;
    }
    return checked;
  }

  // Whether the device or inode of a file is another than the night's.
  static bool NotTheNightsFile(const DeviceAndInode& then, const std::string& dos_name) {
    if (!then.Known()) return false;
    const platform::FileIdentity now = platform::IdentityOf(dos_name);
    return now.device != then.device || now.inode != then.inode;
  }

  // What the proven victims hold, for the verdict on whether arithmetic may
  // touch TWUSER.DAT (file_verdict.h). The game directory's inode decides
  // nothing: it names what the journal is.
  ArithmeticVerdict JudgePlayersFile() {
    PlayersFileFindings findings;
    findings.mapped = evidence_.mapped;
    findings.other_inode = NotTheNightsFile(journal_.files.players, GameFileName(kPlayerFileName));
    if (findings.other_inode) state_.SetPlayersFileReplaced();
    if (NotTheNightsFile(journal_.files.directory, GameDataPath())) state_.SetAnotherGameDirectory();
    const std::uint64_t players_length = players_.Length();
    for (std::size_t victim = 0; victim < evidence_.proven; ++victim) {
      if (skipped_.contains(static_cast<std::uint32_t>(victim)) || PastThePlayerCount(victim)) continue;
      const BalanceBytes old = OverwrittenBalance(victim);
      const BalanceBytes night =
          BalanceBytesOf(TakeShare(ReadDouble(old, 0), ShareOf(journal_.take_percent)).balance_left);
      if (night == old) continue;
      const std::uint16_t number = journal_.victims.Number(victim);
      const std::uint64_t at = std::uint64_t{number} * kPlayerRecordSize;
      if (players_length < at + kPlayerRecordSize) continue;
      PlayerRecord record;
      players_.ReadAt(at, record.bytes, RecordText(number));
      if (!journal_.legacy && RecordIdentity(CountedText(record.bytes, kPlayerName)) != journal_.victims.Identity(victim)) {
        continue;
      }
      BalanceBytes now{};
      std::copy_n(record.bytes.begin() + kBankBalanceOffset, now.size(), now.begin());
      // A torn write that kept only the sector holding the bytes the two
      // values share reads as the old value: that is what a backup holds.
      const ProvenHolds holds = now == old                                                  ? ProvenHolds::kOldValue
                                : NightOrTorn(at + kBankBalanceOffset, now, old, night) ? ProvenHolds::kNightValue
                                                                                        : ProvenHolds::kPlayedSince;
      findings.victims.push_back({holds, victim < state_.Durable()});
    }
    return JudgeArithmetic(findings);
  }

  bool MessageFileThere() const { return platform::IdentityOf(GameFileName(kMessageFileName)).inode != 0; }

  bool RecordZeroIsAPlayer() {
    if (players_.Length() < kPlayerRecordSize) return false;
    PlayerRecord zero;
    players_.ReadAt(0, zero.bytes, RecordText(0));
    return !PlayerNameBytes(zero).empty() || ActiveFlag(zero) != 0;
  }

  // Whether each proven position still holds the night's two messages,
  // byte for byte but for an address an earlier undo set to no player. One
  // that does not is the game's: nothing at or before it is cut, and the
  // night's messages are not looked for elsewhere.
  // region: the file's bytes from region_start, a window of the scan.
  void JudgeProvenPositions(std::span<const std::uint8_t> region, std::uint64_t region_start) {
    constexpr std::size_t kBoth = 2 * kMessageRecordSize;
    const auto first = std::lower_bound(positions_.begin(), positions_.end(), region_start,
                                        [](const ProvenPair& pair, std::uint64_t at) { return pair.offset < at; });
    for (auto pair = first; pair != positions_.end() && pair->offset - region_start < region.size(); ++pair) {
      const std::uint64_t offset = pair->offset;
      const std::size_t victim = pair->victim;
      const MessagesPosition& position = pair->position;
      if (offset < scan_boundary_ || (offset - scan_boundary_) % kMessageRecordSize != 0) continue;
      const auto at = static_cast<std::size_t>(offset - region_start);
      // What a tear leaves (the file ending inside the pair, a sector of
      // zeros in it) is judged as torn records are: on the night's boot a
      // kill tears nothing, and after a reboot a proven pair was synced.
      if (region.size() - at < kBoth) continue;
      const auto both = region.subspan(at, kBoth);
      if (!KnownBytes(both, offset, kBoth).All()) continue;
      bool night = MessagesHash(both, state_.Version()) == position.hash;
      const std::uint16_t number = journal_.victims.Number(victim);
      for (std::size_t k = 0; k < 2; ++k) {
        const std::uint16_t to = ReadUint16(both.subspan(k * kMessageRecordSize, kMessageRecordSize), kToPlayerOffset);
        night = night && (to == number || to == 0);
      }
      const std::size_t index = static_cast<std::size_t>((offset - scan_boundary_) / kMessageRecordSize);
      if (index + 1 >= proven_.size()) continue;
      proven_[index] = proven_[index + 1] = night ? ProvenRecord::kNight : ProvenRecord::kGame;
      judged_[victim] = true;
    }
  }

  // What a proven position says of the record at offset, in the file being scanned.
  ProvenRecord ProvenAt(std::uint64_t offset) const {
    if (offset < scan_boundary_ || scan_record_size_ == 0) return ProvenRecord::kNone;
    const std::uint64_t index = (offset - scan_boundary_) / scan_record_size_;
    return index < proven_.size() ? proven_[static_cast<std::size_t>(index)] : ProvenRecord::kNone;
  }

  // The kind of every record after boundary up to length, looked at in
  // windows of the file so that a night of any size takes little memory:
  // first the proven positions judged, then the records scanned in order,
  // each window with the record after it, which a first message's pair
  // may need.
  std::vector<RecordKind> ScanInWindows(UndoFile& file, std::uint64_t boundary, std::uint64_t length,
                                        const FileBeforeAppends& before, AppendedFile which) {
    const std::size_t size = file.record_size;
    const std::uint64_t count = (length - boundary + size - 1) / size;
    scan_boundary_ = boundary;
    scan_record_size_ = size;
    proven_.assign(which == AppendedFile::kMessages ? static_cast<std::size_t>(count) : 0, ProvenRecord::kNone);
    judged_.assign(journal_.victims.size(), false);
    std::vector<std::uint8_t> window;
    const auto read_window = [&](std::uint64_t first) {
      const std::uint64_t from = boundary + first * size;
      const std::uint64_t to = std::min<std::uint64_t>(length, from + (kWindowRecords + 1) * size);
      window.resize(static_cast<std::size_t>(to - from));
      file.ReadAt(from, window, "");
      return from;
    };
    if (which == AppendedFile::kMessages) {
      for (std::uint64_t first = 0; first < count; first += kWindowRecords) {
        const std::uint64_t from = read_window(first);
        JudgeProvenPositions(window, from);
      }
    }
    const RecordMatcher matcher = which == AppendedFile::kMessages ? MessageMatcher() : NewsMatcher();
    std::vector<RecordKind> kinds;
    kinds.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t first = 0; first < count; first += kWindowRecords) {
      const std::uint64_t from = read_window(first);
      const std::size_t own = static_cast<std::size_t>(std::min<std::uint64_t>(length - from, kWindowRecords * size));
      scan_region_ = window;
      scan_start_ = from;
      std::vector<ScannedRecord> records = ScanAppended(std::span(window).first(own), from, size, matcher);
      if (first == 0) MarkLengthWithoutBytes(records, window, before.old_tail);
      for (const ScannedRecord& record : records) {
        // A proven position is what it holds: a torn or zeroed record there
        // is the game's too, as the night's were durable.
        const ProvenRecord proven = ProvenAt(record.offset);
        kinds.push_back(proven == ProvenRecord::kNone ? record.kind
                        : proven == ProvenRecord::kNight ? RecordKind::kNight
                                                         : RecordKind::kGame);
      }
    }
    scan_region_ = {};
    return kinds;
  }

  // Returns how many of the night's records stay where the game's follow.
  std::size_t UndoAppended(UndoFile& file, const FileBeforeAppends& before, AppendedFile which) {
    const std::uint64_t boundary = before.old_length - before.old_tail.size();
    if (state_.Rewritten(which) || !KeptItsOldRecords(file, before)) {
      if (!state_.Rewritten(which)) {
        state_.SetRewritten(which);
        SyncJournal();
      }
      return 0;
    }
    std::size_t left = 0;
    bool put_back = false;
    const auto look = [&](std::uint64_t length, bool no_cut) -> std::optional<std::uint64_t> {
      const std::size_t size = file.record_size;
      const bool only_the_cut = state_.TailPending(which) && length == before.old_length;
      const std::vector<RecordKind> kinds =
          only_the_cut ? std::vector<RecordKind>{} : ScanInWindows(file, boundary, length, before, which);
      // An undo stopped between its cut back to the old length and the old
      // partial record's return: what is there is what the cut left, and
      // what a program appended since lies after it, so that the first
      // record from the boundary is no record of the night's (before the
      // cut it still is, whole or torn).
      if (only_the_cut ||
          (state_.TailPending(which) && length > before.old_length && kinds.front() == RecordKind::kGame)) {
        file.WriteAt(boundary, before.old_tail, "");
        file.SyncData();
        put_back = true;
        return std::nullopt;
      }
      std::size_t game_records = 0;  // up to the last of the game's
      for (std::size_t i = kinds.size(); i > 0; --i) {
        if (kinds[i - 1] == RecordKind::kGame) {
          game_records = i;
          break;
        }
      }
      const std::uint64_t game_end = boundary + std::uint64_t{game_records} * size;
      // Where nothing is cut the night's records all stay, addressed to no player.
      const std::size_t staying = no_cut ? kinds.size() : game_records;
      left = 0;
      const bool readdress = which == AppendedFile::kMessages && !state_.MessagesKeepTheirAddress();
      std::vector<std::uint8_t> window;
      for (std::size_t first = 0; first < staying; first += kWindowRecords) {
        const std::size_t end = std::min(staying, first + kWindowRecords);
        if (readdress) {
          const std::uint64_t from = boundary + std::uint64_t{first} * size;
          window.resize(static_cast<std::size_t>(std::min<std::uint64_t>(length, boundary + std::uint64_t{end} * size) - from));
          file.ReadAt(from, window, "");
        }
        for (std::size_t i = first; i < end; ++i) {
          if (kinds[i] == RecordKind::kGame) continue;
          ++left;
          const std::size_t at = (i - first) * size;
          if (!readdress || window.size() < at + kToPlayerOffset + 2) continue;
          if (ReadUint16(std::span(window).subspan(at, kToPlayerOffset + 2), kToPlayerOffset) == 0) continue;
          const std::uint8_t nobody[2] = {0, 0};
          file.WriteAt(boundary + std::uint64_t{i} * size + kToPlayerOffset, nobody, "");
        }
      }
      if (length > game_end && !no_cut) file.SyncData();
      return game_end;
    };
    const auto cut_back = [&](std::uint64_t game_end) {
      if (game_end == boundary && !before.old_tail.empty()) {
        // Nothing follows the partial record the night wrote over: it comes back.
        state_.SetTailPending(which);
        SyncJournal();
        file.Cut(before.old_length);
        // The cut durable first: the old part's rewrite without it would
        // make the night's bytes after it the rest of a whole record.
        // Both under the lease, the rewrite durable too: a record of
        // another program after the old end before then would follow
        // bytes that are not yet the game's again.
        file.SyncData();
        file.WriteAt(boundary, before.old_tail, "");
        file.SyncData();
      } else {
        file.Cut(game_end);
      }
      // The lease is given back before the cut is durable, so that no other
      // program waits on a flush: the file's step is marked done only after
      // the flush below, and a crash before it leaves what the next scan
      // judges anew. A record another program appends now lands at the
      // cut, over the place of a night's record, where that scan takes it
      // for the game's, as any record of the game's that survives there.
    };
    if (!LookAndCut(file, boundary, look, cut_back) || put_back) return 0;
    file.SyncData();
    return left;
  }

  // Kept, so that a retry and its report say why as the first run did.
  void NoteMappingUnproven() {
    if (state_.MountChanged() || state_.NoUniqueMountId() || state_.AnotherMountNamespace()) return;
    if (evidence_.unproven == MappingUnproven::kMountChanged) state_.SetMountChanged();
    if (evidence_.unproven == MappingUnproven::kNoUniqueMountId) state_.SetNoUniqueMountId();
    if (evidence_.unproven == MappingUnproven::kAnotherMountNamespace) state_.SetAnotherMountNamespace();
    SyncJournal();
  }

  // Made from the state area alone, and the files' lengths as they are now.
  std::vector<std::string> Report() {
    std::vector<std::string> lines{"\xFE The interrupted night of " + night_of_ + " was undone..."};
    if (another_game_) {
      lines.push_back("  \xFE The journal comes from another game (none of its players is here): nothing was "
                      "changed...");
      return lines;
    }
    if (journal_.messages.old_length > 0 && !state_.Rewritten(AppendedFile::kMessages) && !MessageFileThere()) {
      lines.push_back(std::string("  \xFE ") + kMessageFileName +
                      " was deleted since the night (by the game?): the night's messages went with it...");
    } else if (!state_.Rewritten(AppendedFile::kMessages) && MessageFileThere() &&
               NotTheNightsFile(journal_.files.messages, GameFileName(kMessageFileName))) {
      lines.push_back(std::string("  \xFE ") + kMessageFileName +
                      " was replaced since the night (by the game?): its records were judged by what they hold...");
    }
    const bool players_file_failed = state_.PlayersFile() == PlayersFileVerdict::kNotTheNights ||
                                     state_.PlayersFile() == PlayersFileVerdict::kTooFewPlayers;
    // Files that are not the night's disagree with its count too: their own line says why.
    if (state_.FilesDisagreed() && !players_file_failed) {
      lines.push_back("  \xFE The game's files had lost some of what the night wrote (its file system shut down?): only "
                      "what the night had made durable counted as proven...");
    }
    if (state_.MountChanged()) {
      lines.push_back("  \xFE The game's file system was mounted again since the night: only what the night had "
                      "made durable counted as proven...");
    }
    if (state_.NoUniqueMountId()) {
      lines.push_back("  \xFE The kernel gives no unique mount id, so nothing proved the night's count in memory: only "
                      "what the night had made durable counted as proven...");
    }
    if (state_.AnotherMountNamespace()) {
      lines.push_back("  \xFE This run sees the game's files through another mount namespace than the night (a "
                      "service's sandbox?): only what the night had made durable counted as proven...");
    }
    if (players_file_failed) {
      const char* why = state_.AnotherGameDirectory() ? "the journal comes from another game?"
                        : state_.PlayersFile() == PlayersFileVerdict::kTooFewPlayers
                            ? "its player count no longer covers the night's victims"
                        : state_.PlayersFileReplaced() ? "replaced by another file since the night"
                                                       : "restored from a backup?";
      lines.push_back(std::string("  \xFE ") + kPlayerFileName + " is not the file the night wrote (" + why +
                      "): only balances holding the night's value were undone...");
    } else if (state_.AnotherGameDirectory()) {
      lines.push_back("  \xFE The game directory is not the one the night ran in (moved or copied with its journal?): "
                      "its files were judged by what they hold...");
    }
    if (arithmetic_ == ArithmeticVerdict::kUndecided) {
      lines.push_back(std::string("  \xFE ") + kPlayerFileName +
                      " holds no victim at the night's value or its old one (each has played since): nothing was "
                      "given back by arithmetic...");
    }
    bool figures = false;
    const std::uint64_t players_length = players_.Length();
    for (std::size_t i = 0; i < journal_.victims.size(); ++i) {
      if (!state_.LeftAndReported(i)) continue;
      const std::uint16_t number = journal_.victims.Number(i);
      const std::string player = "  \xFE Player #" + RecordNumberText(number);
      const NamedFigure* figure = FigureOf(NamedFile::kPlayers, number);
      figures = figures || figure != nullptr;
      lines.push_back(players_length < std::uint64_t{number} * kPlayerRecordSize + kPlayerRecordSize
                          ? player + " was not undone: its record lies past the end of " + kPlayerFileName + "..."
                      : figure != nullptr ? player + " was left as the game has it; its share back makes its bank "
                                                     "balance " + FigureText(*figure) + "..."
                      : PastThePlayerCount(i)
                          ? player + " was left as the game has it (its record lies past " + kConfigFileName +
                                "'s player count); check its bank balance..."
                          : player + " was left as the game has it; check its bank balance...");
    }
    if (state_.RobberUndoState() == RobberUndo::kDone && state_.RobberIntent().action == UndoAction::kLeaveAndReport) {
      const std::uint64_t robber_end = std::uint64_t{journal_.robber} * kAlienRecordSize + kAlienRecordSize;
      const std::string alien = "  \xFE Alien #" + RecordNumberText(journal_.robber);
      const NamedFigure* figure = FigureOf(NamedFile::kAliens, journal_.robber);
      figures = figures || figure != nullptr;
      lines.push_back(aliens_.Length() < robber_end ? alien + " was not undone: its record lies past the end of " +
                                                          std::string(kAlienFileName) + "..."
                      : figure != nullptr
                          ? alien + " was left as the game has it; the loot taken back makes its credits " +
                                FigureText(*figure) + "..."
                          : alien + " was left as the game has it; check its credits...");
    }
    if (figures) {
      lines.push_back("  \xFE Nothing proves the files still hold what the night wrote: if no backup was put back "
                      "and no power cut came since the night, vaultrax --apply-named applies the figures above...");
    }
    for (const AppendedFile file : {AppendedFile::kMessages, AppendedFile::kNews}) {
      if (!state_.Rewritten(file)) continue;
      lines.push_back(std::string("  \xFE ") + (file == AppendedFile::kMessages ? kMessageFileName : kNewsFileName) +
                      " was rewritten since the night (its old records purged?): what the night added to it was "
                      "left as it is...");
    }
    if (const std::uint32_t left = state_.AppendedLeft(AppendedFile::kMessages); left > 0) {
      lines.push_back(state_.MessagesKeepTheirAddress()
                          ? "  \xFE " + std::to_string(left) + " of its messages stay in " + kMessageFileName +
                                ", addressed to their players, before the game's own records: record 0 of " +
                                kPlayerFileName + " is a player..."
                          : "  \xFE " + std::to_string(left) + " of its messages stay in " + kMessageFileName +
                                ", addressed to no player, before the game's own records...");
    }
    if (const std::uint32_t left = state_.AppendedLeft(AppendedFile::kNews); left > 0) {
      lines.push_back("  \xFE " + std::to_string(left) + " of its news lines stay in " + kNewsFileName +
                      ", before the game's own records...");
    }
    return lines;
  }

  const NightJournal& journal_;
  NightState& state_;
  platform::RecordFile& journal_file_;
  const bool same_process_;
  Evidence evidence_;
  std::set<std::uint32_t> skipped_;
  std::vector<VictimChange> read_;
  // Proven positions of the night's messages, by offset: the first one's
  // offset, its victim and what was written there.
  struct ProvenPair {
    std::uint64_t offset;
    std::size_t victim;
    MessagesPosition position;
  };
  std::vector<ProvenPair> positions_;
  // Victims whose proven position the last scan judged: whole records there.
  std::vector<bool> judged_;
  // Each record after scan_boundary_ at a proven position, as the last scan
  // judged it: the night's, or the game's that took its place.
  std::vector<ProvenRecord> proven_;
  std::uint64_t scan_boundary_ = 0;
  std::size_t scan_record_size_ = 0;
  // The region being scanned, from file offset scan_start_.
  std::span<const std::uint8_t> scan_region_;
  std::uint64_t scan_start_ = 0;
  NamedFigures named_;
  bool named_changed_ = false;  // named_ holds figures not yet durable
  const std::uint64_t night_key_;
  ArithmeticVerdict arithmetic_ = ArithmeticVerdict::kTheNights;
  bool another_game_ = false;
  std::optional<std::uint16_t> player_count_;  // TWCFIG.DAT's now
  const std::string night_of_;  // the night's date in the report
  const std::string failed_line_;
  UndoFile players_{kPlayerFileName, kPlayerRecordSize, kExitPlayerFile, failed_line_};
  UndoFile aliens_{kAlienFileName, kAlienRecordSize, kExitAlienFile, failed_line_};
  UndoFile messages_{kMessageFileName, kMessageRecordSize, kExitMessageFile, failed_line_};
  UndoFile news_{kNewsFileName, kNewsRecordSize, kExitNewsWriting, failed_line_};
};

}  // namespace

std::vector<std::string> UndoNight(const NightJournal& journal, NightState& state, platform::RecordFile& journal_file,
                                   bool same_process) {
  NightUndo undo(journal, state, journal_file, same_process);
  return undo.Run();
}

// The news a committed night did not get to append, after what of it is
// there: its lines after the game's last record are written again, in
// their order, those before it stay.
std::vector<std::string> FinishCommittedNight(const NightJournal& journal, NightState& state,
                                              platform::RecordFile& journal_file) {
  const std::string night_of = FormatDateText(journal.night_date);
  const std::string failed_line = FinishFailedLine(night_of);
  const auto report = [&] {
    std::vector<std::string> lines{"\xFE The interrupted night of " + night_of + " was finished: its news was added..."};
    if (state.Rewritten(AppendedFile::kNews)) {
      lines.push_back(std::string("  \xFE ") + kNewsFileName +
                      " was rewritten since the night (its old records purged?): the news went at its end...");
    }
    return lines;
  };
  if (state.Done() != RecoveryDone::kNo) return report();
  const CommitRecord commit = state.Commit();
  UndoFile news{kNewsFileName, kNewsRecordSize, kExitNewsWriting, failed_line};
  news.OpenOrCreateAppending();
  const std::uint64_t boundary = journal.news.old_length - journal.news.old_tail.size();
  std::vector<bool> present(commit.news.size(), false);
  std::vector<std::pair<std::uint64_t, std::size_t>> torn_lines;  // offset, line
  // A news file rewritten since the night is not cut: its lines go after
  // whatever it holds, once too many rather than not at all.
  const bool rewritten = state.Rewritten(AppendedFile::kNews) || !KeptItsOldRecords(news, journal.news);
  if (rewritten && !state.Rewritten(AppendedFile::kNews)) {
    state.SetRewritten(AppendedFile::kNews);
    SyncJournalFile(journal_file, failed_line);
  }
  const auto look = [&](std::uint64_t length, bool no_cut) -> std::optional<std::uint64_t> {
    std::vector<std::uint8_t> region(length - boundary);
    news.ReadAt(boundary, region, "");
    std::vector<std::size_t> found;
    const LineFits fits = [&](std::span<const std::uint8_t> record, std::size_t which, const KnownBytes* known) {
      return FieldCheck(known)
          .Text(record, kNewsDate, TextPattern{true, journal.news_date, ""})
          .Text(record, kNewsText, TextPattern{true, commit.news[which], ""})
          .Fits();
    };
    std::map<std::uint64_t, std::size_t> block;
    RecordMatcher matcher;
    if (state.Version() <= kLastVersionWithALineAWrite) {
      matcher = NewsLineWrites(commit.news.size(), fits, block, found);
    } else {
      block = NightsNewsBlock(region, boundary, commit.news.size(), fits);
      matcher.night = [&](std::span<const std::uint8_t>, std::uint64_t offset) {
        const auto at = block.find(offset);
        if (at == block.end()) return false;
        found.push_back(at->second);
        return true;
      };
      matcher.could_be_night = [&](std::span<const std::uint8_t>, const KnownBytes&, std::uint64_t offset) {
        return block.contains(offset);
      };
    }
    auto records = ScanAppended(region, boundary, kNewsRecordSize, matcher);
    MarkLengthWithoutBytes(records, region, journal.news.old_tail);
    const std::uint64_t game_end = EndOfGameRecords(records, boundary);
    // Where nothing is cut, what of the night's news is there stays, and
    // only the rest is added.
    std::fill(present.begin(), present.end(), false);
    torn_lines.clear();
    std::size_t k = 0;
    for (const ScannedRecord& record : records) {
      const bool stays = record.offset < game_end || no_cut;
      // A torn line of the block that the game's records follow is written
      // again where it is: a whole record at a whole-record offset.
      if (const auto line = block.find(record.offset);
          record.kind == RecordKind::kTorn && stays && line != block.end() && record.size == kNewsRecordSize) {
        torn_lines.emplace_back(record.offset, line->second);
      }
      if (record.kind != RecordKind::kNight) continue;
      if (stays) present[found[k]] = true;
      ++k;
    }
    return game_end;
  };
  if (!rewritten) LookAndCut(news, boundary, look, [&](std::uint64_t game_end) { news.Cut(game_end); });
  const auto line_record = [&](std::size_t which) {
    NewsRecord record;
    SetNewsText(record, commit.news[which]);
    SetNewsTime(record, NewsTimeText());
    SetNewsDate(record, journal.news_date);
    return record;
  };
  for (const auto& [offset, which] : torn_lines) {
    news.WriteAt(offset, line_record(which).bytes, RecordText(offset / kNewsRecordSize));
    present[which] = true;
  }
  // Where the night appends: over a partial last record that nothing
  // follows, as its first append does, otherwise at the end.
  const auto place = [&](std::uint64_t at) {
    if (rewritten) {
      // After a partial record of the game's: at the next record boundary.
      return (at + kNewsRecordSize - 1) / kNewsRecordSize * kNewsRecordSize;
    }
    if (at == journal.news.old_length && !journal.news.old_tail.empty()) return boundary;
    // A partial record past the old end that nothing follows: a torn line
    // of the night's, written over so that every line lands whole on a
    // record boundary.
    if (at > journal.news.old_length && at % kNewsRecordSize != 0) return at - at % kNewsRecordSize;
    return at;
  };
  // The missing lines in one write, as the night appends them.
  std::vector<std::uint8_t> missing;
  for (std::size_t which = 0; which < commit.news.size(); ++which) {
    if (present[which]) continue;
    const NewsRecord record = line_record(which);
    missing.insert(missing.end(), record.bytes.begin(), record.bytes.end());
  }
  if (!missing.empty() && news.HoldAgainstWriters()) {
    // No other program appends under the lease: the end looked at is the
    // end written at.
    const std::uint64_t at = place(news.Length());
    news.WriteAt(at, missing, RecordText(at / kNewsRecordSize));
    news.ReleaseWriters();
  } else if (!missing.empty()) {
    // Another program has the file open: after whatever it holds, from the
    // next record boundary, in one O_APPEND write that cannot land on it.
    const std::uint64_t length = news.Length();
    std::vector<std::uint8_t> padded((kNewsRecordSize - length % kNewsRecordSize) % kNewsRecordSize, 0);
    padded.insert(padded.end(), missing.begin(), missing.end());
    news.Append(padded, RecordText(length / kNewsRecordSize));
  }
  news.Finish();
  state.SetDone(RecoveryDone::kFinished);
  SyncJournalFile(journal_file, failed_line);
  return report();
}

}  // namespace vaultrax
