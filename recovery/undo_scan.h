// The appended scan: the kind of every record after an appended file's old
// end, from the file's bytes, the journal and the night's proven positions
// alone. undo_appended.cc gives it the file to read and acts on the kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "recovery/appended_records.h"
#include "recovery/night_journal.h"

namespace vaultrax {

// Records of an appended file looked at together: a night of 65,535 victims
// appends 24 MB of messages, read a window at a time.
constexpr std::size_t kWindowRecords = 4096;

// The scan's only look at the file: bytes read at an offset.
using ReadBytes = std::function<void(std::uint64_t offset, std::span<std::uint8_t> bytes)>;

// What the file holds from boundary (the end of its last whole record
// before the night) to length.
struct ScanExtent {
  std::uint64_t boundary = 0;
  std::uint64_t length = 0;
  std::size_t record_size = 0;
  std::span<const std::uint8_t> old_tail;  // the partial record the night wrote over
  std::size_t window_records = kWindowRecords;
};

// One window of the scan: the file's bytes from start, its own records
// and the one after them, which a first message's pair may need.
struct ScanWindow {
  std::uint64_t boundary = 0;
  std::size_t record_size = 0;
  std::uint64_t start = 0;
  std::span<const std::uint8_t> bytes;
  std::size_t own = 0;  // bytes of the window's own records
};

// Where a victim's two messages landed, as the mapped count or a durable
// mark vouches for it.
struct ProvenPosition {
  std::uint64_t offset = 0;  // the first one's
  std::size_t victim = 0;
  std::uint32_t hash = 0;  // of both records, their ToPlayer taken as 0
};

// What the journal and the evidence say of the night's messages.
struct NightMessages {
  const NightJournal* journal = nullptr;
  std::uint16_t version = kJournalVersion;  // the journal's: how the pairs were hashed
  std::vector<ProvenPosition> positions;    // by offset
  // Victims [0, messages_end) may have messages in the file; of those,
  // by_content[v] where no position would prove them (a victim skipped,
  // or on the night's page cache one whose write never began, has none).
  std::size_t messages_end = 0;
  std::vector<bool> by_content;
  // From the fourth version a victim's two messages are one write.
  bool pairs = false;
};

// What a proven position was found to hold: the night's two messages, or
// the game's records in their place.
enum class PositionRecord : std::uint8_t { kNone, kNight, kGame };

struct PositionsChecked {
  std::uint64_t boundary = 0;
  std::size_t record_size = 0;
  std::vector<PositionRecord> at;  // by record after boundary
  std::vector<bool> victims;       // whose position held two whole records
  PositionRecord Holds(std::uint64_t offset) const;
};

// Whether each proven position still holds the night's two messages, byte
// for byte but for an address an earlier undo set to no player. One that
// does not is the game's: nothing at or before it is cut, and the night's
// messages are not looked for elsewhere.
PositionsChecked CheckPositions(const ReadBytes& read, const ScanExtent& extent, const NightMessages& night);

// Whether record is victim's message `which`, all of it or what a torn
// record kept of it. Addressed to no player, it is one an undo stopped
// since had readdressed.
bool MessageFits(const NightJournal& journal, std::span<const std::uint8_t> record, std::size_t which,
                 std::size_t victim, const KnownBytes* known);

struct AppendedScan {
  std::vector<RecordKind> kinds;  // of every record after boundary, the last maybe part of one
  // Every message of the night lies at a checked position: none is told by its contents.
  bool every_message_placed = false;
};

// The night's messages told apart: the proven positions checked first,
// then the records in order, a window at a time.
AppendedScan ScanMessages(const ReadBytes& read, const ScanExtent& extent, const NightMessages& night);

// The first version's news: its lines in their order.
AppendedScan ScanNews(const ReadBytes& read, const ScanExtent& extent, const NightJournal& journal);

}  // namespace vaultrax
