/*
 * Checks how Weigh turns a night's marks and the machine's findings into the ranges of victims an
 * undo works from. Each table row is one case: a night built from Stopped(), a machine given as
 * plain values, and the evidence expected. Nothing is read from disk or kernel, since Weigh takes
 * both by value. A failed row prints its text and the rows after it still run.
 */
#include "recovery/undo_evidence.h"

#include <gtest/gtest.h>

namespace vaultrax {
namespace {

// A night of 10 victims stopped after 4 balance writes, 2 of them durable,
// on mount 7 of namespace 3.
NightMarks Stopped() {
  // balance_in_flight stays empty, as from a journal without that mark, so on the count the band
  // takes one victim more: min(10, 4 + 1) = 5.
  NightMarks night;
  night.victims = 10;
  night.reached = 4;
  // Kept below reached so that a row shows which mark was used: 4 from the count, 2 from the
  // durable mark.
  night.durable = 2;
  night.mount_id = 7;
  night.mount_namespace = 3;
  return night;
}

// Filled by position: same_process, same_boot, mount_id, mount_namespace. A field added between
// them would shift the rows' values too.
constexpr MachineFindings kSameMount{false, true, 7, 3};

TEST(EvidenceTest, EachCaseOfTheWeighing) {
  using U = MappingUnproven;
  const struct {
    const char* what;
    NightMarks night;
    MachineFindings machine;
    bool trust_mapped;
    // kNo alone is no proof: another boot and the first version give it too, because the mounts
    // are compared only for another process on the night's boot.
    U unproven;
    bool mapped;
    std::size_t reached;
    std::size_t band_end;
    // On the count this stops at reached, one short of a band that holds a write in flight;
    // otherwise it covers all 10 victims.
    std::size_t messages_end;
  } rows[] = {
      {"the same boot, mount and namespace: the count", Stopped(), kSameMount, true, U::kNo, true, 4, 5, 4},
      {"the night's own run", Stopped(), {true, true, 0, 0}, true, U::kNo, true, 4, 5, 4},
      {"another boot: the durable mark", Stopped(), {false, false, 0, 0}, true, U::kNo, false, 2, 10, 10},
      {"another mount", Stopped(), {false, true, 8, 3}, true, U::kMountChanged, false, 2, 10, 10},
      {"another namespace, said before the mount", Stopped(), {false, true, 8, 4}, true, U::kAnotherMountNamespace,
       false, 2, 10, 10},
      {"the kernel gives no id now", Stopped(), {false, true, 0, 3}, true, U::kNoUniqueMountId, false, 2, 10, 10},
      {"the night had no id", [] { auto n = Stopped(); n.mount_id = 0; return n; }(), kSameMount, true,
       U::kNoUniqueMountId, false, 2, 10, 10},
      {"the night kept no namespace", [] { auto n = Stopped(); n.mount_namespace = 0; return n; }(), kSameMount, true,
       U::kAnotherMountNamespace, false, 2, 10, 10},
      {"the files disagree with the count", Stopped(), kSameMount, false, U::kNo, false, 2, 10, 10},
      {"no balance in flight: the band is empty",
       [] { auto n = Stopped(); n.balance_in_flight = 0; return n; }(), kSameMount, true, U::kNo, true, 4, 4, 4},
      {"the next victim's write in flight",
       [] { auto n = Stopped(); n.balance_in_flight = 5; return n; }(), kSameMount, true, U::kNo, true, 4, 5, 4},
      {"the band ends with the victims", [] { auto n = Stopped(); n.reached = 10; return n; }(), kSameMount, true,
       U::kNo, true, 10, 10, 10},
      {"the first version proves nothing", [] { auto n = Stopped(); n.legacy = true; return n; }(),
       {true, true, 7, 3}, true, U::kNo, false, 0, 10, 10},
  };
  for (const auto& row : rows) {
    const Evidence evidence = Weigh(row.night, row.machine, row.trust_mapped);
    EXPECT_EQ(evidence.unproven, row.unproven) << row.what;
    EXPECT_EQ(evidence.mapped, row.mapped) << row.what;
    EXPECT_EQ(evidence.reached, row.reached) << row.what;
    EXPECT_EQ(evidence.band_end, row.band_end) << row.what;
    EXPECT_EQ(evidence.messages_end, row.messages_end) << row.what;
  }
}

TEST(EvidenceTest, TheRobberIsProvenByItsMarkOnTheCountAndByTheCommitOtherwise) {
  const struct {
    const char* what;
    RobberProgress robber;
    std::uint32_t durable;
    // An empty one is another boot, where the robber's own mark is not consulted: paid with 9 of
    // 10 durable stays in the band, not paid with 10 of 10 is proven.
    MachineFindings machine;
    bool proven;
    bool in_band;
  } rows[] = {
      {"paid, on the count", RobberProgress::kPaid, 2, kSameMount, true, false},
      {"being paid, on the count", RobberProgress::kBeingPaid, 2, kSameMount, false, true},
      {"not paid, on the count", RobberProgress::kNotPaid, 2, kSameMount, false, false},
      {"paid, after a reboot, short of the commit", RobberProgress::kPaid, 9, {}, false, true},
      {"every victim durable, after a reboot", RobberProgress::kNotPaid, 10, {}, true, false},
  };
  for (const auto& row : rows) {
    NightMarks night = Stopped();
    night.robber = row.robber;
    night.durable = row.durable;
    const Evidence evidence = Weigh(night, row.machine, true);
    EXPECT_EQ(evidence.robber_proven, row.proven) << row.what;
    EXPECT_EQ(evidence.robber_in_band, row.in_band) << row.what;
  }
}

}  // namespace
}  // namespace vaultrax
