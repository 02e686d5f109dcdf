/*
 * Checks the history's text forms on lines built in memory, touching no file. Quiet and Robbery
 * make sample nights; the tests send them through NightLineText and ReadNightLine, join such lines
 * into whole files for ReadNightLines, and put lists of nights to FirstRobberyOn, NightsJson and
 * NightsTable. Between them they pin which bytes count as a night, which are passed over without
 * being damage, and which nights count as a robbery on a given day.
 */
#include "recovery/night_history.h"

#include <gtest/gtest.h>

namespace vaultrax {
namespace {

// Leaves the remaining fields at their defaults: no robbery, no robber, no victims, credits "0",
// done, key "-".
NightLine Quiet(std::string time, std::string game_date) {
  NightLine night;
  night.time = std::move(time);
  night.game_date = std::move(game_date);
  return night;
}

// Values at the edge of what a line must carry: 65535 is the most a 16-bit number holds, and
// thirty digits of credits fit no 64-bit integer, so they must stay text throughout.
NightLine Robbery(std::string time, NightOutcome outcome, int status = 0) {
  NightLine night;
  night.time = std::move(time);
  night.game_date = "06-19-02";
  night.robbery = true;
  night.robber = "Vashtar \xE2\x95\xAC Null";  // a CP437 glyph, as UTF-8
  night.victims = 65535;
  night.credits = "123456789012345678901234567890";
  night.outcome = outcome;
  night.status = status;
  night.key = "0123456789abcdef";
  return night;
}

TEST(NightHistoryTest, ALineReadsBackAsItWasWritten) {
  // Covers the four outcomes, a date without a time, offsets on both sides of UTC and a game date
  // with dots. Only the failed night has a status, since the outcome field has room for it there
  // alone.
  for (const NightLine& night :
       {Robbery("2027-01-08T06:00:01+01:00", NightOutcome::kDone), Robbery("2027-01-08", NightOutcome::kUndone),
        Robbery("2027-01-08T23:59:59-09:30", NightOutcome::kFinished),
        Robbery("2027-01-08T06:00:01+00:00", NightOutcome::kFailed, 205), Quiet("2027-01-08T06:00:01+00:00", "19.06.02")}) {
    NightLine read;
    ASSERT_TRUE(ReadNightLine(NightLineText(night), read)) << NightLineText(night);
    EXPECT_EQ(read, night);
  }
}

TEST(NightHistoryTest, ALineThatIsNotOneIsRefused) {
  const std::string good = NightLineText(Robbery("2027-01-08T06:00:01+01:00", NightOutcome::kDone));
  NightLine read;
  ASSERT_TRUE(ReadNightLine(good, read));
  // Returns the good line with field n replaced, so that each refusal below can have one cause
  // only.
  const auto with_field = [&](std::size_t n, const std::string& value) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t end; (end = good.find('\t', start)) != std::string::npos; start = end + 1) {
      fields.push_back(good.substr(start, end - start));
    }
    // The last field has no TAB after it, so the loop ends before taking it.
    fields.push_back(good.substr(start));
    fields[n] = value;
    std::string line = fields[0];
    for (std::size_t i = 1; i < fields.size(); ++i) line += "\t" + fields[i];
    return line;
  };
  for (const std::string& bad : {
           good.substr(0, good.rfind('\t')),  // a field short: torn
           good + "\textra",
           with_field(0, "08-01-2027"),
           with_field(2, "maybe"),
           with_field(3, "Vashtar\x01"),
           with_field(4, "-4"),
           with_field(4, "70000"),
           with_field(5, "1,234"),
           with_field(6, "failed"),
           with_field(6, "failed 1x"),
           with_field(6, "robbed"),
           with_field(7, "0123456789ABCDEF"),
           std::string(),
       }) {
    EXPECT_FALSE(ReadNightLine(bad, read)) << bad;
  }
}

