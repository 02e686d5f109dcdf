// What the undo may take as proven of the night's progress: what the
// journal and the machine say, read once, then weighed by a pure function.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/boot_id.h"
#include "recovery/night_journal.h"

namespace vaultrax {

// Why the mapped progress is not the page cache the night wrote, where
// the night's boot is: nothing else proves it.
enum class MappingUnproven { kNo, kMountChanged, kNoUniqueMountId, kAnotherMountNamespace };

// What the journal and its state area say of the night's progress and of
// where it ran.
struct NightMarks {
  std::size_t victims = 0;
  bool legacy = false;  // the first version: no progress kept
  std::uint32_t reached = 0;
  std::uint32_t durable = 0;
  std::optional<std::uint32_t> balance_in_flight;  // none: the journal kept no such mark
  RobberProgress robber = RobberProgress::kNotPaid;
  std::uint64_t mount_id = 0;  // TWUSER.DAT's unique mount id then; 0: none known
  std::uint64_t mount_namespace = 0;
};
NightMarks MarksOf(const NightJournal& journal, const NightState& state);

// The game's files as the kernel names them now, against the night's
// devices and inodes: another one shows a file put in its place.
struct FilesFound {
  bool directory_replaced = false;
  bool players_replaced = false;  // TWUSER.DAT
  bool aliens_replaced = false;
  bool messages_replaced = false;
  bool message_file_there = false;
  // TWSMF.DAT on a network or user-space file system, where another
  // client's append may land where the night's offset says its own did.
  bool messages_shared = false;
};
// Asked once an undo, before its first write.
FilesFound ReadFiles(const NightJournal& journal);

// What the machine says now. The mount is asked only where the boot is the
// night's and the run another.
struct MachineFindings {
  bool same_process = false;  // the night's own run, which undoes through its own count
  bool same_boot = false;
  std::uint64_t mount_id = 0;  // TWUSER.DAT's unique mount id now; 0: none
  std::uint64_t mount_namespace = 0;
  platform::BootId boot_id{};  // now: the undo's steps keep the boot they were judged on
};
// Read once an undo: a second weighing takes the same findings.
MachineFindings ReadMachine(const NightJournal& journal, bool same_process);

// The night's boot, the same unique mount id of TWUSER.DAT, read in the
// same mount namespace: only these prove that the mapping read is the one
// the night wrote. Mount and peer-group ids are reused after a remount,
// and a file system's UUID or f_fsid comes from the disk: no other signal
// lifts a guess to a proof.
MappingUnproven WhyMappingUnproven(const NightMarks& night, const MachineFindings& machine);

// What the evidence says of the night's progress.
struct Evidence {
  std::size_t reached = 0;    // victims [0, reached) are proven reached
  std::size_t band_end = 0;   // victims [reached, band_end) may have been
  std::size_t messages_end = 0;  // victims [0, messages_end) may have messages
  bool robber_proven = false;
  bool robber_in_band = false;
  // The night's boot, but not a mapping proven its own.
  MappingUnproven unproven = MappingUnproven::kNo;
  bool page_cache = false;  // the page cache the night wrote: the night's process, or proven as above
  bool mapped = false;  // the mapped progress is trusted: that page cache, and the files agree
};

// trust_mapped: false where the files showed the mapped progress wrong.
Evidence Weigh(const NightMarks& night, const MachineFindings& machine, bool trust_mapped);

}  // namespace vaultrax
