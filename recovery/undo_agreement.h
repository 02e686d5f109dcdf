// Whether the files agree with the night's mapped count: looked at once,
// before the undo's first write. A count they contradict was lost in part
// (a file system shut down and mounted again where the kernel gives no
// unique mount id loses what was not synced, the mapping's pages too), and
// only the durable marks count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "recovery/file_verdict.h"
#include "recovery/night_journal.h"
#include "recovery/undo_scan.h"
#include "text/real48.h"

namespace vaultrax {

// A victim past the durable mark whose night value is another than its
// old one and above 0 (a balance of 0 or less is one play reaches whatever
// the night did), with the identity the night robbed.
struct CountedVictim {
  bool reached = false;  // the count has its balance written
  ProvenHolds holds = ProvenHolds::kPlayedSince;
};

struct BalancesAgreement {
  bool agree = true;
  bool held_old = false;  // a victim reached holds its old value
};

// No victim past the count holds its night value, and victims reached do
// not hold their old values beside ones holding the night's. Every one
// reached at its old value is a file put back, not one that lost part of
// the night: the verdict on TWUSER.DAT says so.
BalancesAgreement BalancesAgreeWithTheCount(std::span<const CountedVictim> victims);

// A robber the count has unpaid does not hold the night's credits (the cap
// proves nothing: play reaches it). now: none past ALIENS.DAT's end.
bool RobberAgreesWithTheCount(RobberProgress robber, const std::optional<Real48>& now, const Real48& night,
                              const Real48& old);

// What the count says of the night's messages.
struct CountedMessages {
  const NightJournal* journal = nullptr;
  std::uint16_t version = kJournalVersion;
  std::size_t durable = 0;  // victims [0, durable) under a durable mark
  std::size_t reached = 0;
  std::uint32_t in_flight = 0;  // the victim whose messages were being written, plus one
  std::vector<bool> skipped;    // by victim
  std::vector<std::optional<MessagesPosition>> positions;  // of victims [0, reached)
};

// Each position past the durable mark holds the night's two messages, and
// no torn message of the next victim lies where its write would have put
// them while the count has that write unbegun. read, length: the message
// file the night appended to, its old records kept.
bool MessagesAgreeWithTheCount(const ReadBytes& read, std::uint64_t length, const CountedMessages& count);

}  // namespace vaultrax
