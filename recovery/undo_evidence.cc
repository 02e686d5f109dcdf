#include "recovery/undo_evidence.h"

#include <algorithm>
#include <optional>

#include "gamedata/game_file.h"
#include "gamedata/game_path.h"
#include "platform/boot_id.h"
#include "platform/file.h"

namespace vaultrax {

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

}  // namespace vaultrax
