#include "recovery/night_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace vaultrax {
namespace {

NightJournal SampleJournal() {
  NightJournal journal;
  journal.boot_id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  journal.night_date = "12252026";
  journal.take_percent = 25;
  journal.player_count = 65535;
  journal.robber = 2;
  journal.robber_identity = 0xdeadbeef;
  journal.old_credits = {0x95, 1, 2, 3, 4, 5};
  journal.victims.Append(1, 77, std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8});
  journal.victims.Append(65535, 78, std::array<std::uint8_t, 8>{8, 7, 6, 5, 4, 3, 2, 1});
  journal.messages = {2 * 186 + 100, std::vector<std::uint8_t>(100, 'p'), std::vector<std::uint8_t>(186, 'm')};
  journal.news = {182, {}, std::vector<std::uint8_t>(182, 'n')};
  journal.message_texts = {TextPattern{false, "~2", " stolen."}, TextPattern{true, "~cSorry.", ""}};
  journal.message_codes = {-4, 0};
  journal.message_date = "06-19-02";
  journal.news_texts = {TextPattern{false, "robbed by ~B", ""}, TextPattern{false, "A total of ", " Credits"},
                        TextPattern{true, "Police", ""}, TextPattern{true, "justice", ""}};
  journal.news_date = "06/19/02";
  journal.files = {{0x800000001u, 2}, {0x800000001u, 12}, {0x800000001u, 13}, {0x800000001u, 14}, {}, {7, 16}};
  journal.mount_namespace = 4026531832u;
  return journal;
}

// The journal's bytes as the file holds them, its state area zero.
std::vector<std::uint8_t> Encoded(const NightJournal& journal) {
  const EncodedJournal encoded = EncodeJournal(journal);
  std::vector<std::uint8_t> bytes;
  for (const auto piece : encoded.Pieces()) bytes.insert(bytes.end(), piece.begin(), piece.end());
  EXPECT_EQ(bytes.size(), encoded.state_offset);
  bytes.resize(encoded.size, 0);
  return bytes;
}

TEST(NightJournalTest, ReadsBackWhatItWroteWithItsStateAreaOnAPageOfItsOwn) {
  const NightJournal journal = SampleJournal();
  const std::vector<std::uint8_t> bytes = Encoded(journal);
  DecodedJournal read;
  ASSERT_TRUE(DecodeJournal(bytes, read));
  EXPECT_EQ(read.plan, journal);
  EXPECT_EQ(read.state_offset % 4096, 0u);
  EXPECT_EQ(read.state_offset + read.state_size, bytes.size());
  EXPECT_EQ(read.state_size, StateAreaSize(2));
  ASSERT_EQ(read.plan.victims.size(), 2u);
  EXPECT_EQ(read.plan.victims.Number(1), 65535);
  EXPECT_EQ(read.plan.victims.Identity(1), 78u);
  EXPECT_EQ(read.plan.victims.CountedBalance(1), (BalanceBytes{8, 7, 6, 5, 4, 3, 2, 1}));
  // Whatever the state area holds, the plan reads the same.
  std::vector<std::uint8_t> used = bytes;
  std::fill(used.begin() + static_cast<std::ptrdiff_t>(read.state_offset), used.end(), 0xAB);
  ASSERT_TRUE(DecodeJournal(used, read));
  EXPECT_EQ(read.plan, journal);
}