// A line appended when the power went: cut short, or zeros where its bytes
// never reached the disk. Neither is damage.
TEST(NightHistoryTest, ALastLineCutShortIsNoDamageAndOnlyTheKeptNightsAreRead) {
  const std::string whole = "# heading\n" + NightLineText(Quiet("2027-01-08T06:00:01+00:00", "06-19-02")) + "\n";
  const std::string last = NightLineText(Quiet("2027-01-09T06:00:01+00:00", "06-20-02"));
  // The first file ends in a complete night that lacks only its LF; it is still left out, as
  // nothing else tells it from a torn one.
  for (const std::string& bytes : {whole + last, whole + last.substr(0, 12), whole + std::string(64, '\0'),
                                   whole + last.substr(0, 30) + std::string(3, '\0'), std::string(9, '\0')}) {
    // Starts at 9 so that a zero afterwards shows the call set the count itself.
    std::size_t damaged = 9;
    const std::vector<NightLine> nights = ReadNightLines(bytes, damaged);
    EXPECT_EQ(damaged, 0u);
    EXPECT_EQ(nights.size(), bytes.starts_with('#') ? 1u : 0u);
  }
  std::size_t damaged = 0;
  // Zeros after a finished line cost nothing: both nights are kept.
  EXPECT_EQ(ReadNightLines(whole + last + "\n" + std::string(5, '\0'), damaged).size(), 2u);

  // The bad line stands before the last 1000 lines, so it is dropped unread and not counted as
  // damaged. Of nights 0 to 1499, those from 500 on remain.
  std::string many = "# heading\nnot a night\n";
  for (int n = 0; n < 1500; ++n) {
    NightLine night = Quiet("2027-01-08T06:00:01+00:00", "06-19-02");
    night.credits = std::to_string(n);
    many += NightLineText(night) + "\n";
  }
  const std::vector<NightLine> kept = ReadNightLines(many, damaged);
  ASSERT_EQ(kept.size(), kHistoryNights);
  EXPECT_EQ(kept.front().credits, "500");
  EXPECT_EQ(kept.back().credits, "1499");
  EXPECT_EQ(damaged, 0u);
}

TEST(NightHistoryTest, OnlyARobberyDoneOrFinishedThatDayCounts) {
  const NightLine quiet = Quiet("2027-01-08T01:00:00+01:00", "06-19-02");
  const std::vector<NightLine> nights{
      Robbery("2027-01-07T23:59:59+01:00", NightOutcome::kDone),
      quiet,
      Robbery("2027-01-08T02:00:00+01:00", NightOutcome::kFailed, 4),
      Robbery("2027-01-08", NightOutcome::kUndone),
      Robbery("2027-01-08T04:00:00+01:00", NightOutcome::kFinished),
      Robbery("2027-01-08T05:00:00+01:00", NightOutcome::kDone),
  };
  // The quiet, failed and undone nights of that day come first and are passed over; of the two
  // that count, the earlier one gives the time.
  EXPECT_EQ(FirstRobberyOn(nights, "2027-01-08"), "2027-01-08T04:00:00+01:00");
  EXPECT_EQ(FirstRobberyOn(nights, "2027-01-07"), "2027-01-07T23:59:59+01:00");
  EXPECT_EQ(FirstRobberyOn(nights, "2027-01-09"), std::nullopt);
  // Takes just the quiet, failed and undone nights, none of which counts.
  EXPECT_EQ(FirstRobberyOn({nights.begin() + 1, nights.begin() + 4}, "2027-01-08"), std::nullopt);
}

TEST(NightHistoryTest, TheTableAndTheJsonShowTheLastNights) {
  std::vector<NightLine> nights{Robbery("2027-01-07T06:00:00+01:00", NightOutcome::kDone),
                                Robbery("2027-01-08T06:00:00+01:00", NightOutcome::kFailed, 9)};
  // A quote and a backslash, which JSON must escape and the table shows as they are.
  nights[1].robber = "Say \"no\" \\ back";
  nights[1].credits = "1234";
  EXPECT_EQ(NightsJson(nights, 1),
            "{\"nights\": [\n  {\"time\": \"2027-01-08T06:00:00+01:00\", \"game_date\": \"06-19-02\", \"robbery\": "
            "true, \"robber\": \"Say \\\"no\\\" \\\\ back\", \"victims\": 65535, \"credits\": 1234, \"outcome\": "
            "\"failed\", \"status\": 9}\n]}\n");
  EXPECT_EQ(NightsJson({}, 10), "{\"nights\": []}\n");
  // A count of 1 keeps the later night. The table groups the credits' digits, where the JSON gives
  // a bare number.
  EXPECT_EQ(NightsTable(nights, 1),
            "time                       game date  robbery  robber           victims  credits  outcome\n"
            "2027-01-08T06:00:00+01:00  06-19-02   yes      Say \"no\" \\ back    65535    1,234  failed 9\n");
}

}  // namespace
}  // namespace vaultrax
