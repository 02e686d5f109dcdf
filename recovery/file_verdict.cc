#include "recovery/file_verdict.h"

#include <algorithm>

namespace vaultrax {

ArithmeticVerdict JudgeArithmetic(const PlayersFileFindings& findings) {
  const auto any = [&](auto test) { return std::any_of(findings.victims.begin(), findings.victims.end(), test); };
  if (any([](const ProvenVictimFinding& v) { return v.holds == ProvenHolds::kNightValue; })) {
    return ArithmeticVerdict::kTheNights;
  }
  // Past a durable mark only the page cache vouches for a write, and only
  // while it is the night's.
  const bool write_gone = any([&](const ProvenVictimFinding& v) {
    return v.holds == ProvenHolds::kOldValue && (v.durable || findings.mapped);
  });
  if (write_gone || findings.other_inode) return ArithmeticVerdict::kReplaced;
  if (findings.victims.empty() || findings.mapped) return ArithmeticVerdict::kTheNights;
  return ArithmeticVerdict::kUndecided;
}

bool RobberArithmeticAllowed(bool robber_proven_mapped, bool aliens_other_inode, ArithmeticVerdict players) {
  return robber_proven_mapped && !aliens_other_inode && players == ArithmeticVerdict::kTheNights;
}

}  // namespace vaultrax