// A journal left by the first version, laid out by hand as that version
// wrote it: it is read, its progress and identities unknown.
TEST(NightJournalTest, AJournalOfTheFirstVersionIsRead) {
  std::vector<std::uint8_t> body;
  const auto u8 = [&](std::uint64_t v) { body.push_back(static_cast<std::uint8_t>(v)); };
  const auto number = [&](std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) u8(v >> (8 * i));
  };
  const auto text = [&](const std::string& t) {
    number(t.size(), 4);
    body.insert(body.end(), t.begin(), t.end());
  };
  text("12252026");
  u8(1);           // the game day this run set
  number(0, 2);    // the old game day
  number(900, 2);  // the game day
  u8(25);          // the share
  number(2, 2);    // the robber
  for (int i = 0; i < 6; ++i) u8(0x90 + i);
  number(2, 4);  // two victims: number and old balance
  number(3, 2);
  for (int i = 0; i < 8; ++i) u8(i);
  number(7, 2);
  for (int i = 0; i < 8; ++i) u8(10 + i);
  number(372, 8);  // TWSMF.DAT: two records, no tail
  number(0, 4);
  number(182 + 5, 8);  // TWOPENG.DAT: one record and a tail of five
  text("ttttt");
  for (int i = 0; i < 2; ++i) {
    u8(i);
    text(i == 0 ? "~2" : "~cSorry.");
    text(i == 0 ? " stolen." : "");
    number(i == 0 ? 0xFFFC : 0, 2);
  }
  text("06-19-02");
  for (int i = 0; i < 4; ++i) {
    u8(1);
    text("news " + std::to_string(i));
    text("");
  }
  text("06/19/02");
  u8(1);  // a repair it had worked out, which is not read
  number(372, 8);
  text("xx");
  number(374, 8);
  u8(0);
  std::vector<std::uint8_t> bytes = {'V', 'L', 'T', 'R', 'X', 'J', 'N', 'L', 1, 0};
  std::uint64_t check = 0xcbf29ce484222325u;
  for (const std::uint8_t b : body) check = (check ^ b) * 0x100000001b3u;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(body.size() >> (8 * i)));
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(check >> (8 * i)));
  bytes.insert(bytes.end(), body.begin(), body.end());

  DecodedJournal read;
  ASSERT_TRUE(DecodeJournal(bytes, read));
  EXPECT_TRUE(read.plan.legacy);
  EXPECT_EQ(read.state_offset, 0u);
  EXPECT_EQ(read.plan.boot_id, platform::BootId{});
  EXPECT_EQ(read.plan.robber, 2);
  EXPECT_EQ(read.plan.take_percent, 25);
  ASSERT_EQ(read.plan.victims.size(), 2u);
  EXPECT_EQ(read.plan.victims.Number(1), 7);
  EXPECT_EQ(read.plan.victims.CountedBalance(1), (BalanceBytes{10, 11, 12, 13, 14, 15, 16, 17}));
  EXPECT_EQ(read.plan.news.old_tail, (std::vector<std::uint8_t>{'t', 't', 't', 't', 't'}));
  EXPECT_EQ(read.plan.message_codes[0], -4);
  EXPECT_EQ(read.plan.news_texts[3].prefix, "news 3");
  // Written again in this version, it reads back the same.
  const std::vector<std::uint8_t> again = Encoded(read.plan);
  DecodedJournal reread;
  ASSERT_TRUE(DecodeJournal(again, reread));
  EXPECT_EQ(reread.plan, read.plan);

  bytes.back() ^= 1;
  EXPECT_FALSE(DecodeJournal(bytes, read));
}

std::uint64_t Fnv1a64(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const std::uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3u;
  return hash;
}

void PutLe(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A journal of the fifth version: the plan ends at the last records, with
// no devices and inodes after them; its header says so under its checks.
// The current journal as an older version wrote it: the plan without its
// last `dropped` bytes, the checks made again.
std::vector<std::uint8_t> AsOlderVersion(std::vector<std::uint8_t> bytes, std::uint16_t version, std::size_t dropped) {
  std::uint64_t plan_size = 0;
  for (int i = 0; i < 4; ++i) plan_size |= std::uint64_t{bytes[12 + static_cast<std::size_t>(i)]} << (8 * i);
  plan_size -= dropped;
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(64 + plan_size), dropped, 0);
  PutLe(bytes, 8, version, 2);
  PutLe(bytes, 12, plan_size, 4);
  PutLe(bytes, 16, Fnv1a64(std::span(bytes).subspan(64, plan_size)), 8);
  PutLe(bytes, 48, Fnv1a64(std::span(bytes).first(48)), 8);
  return bytes;
}

