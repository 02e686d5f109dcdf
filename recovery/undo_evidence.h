// What the undo may take as proven of the night's progress.
#pragma once

#include <cstddef>

#include "recovery/night_journal.h"

namespace vaultrax {

// Why the mapped progress is not the page cache the night wrote, where
// the night's boot is: nothing else proves it.
enum class MappingUnproven { kNo, kMountChanged, kNoUniqueMountId, kAnotherMountNamespace };

// The night's boot, the same unique mount id of TWUSER.DAT, read in the
// same mount namespace: only these prove that the mapping read is the one
// the night wrote. Mount and peer-group ids are reused after a remount,
// and a file system's UUID or f_fsid comes from the disk: no other signal
// lifts a guess to a proof.
MappingUnproven WhyMappingUnproven(const NightJournal& journal);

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
Evidence Weigh(const NightJournal& journal, const NightState& state, bool trust_mapped, bool same_process);

}  // namespace vaultrax
