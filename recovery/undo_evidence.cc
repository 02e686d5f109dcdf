#include "recovery/undo_evidence.h"

#include <algorithm>

#include "gamedata/game_file.h"
#include "gamedata/game_path.h"
#include "gamedata/records.h"
#include "platform/boot_id.h"

namespace vaultrax {

NightMarks MarksOf(const NightJournal& journal, const NightState& state) {
  NightMarks night;
  night.victims = journal.victims.size();
  night.legacy = journal.legacy;
  night.reached = state.Reached();
  night.durable = state.Durable();
  night.balance_in_flight = state.BalanceInFlight();
  night.robber = state.Robber();
  night.mount_id = journal.mount_id;
  night.mount_namespace = journal.mount_namespace;
  return night;
}

namespace {

bool Replaced(const DeviceAndInode& then, const platform::FileIdentity& now) {
  return then.Known() && (now.device != then.device || now.inode != then.inode);
}

}  // namespace

FilesFound ReadFiles(const NightJournal& journal) {
  FilesFound files;
  const GameFileIdentities& then = journal.files;
  files.directory_replaced = Replaced(then.directory, platform::IdentityOf(GameDataPath()));
  files.players_replaced = Replaced(then.players, platform::IdentityOf(GameFileName(kPlayerFileName)));
  files.aliens_replaced = Replaced(then.aliens, platform::IdentityOf(GameFileName(kAlienFileName)));
  const platform::FileIdentity messages = platform::IdentityOf(GameFileName(kMessageFileName));
  files.messages_replaced = Replaced(then.messages, messages);
  files.message_file_there = messages.inode != 0;
  files.messages_shared = platform::OnNetworkOrUserSpaceFileSystem(GameFileName(kMessageFileName));
  return files;
}

MachineFindings ReadMachine(const NightJournal& journal, bool same_process) {
  MachineFindings machine;
  machine.same_process = same_process;
  machine.boot_id = platform::CurrentBootId();
  machine.same_boot = !journal.legacy && journal.boot_id != platform::BootId{} && journal.boot_id == machine.boot_id;
  if (machine.same_boot && !same_process && journal.mount_id != 0) {
    machine.mount_namespace = platform::MountNamespaceId();
    machine.mount_id = platform::UniqueMountIdOf(GameFileName(kPlayerFileName));
  }
  return machine;
}

MappingUnproven WhyMappingUnproven(const NightMarks& night, const MachineFindings& machine) {
  if (night.mount_id == 0) return MappingUnproven::kNoUniqueMountId;
  // Another namespace's mounts have ids of their own: said first, as the
  // cause (a service's sandbox) rather than the remount it looks like.
  if (night.mount_namespace != 0 && machine.mount_namespace != night.mount_namespace) {
    return MappingUnproven::kAnotherMountNamespace;
  }
  if (machine.mount_id == 0) return MappingUnproven::kNoUniqueMountId;
  if (machine.mount_id != night.mount_id) return MappingUnproven::kMountChanged;
  // A journal that kept no namespace proves nothing of it.
  if (night.mount_namespace == 0 || machine.mount_namespace == 0) return MappingUnproven::kAnotherMountNamespace;
  return MappingUnproven::kNo;
}

Evidence Weigh(const NightMarks& night, const MachineFindings& machine, bool trust_mapped) {
  Evidence evidence;
  const std::size_t victims = night.victims;
  const bool same_boot = !night.legacy && machine.same_boot;
  if (same_boot && !machine.same_process) evidence.unproven = WhyMappingUnproven(night, machine);
  evidence.page_cache =
      !night.legacy && (machine.same_process || (same_boot && evidence.unproven == MappingUnproven::kNo));
  if (evidence.page_cache && trust_mapped) {
    evidence.mapped = true;
    evidence.reached = night.reached;
    // Only the victim whose write was under way may hold either value; a
    // journal before the balance's in-flight mark cannot tell which it was.
    const bool maybe_written = !night.balance_in_flight || *night.balance_in_flight == evidence.reached + 1;
    evidence.band_end = std::min(victims, evidence.reached + (maybe_written ? 1 : 0));
    // A victim's messages follow the count that takes it in.
    evidence.messages_end = evidence.reached;
    evidence.robber_proven = night.robber == RobberProgress::kPaid;
    evidence.robber_in_band = night.robber == RobberProgress::kBeingPaid;
  } else {
    evidence.reached = night.legacy ? 0 : std::min<std::size_t>(night.durable, victims);
    evidence.band_end = victims;
    evidence.messages_end = victims;
    // The commit marks every victim durable, and the robber with them.
    evidence.robber_proven = !night.legacy && victims > 0 && night.durable == victims;
    evidence.robber_in_band = !evidence.robber_proven;
  }
  return evidence;
}

}  // namespace vaultrax