constexpr std::size_t kMountNamespaceSize = 8;

TEST(NightJournalTest, AJournalOfTheSixthVersionKnowsNoMountNamespace) {
  NightJournal journal = SampleJournal();
  DecodedJournal read;
  ASSERT_TRUE(DecodeJournal(AsOlderVersion(Encoded(journal), 6, kMountNamespaceSize), read));
  EXPECT_EQ(read.version, 6);
  journal.mount_namespace = 0;
  EXPECT_EQ(read.plan, journal);
  // Its state area keeps no reason of the seventh version's for an unproven mapping.
  std::vector<std::uint8_t> area(read.state_size, 0);
  NightState old(area, 2, 6);
  old.SetNoUniqueMountId();
  old.SetAnotherMountNamespace();
  EXPECT_EQ(area, std::vector<std::uint8_t>(read.state_size, 0));
  area[2201] = 3;
  EXPECT_FALSE(old.Valid());
  NightState now(area, 2);
  EXPECT_TRUE(now.Valid());
  EXPECT_TRUE(now.NoUniqueMountId());
  now.SetAnotherMountNamespace();
  EXPECT_TRUE(now.AnotherMountNamespace());
  EXPECT_FALSE(now.MountChanged());
  area[2201] = 5;
  EXPECT_FALSE(now.Valid());
}

TEST(NightJournalTest, AJournalOfTheFifthVersionReadsAsWritten) {
  NightJournal journal = SampleJournal();
  constexpr std::size_t kIdentitiesSize = 6 * 16;
  const std::vector<std::uint8_t> bytes = AsOlderVersion(Encoded(journal), 5, kIdentitiesSize + kMountNamespaceSize);
  journal.mount_namespace = 0;

  DecodedJournal read;
  ASSERT_TRUE(DecodeJournal(bytes, read));
  EXPECT_EQ(read.version, 5);
  journal.files = {};
  EXPECT_EQ(read.plan, journal);
  EXPECT_EQ(read.state_size, StateAreaSize(2, 5));
  // Its state area has no room for what the undo found of the identities.
  std::vector<std::uint8_t> area(read.state_size, 0);
  NightState old(area, 2, 5);
  old.SetPlayersFileReplaced();
  old.SetAnotherGameDirectory();
  EXPECT_EQ(area, std::vector<std::uint8_t>(read.state_size, 0));
  EXPECT_FALSE(old.AnotherGameDirectory());
  NightState now(area, 2);
  now.SetAnotherGameDirectory();
  EXPECT_TRUE(now.AnotherGameDirectory());
  EXPECT_FALSE(now.PlayersFileReplaced());
  EXPECT_TRUE(now.Valid());
  area[2203] = 4;
  EXPECT_FALSE(now.Valid());
  EXPECT_TRUE(old.Valid());
}

TEST(NightJournalTest, AnyDamageOrAnotherSizeIsRefused) {
  const std::vector<std::uint8_t> bytes = Encoded(SampleJournal());
  DecodedJournal read;
  // Every byte of the header, the plan and its padding is covered by a check.
  const std::size_t plan_end = bytes.size() - StateAreaSize(2);
  for (std::size_t i = 0; i < plan_end; i += (i < 64 ? 1 : 7)) {
    std::vector<std::uint8_t> changed = bytes;
    changed[i] ^= 0x40;
    EXPECT_FALSE(DecodeJournal(changed, read)) << "byte " << i;
  }
  for (std::size_t size : {std::size_t{0}, std::size_t{9}, std::size_t{63}, plan_end, bytes.size() - 1}) {
    EXPECT_FALSE(DecodeJournal(std::span(bytes).first(size), read)) << "size " << size;
  }
  std::vector<std::uint8_t> longer = bytes;
  longer.resize(bytes.size() + 4096, 0);
  EXPECT_FALSE(DecodeJournal(longer, read));
  std::vector<std::uint8_t> huge(kMostJournalSize + 1, 0);
  std::copy(bytes.begin(), bytes.begin() + 64, huge.begin());
  EXPECT_FALSE(DecodeJournal(huge, read));
}

// A plan no night writes, with every check right: each broken rule alone
// makes the journal foreign.
TEST(NightJournalTest, APlanThatBreaksARuleOfTheNightIsRefused) {
  const auto with_victims = [](std::vector<std::uint16_t> numbers) {
    return [numbers](NightJournal& j) {
      j.victims = JournalVictims{};
      for (std::uint16_t n : numbers) j.victims.Append(n, 0, BalanceBytes{});
    };
  };
  const struct {
    const char* rule;
    std::function<void(NightJournal&)> change;
  } cases[] = {
      {"victim 0", with_victims({0, 5})},
      {"victims falling", with_victims({5, 3})},
      {"a victim twice", with_victims({5, 5})},
      {"a victim past the player count",
       [](NightJournal& j) {
         j.victims = JournalVictims{};
         j.victims.Append(10, 0, BalanceBytes{});
         j.player_count = 9;
       }},
      {"robber 0", [](NightJournal& j) { j.robber = 0; }},
      {"robber 33", [](NightJournal& j) { j.robber = 33; }},
      {"robber 65535", [](NightJournal& j) { j.robber = 65535; }},
      {"share 101", [](NightJournal& j) { j.take_percent = 101; }},
      {"share 255", [](NightJournal& j) { j.take_percent = 255; }},
      {"a tail longer than the old length leaves", [](NightJournal& j) { j.messages = {3, {1, 2, 3, 4}, {}}; }},
      {"a tail shorter than the old length leaves", [](NightJournal& j) { j.news = {182 + 9, {1, 2}, {}}; }},
      {"a tail of a whole record", [](NightJournal& j) { j.messages = {186, std::vector<std::uint8_t>(186, 1), {}}; }},
      {"no tail where the length leaves one", [](NightJournal& j) { j.news = {100, {}, {}}; }},
      {"a last record of another size", [](NightJournal& j) { j.news.last_record.pop_back(); }},
      {"a last record where none was", [](NightJournal& j) { j.news = {100, std::vector<std::uint8_t>(100, 1), std::vector<std::uint8_t>(182, 1)}; }},
  };
  DecodedJournal read;
  ASSERT_TRUE(DecodeJournal(Encoded(SampleJournal()), read));
  for (const auto& c : cases) {
    NightJournal journal = SampleJournal();
    c.change(journal);
    EXPECT_FALSE(CheckPlan(journal)) << c.rule;
    EXPECT_FALSE(DecodeJournal(Encoded(journal), read)) << c.rule;
  }
}

TEST(NightStateTest, KeepsEveryFieldWhereItPutsItAndRefusesAStateNoRunLeaves) {
  const std::size_t victims = 5000;
  std::vector<std::uint8_t> area(StateAreaSize(victims), 0);
  NightState state(area, victims);
  ASSERT_TRUE(state.Valid());
  EXPECT_FALSE(state.Committed());
  state.SetReached(4097);
  state.SetDurable(4096);
  state.SetRobberCredits(Real48{{1, 2, 3, 4, 5, 6}});
  state.SetRobber(RobberProgress::kPaid);
  state.AddChange({7, kChangeSkipped, {}});
  state.AddChange({4999, kChangeBalance, {9, 9, 9, 9, 9, 9, 9, 9}});
  state.SetJudgedStep(4096);
  state.SetIntent(903, 4096, {UndoAction::kWrite, {1}, {2}});
  state.SetLeftAndReported(4999);
  state.SetTailPending(AppendedFile::kMessages);
  CommitRecord commit;
  commit.total_stolen = {6, 5, 4, 3, 2, 1};
  commit.news = {std::string(200, 'a'), "b", "", "d"};
  state.SetCommit(commit);

  EXPECT_TRUE(state.Valid());
  EXPECT_EQ(state.Reached(), 4097u);
  EXPECT_EQ(state.Durable(), 4096u);
  EXPECT_EQ(state.Robber(), RobberProgress::kPaid);
  EXPECT_EQ(state.RobberCredits(), (Real48{{1, 2, 3, 4, 5, 6}}));
  ASSERT_EQ(state.ChangeCount(), 2u);
  EXPECT_EQ(state.Change(1)->index, 4999u);
  EXPECT_EQ(state.Change(1)->old_balance, (BalanceBytes{9, 9, 9, 9, 9, 9, 9, 9}));
  EXPECT_EQ(state.Intent(903)->action, UndoAction::kWrite);
  EXPECT_EQ(state.Intent(903)->after, (BalanceBytes{2}));
  EXPECT_TRUE(state.LeftAndReported(4999));
  EXPECT_FALSE(state.LeftAndReported(4998));
  EXPECT_TRUE(state.TailPending(AppendedFile::kMessages));
  EXPECT_FALSE(state.TailPending(AppendedFile::kNews));
  EXPECT_FALSE(state.MessagesUndone());
  ASSERT_TRUE(state.Committed());
  EXPECT_EQ(state.Commit().news[0], std::string(160, 'a'));
  EXPECT_EQ(state.Commit().news[3], "d");
  EXPECT_EQ(state.Commit().total_stolen, commit.total_stolen);

  // A commit record torn by a power cut is no commit.
  for (std::size_t at : {std::size_t{512}, std::size_t{900}, std::size_t{1100}, std::size_t{1170}}) {
    std::vector<std::uint8_t> torn = area;
    torn[at] ^= 0x10;
    EXPECT_FALSE(NightState(torn, victims).Committed()) << at;
  }

  const struct {
    const char* field;
    std::function<void(NightState&)> change;
  } bad[] = {
      {"reached past the victims", [](NightState& s) { s.SetReached(5001); }},
      {"durable past the victims", [](NightState& s) { s.SetDurable(70000); }},
      {"robber progress", [](NightState& s) { s.SetRobber(static_cast<RobberProgress>(3)); }},
      {"undo past the victims", [](NightState& s) { s.SetBalancesUndone(5001); }},
      {"intents past the victims", [](NightState& s) { s.SetJudgedStep(5000); }},
      {"an intent's action", [](NightState& s) { s.SetIntent(0, 4096, {static_cast<UndoAction>(7), {}, {}}); }},
      {"a change past the victims", [](NightState& s) { s.AddChange({5000, kChangeSkipped, {}}); }},
      {"a change of nothing", [](NightState& s) { s.AddChange({3, 0, {}}); }},
  };
  for (const auto& c : bad) {
    std::vector<std::uint8_t> copy = area;
    NightState changed(copy, victims);
    c.change(changed);
    EXPECT_FALSE(changed.Valid()) << c.field;
  }
  EXPECT_FALSE(NightState(std::span(area).first(area.size() - 4096), victims).Valid());
}

// Every state a torn update can leave: the update with any one of its
// changed bytes still old, and the old area with any one of them new.
std::vector<std::vector<std::uint8_t>> TornStates(const std::vector<std::uint8_t>& before,
                                                  const std::vector<std::uint8_t>& after) {
  std::vector<std::vector<std::uint8_t>> states;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    states.push_back(after);
    states.back()[i] = before[i];
    states.push_back(before);
    states.back()[i] = after[i];
  }
  return states;
}

TEST(NightStateTest, ATornMarkReadsAsItsLastValueAndATornEntryAsNeverWritten) {
  const std::size_t victims = 9000;
  std::vector<std::uint8_t> area(StateAreaSize(victims), 0);
  NightState state(area, victims);
  state.SetDurable(4096);
  state.SetBalancesUndone(4096);
  state.SetJudgedStep(4096);
  state.SetIntent(3, 4096, {UndoAction::kWrite, {1}, {2}});
  state.AddChange({5, kChangeBalance, {7}});

  const struct {
    const char* field;
    std::function<void(NightState&)> update;
    std::function<bool(const NightState&)> old_or_new;
  } cases[] = {
      {"durable", [](NightState& s) { s.SetDurable(8192); },
       [](const NightState& s) { return s.Durable() == 4096 || s.Durable() == 8192; }},
      {"balances undone", [](NightState& s) { s.SetBalancesUndone(8192); },
       [](const NightState& s) { return s.BalancesUndone() == 4096 || s.BalancesUndone() == 8192; }},
      {"step judged", [](NightState& s) { s.SetJudgedStep(8192); },
       [](const NightState& s) { return s.JudgedStep() == 4096u || s.JudgedStep() == 8192u; }},
      // The count may reach the disk before its entry: the entry is absent, never damage.
      {"a change", [](NightState& s) { s.AddChange({6000, kChangeSkipped, {}}); },
       [](const NightState& s) {
         if (s.ChangeCount() == 1) return true;
         const std::optional<VictimChange> change = s.Change(1);
         return s.ChangeCount() == 2 && (!change || (change->index == 6000 && change->flags == kChangeSkipped));
       }},
      {"an intent", [](NightState& s) { s.SetIntent(3, 4096, {UndoAction::kLeaveAndReport, {3}, {4}}); },
       [](const NightState& s) {
         const std::optional<UndoIntent> intent = s.Intent(3);
         return !intent || intent->action == UndoAction::kWrite || intent->action == UndoAction::kLeaveAndReport;
       }},
      // A position straddling a sector boundary: whole or none.
      {"a position", [](NightState& s) { s.SetPosition(8998, {186u * 1000, 0xABCD1234u}); },
       [](const NightState& s) {
         const std::optional<MessagesPosition> position = s.Position(8998);
         return !position || *position == MessagesPosition{186u * 1000, 0xABCD1234u};
       }},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> after = area;
    NightState updated(after, victims);
    c.update(updated);
    ASSERT_TRUE(c.old_or_new(updated)) << c.field;
    for (std::vector<std::uint8_t>& torn : TornStates(area, after)) {
      const NightState read(torn, victims);
      EXPECT_TRUE(read.Valid()) << c.field;
      EXPECT_TRUE(c.old_or_new(read)) << c.field;
    }
  }
  // Intents left by the step before are not the next step's.
  state.SetJudgedStep(8192);
  EXPECT_FALSE(state.Intent(3).has_value());
  // A mark updated twice keeps its newest value whichever slot it is in.
  state.SetDurable(8192);
  state.SetDurable(9000);
  EXPECT_EQ(state.Durable(), 9000u);
}

// A journal of the second version keeps its marks in single fields at
// their old places, without checks, and is read so.
TEST(NightStateTest, TheSecondVersionsLayoutIsReadAsItWasWritten) {
  const std::size_t victims = 10;
  std::vector<std::uint8_t> area(StateAreaSize(victims, 2), 0);
  ASSERT_EQ(area.size(), 8192u);
  area[4] = 7;                     // the durable count
  area[2048] = 3;                  // the balances undone
  area[2052] = 1;                  // the step judged, plus one
  area[4096] = 1;                  // intent 0: write, 17 bytes each
  area[4096 + 9] = 0x42;           // its after
  area[24] = 1;                    // one change, 13 bytes each, after the intents
  area[4096 + 10 * 17] = 4;        // of victim 4
  area[4096 + 10 * 17 + 4] = kChangeSkipped;
  const NightState state(area, victims, 2);
  ASSERT_TRUE(state.Valid());
  EXPECT_EQ(state.Durable(), 7u);
  EXPECT_EQ(state.BalancesUndone(), 3u);
  EXPECT_EQ(state.JudgedStep(), 0u);
  ASSERT_TRUE(state.Intent(0).has_value());
  EXPECT_EQ(state.Intent(0)->action, UndoAction::kWrite);
  EXPECT_EQ(state.Intent(0)->after[0], 0x42);
  ASSERT_TRUE(state.Change(0).has_value());
  EXPECT_EQ(state.Change(0)->index, 4u);
  // The same bytes read as the current version hold no valid marks.
  EXPECT_EQ(NightState(area, victims).Durable(), 0u);
}

// The third version has no messages' positions: none is read from its
// area, none written into it, and its size is as it was.
TEST(NightStateTest, TheThirdVersionKeepsNoPositions) {
  const std::size_t victims = 3000;
  std::vector<std::uint8_t> area(StateAreaSize(victims, 3), 0);
  EXPECT_LT(area.size(), StateAreaSize(victims));
  NightState state(area, victims, 3);
  const std::vector<std::uint8_t> before = area;
  state.SetPosition(5, {186u * 7, 1});
  EXPECT_EQ(area, before);
  EXPECT_FALSE(state.Position(5).has_value());
  std::vector<std::uint8_t> current(StateAreaSize(victims), 0);
  NightState now(current, victims);
  EXPECT_FALSE(now.Position(5).has_value());
  now.SetPosition(5, {186u * 7, 1});
  EXPECT_EQ(now.Position(5), (MessagesPosition{186u * 7, 1}));
  EXPECT_TRUE(now.Valid());
}

// The fourth version has no balance in flight: it cannot tell whether the
// victim after the count was being written, and writes nothing for it.
TEST(NightStateTest, TheFourthVersionKnowsNoBalanceInFlight) {
  const std::size_t victims = 12;
  std::vector<std::uint8_t> area(StateAreaSize(victims, 4), 0);
  ASSERT_EQ(area.size(), StateAreaSize(victims));
  NightState old(area, victims, 4);
  const std::vector<std::uint8_t> before = area;
  old.SetBalanceInFlight(3);
  EXPECT_EQ(area, before);
  EXPECT_FALSE(old.BalanceInFlight().has_value());
  NightState now(area, victims);
  EXPECT_EQ(now.BalanceInFlight(), 0u);
  now.SetBalanceInFlight(3);
  EXPECT_EQ(now.BalanceInFlight(), 3u);
  EXPECT_TRUE(now.Valid());
  now.SetBalanceInFlight(13);
  EXPECT_FALSE(now.Valid());
}

// Both hashes of a victim's two messages see every byte but the two
// addresses, which an undo may have set to no player.
TEST(NightStateTest, TheMessagesHashSeesEveryByteButTheAddresses) {
  std::vector<std::uint8_t> both(2 * 186);
  for (std::size_t i = 0; i < both.size(); ++i) both[i] = static_cast<std::uint8_t>(i * 7 + 3);
  for (const std::uint16_t version : {std::uint16_t{4}, kJournalVersion}) {
    const std::uint32_t hash = MessagesHash(both, version);
    for (std::size_t i = 0; i < both.size(); ++i) {
      std::vector<std::uint8_t> changed = both;
      changed[i] ^= 0x41;
      const bool address = i % 186 == 161 || i % 186 == 162;
      EXPECT_EQ(MessagesHash(changed, version) == hash, address) << "version " << version << ", byte " << i;
    }
  }
  EXPECT_NE(MessagesHash(both, 4), MessagesHash(both, kJournalVersion));
  // The journals on disk hold these: a faster hash must give the same.
  EXPECT_EQ(MessagesHash(both, kJournalVersion), 0x411266beu);
  EXPECT_EQ(MessagesHash(both, 4), 0xc0a71081u);
  MessageRecord first;
  MessageRecord second;
  std::copy_n(both.begin(), first.bytes.size(), first.bytes.begin());
  std::copy_n(both.begin() + 186, second.bytes.size(), second.bytes.begin());
  EXPECT_EQ(MessagesHash(first, second), 0x411266beu);
}

}  // namespace
}  // namespace vaultrax
