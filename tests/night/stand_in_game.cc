/*
 * Plays the part of a small game around an interrupted night and keeps, beside the files on the
 * disk, a model of what each account should hold without the night and with it. Create writes the
 * game and its starting state; LearnNight then takes the files of an uninterrupted night, checks
 * them against the model's own arithmetic and keeps the records that night appended. Play changes
 * the files and both sides of the model together. Check compares the disk with one side, leaving
 * out the balances of accounts that the runs' printed lines, gathered by UndoReport, named as not
 * put back. LearnNight has to come before play, as it works from the starting balances.
 */
#include "tests/night/stand_in_game.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "tests/harness.h"
#include "text/real48.h"
#include "tools/game_builder.h"

namespace vaultrax::testing {

namespace {

constexpr std::size_t kNameCapacity = 255;
constexpr std::size_t kActiveAt = 42;
constexpr std::size_t kAlienNameEnd = 68;
constexpr std::size_t kToPlayerAt = 161;
constexpr std::size_t kMessageCodeAt = 163;
constexpr std::size_t kMessageTimeAt = 165;
constexpr std::size_t kMessageDateAt = 177;
constexpr std::size_t kNewsTimeAt = 161;
constexpr std::size_t kNewsDateAt = 173;
constexpr std::size_t kStampSize = 12;  // the length byte and 11 characters

}  // namespace

// Only from a whole record: a file cut short stops the test, not a read past it.
double BalanceIn(const std::string& players, int n) {
  // A negative n wraps to a huge offset here, which does no harm: the test below refuses n < 0
  // before the offset is used. Record 0 passes, though the model numbers its players from 1.
  const std::size_t record = static_cast<std::size_t>(n) * kPlayerSize;
  if (n < 0 || players.size() < record + kPlayerSize) {
    throw std::runtime_error("TWUSER.DAT holds " + std::to_string(players.size()) + " bytes, no whole record " +
                             std::to_string(n));
  }
  double balance;
  // Copied, not read through a pointer: an offset into a string promises no alignment for a
  // double.
  std::memcpy(&balance, players.data() + record + kBalanceAt, sizeof balance);
  return balance;
}

namespace {

double CreditsIn(const std::string& aliens, int a) {
  const std::size_t record = static_cast<std::size_t>(a) * kAlienSize;
  if (a < 0 || aliens.size() < record + kAlienSize) {
    throw std::runtime_error("ALIENS.DAT holds " + std::to_string(aliens.size()) + " bytes, no whole record " +
                             std::to_string(a));
  }
  // Credits are 48-bit reals, unlike the players' balances, which are plain doubles.
  return Real48At(aliens, record + kCreditsAt);
}

// Low byte first: 0x2C, 0x01 gives 300. The casts to unsigned char keep a byte of 0x80 or more
// from being sign-extended over the other half.
std::uint16_t Uint16At(const std::string& record, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(record[at]) |
                                    static_cast<unsigned char>(record[at + 1]) << 8);
}

void PutUint16(std::string& record, std::size_t at, std::uint16_t value) {
  record[at] = static_cast<char>(value & 0xFF);
  record[at + 1] = static_cast<char>(value >> 8);
}

// Zeroes one field in every whole record, record 0 included, so that two files can be compared
// without it. A partial record at the end is left as it is, and the length never changes, so a
// tear or a lost tail still shows in the comparison.
std::string Blanked(std::string bytes, std::size_t record_size, std::size_t field_at, std::size_t field_size) {
  for (std::size_t at = 0; at + record_size <= bytes.size(); at += record_size) {
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at + field_at), field_size, '\0');
  }
  return bytes;
}

// The tolerance follows the largest amount an account has held, not only the two compared: a
// balance that went up to 75,000,000 and back to 10 carries the rounding of the large sum. With
// that scale it is 0.075; with a scale of 250,000 it is 0.00025. The floor of 1.0 keeps it from
// shrinking to nothing near zero.
bool Near(double actual, double expected, double scale) {
  return std::fabs(actual - expected) <= 1e-9 * std::max({std::fabs(actual), std::fabs(expected), scale, 1.0});
}

std::string Amount(double value) {
  std::ostringstream text;
  // 17 significant digits tell any two doubles apart, so a reported mismatch never prints as two
  // equal numbers.
  text.precision(17);
  text << value;
  return text.str();
}

// Cuts the file into whole records starting at `from`, the length before the night; a shorter tail
// is dropped.
std::vector<std::string> Records(const std::string& file, std::size_t from, std::size_t record_size) {
  std::vector<std::string> records;
  for (std::size_t at = from; at + record_size <= file.size(); at += record_size) {
    records.push_back(file.substr(at, record_size));
  }
  return records;
}

}  // namespace

// Blanks the time alone, bytes 165 to 176. The date starts at 177 and stays in the comparison.
std::string MessageWithoutStamps(std::string record) {
  return Blanked(std::move(record), kMessageSize, kMessageTimeAt, kStampSize);
}

// Checks no bounds, so n must name a whole record. ChangeBalance reads the same record through
// BalanceIn first, which throws if it is not there.
void SetBalanceIn(std::string& players, int n, double balance) {
  std::memcpy(players.data() + std::size_t(n) * kPlayerSize + kBalanceAt, &balance, sizeof balance);
}

// The line about the robbed bank needs more than its time field blanked: its text, too, ends in a
// part that may differ between runs. That part runs from the last "~2" to the time field. The
// length byte goes with it, since it counts those characters. What stands before, the robber's
// name included, is still compared.
std::string NewsWithoutStamps(std::string record) {
  record = Blanked(std::move(record), kNewsSize, kNewsTimeAt, kStampSize);
  static const std::string kRobbed = "~cThe Galactic Bank at the Stardock was robbed by ";
  if (record.size() == kNewsSize && record.compare(1, kRobbed.size(), kRobbed) == 0) {
    const std::size_t length = static_cast<unsigned char>(record[0]);
    const std::size_t time = record.rfind("~2", 1 + length);
    // The fixed start is 50 characters and fills bytes 1 to 50, so a "~2" counts only from byte 51
    // on.
    if (time != std::string::npos && time > kRobbed.size()) {
      std::fill(record.begin() + static_cast<std::ptrdiff_t>(time), record.begin() + kNewsTimeAt, '\0');
      record[0] = '\0';
    }
  }
  return record;
}

// Can be called for several runs in turn, as a recovery may take more than one. Flags stay set and
// the named accounts add up, while a count is replaced only by a later line that gives one: 2
// messages left by the first run stay 2 if the next run prints nothing about them.
void UndoReport::Add(const std::string& out) {
  static const std::regex kPlayer(R"(Player #(\d+) was (left as the game has it|not undone))");
  static const std::regex kAlien(R"(Alien #(\d+) was (left as the game has it|not undone))");
  static const std::regex kMessagesLeft(R"((\d+) of its messages stay in )");
  static const std::regex kNewsLeft(R"((\d+) of its news lines stay in )");
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    // The outcome is read only from lines about the interrupted night, so that " was undone" in
    // some other line sets no flag.
    if (line.find("The interrupted night of ") != std::string::npos) {
      if (line.find(" was undone") != std::string::npos) undone = true;
      if (line.find(" was finished") != std::string::npos) finished = true;
    }
    if (line.find("failed; the next run will try again.") != std::string::npos) failed = true;
    // Both wordings put the number in the same set, and Check then asks nothing of that account's
    // balance.
    if (std::regex_search(line, match, kPlayer)) players.insert(std::stoi(match[1]));
    if (std::regex_search(line, match, kAlien)) aliens.insert(std::stoi(match[1]));
    if (std::regex_search(line, match, kMessagesLeft)) messages_left = std::stoul(match[1]);
    if (std::regex_search(line, match, kNewsLeft)) news_left = std::stoul(match[1]);
  }
}

StandInGame::StandInGame(std::string directory, std::uint32_t seed) : directory_(std::move(directory)), random_(seed) {}

void StandInGame::Create(int players) {
  tools::GameSpec game;
  player_count_ = players;
  // One entry more than there are players, so that the index is the player's number; entry 0 is
  // unused.
  players_.assign(static_cast<std::size_t>(players) + 1, {});
  std::uniform_real_distribution<double> balance(1.0, 250000.0);
  for (int n = 1; n <= players; ++n) {
    tools::PlayerSpec player{"Trader " + std::to_string(n), 1, std::round(balance(random_) * 100) / 100};
    // About four players in ten are edge cases. The inactive, the nameless and the penniless are
    // no victims; the fourth kind is one, with a balance either tiny or very large.
    switch (random_() % 10) {
      case 0: player.active = 0; break;
      case 1: player.name.clear(); break;
      case 2: player.balance = 0.0; break;
      case 3: player.balance = random_() % 2 ? 0.01 : 7.5e7; break;
      default: break;
    }
    // With no victim among the players before, the last is made one whatever was drawn for it, so
    // that the night has something to take and the look-alikes a message to copy.
    if (n == players && victims_.empty()) player = {"Trader " + std::to_string(n), 1, 1234.5};
    // The model's rule for a victim: a name, an active slot and a balance above zero. LearnNight
    // checks it against what a real night did.
    if (!player.name.empty() && player.active != 0 && player.balance > 0.0) victims_.push_back(n);
    // Without the night, with it, and the scale for Near: all equal until LearnNight works out the
    // night's share.
    players_[static_cast<std::size_t>(n)] = {player.balance, player.balance, player.balance};
    game.players.push_back(player);
  }
  const int good = static_cast<int>(random_() % 3);
  for (int a = 1; a <= good; ++a) game.aliens.push_back({"Trader Alien " + std::to_string(a), 150, 1000.0 * a});
  // Now and then close enough to the cap for the loot to reach it.
  const double credits = random_() % 5 == 0 ? 1999000.0 : std::round(std::uniform_real_distribution<double>(0, 1.5e6)(random_));
  game.aliens.push_back({"Vashtar Null", -450, credits});
  game.aliens.push_back({"Sszarith", -90, 500.0});
  // Aliens are numbered from 1 in the order they were added: after 2 good ones the robber is alien
  // 3.
  robber_ = good + 1;
  robber_money_ = {credits, credits, credits};
  game.game_day = 1200;
  game.initial_game_day = 900;
  game.message_records = random_() % 3;
  game.news_records = random_() % 3;
  game.seed = static_cast<std::uint32_t>(random_());
  std::string error;
  if (!tools::WriteGame(directory_, game, error)) throw std::runtime_error(error);
  // Read back from the disk, so that later comparisons are with the bytes really written.
  start_ = ReadDirState(directory_);
  NoteOtherBytes();
}

// The real night is checked here before anything is judged by it: a mismatch is returned as a
// problem, so a wrong model cannot pass for a wrong recovery. A file missing from the given state
// makes at() throw.
std::vector<std::string> StandInGame::LearnNight(const DirState& whole_night, int take_percent) {
  const auto old_length = [&](const char* name) {
    const auto found = start_.find(name);
    return found == start_.end() ? std::size_t{0} : found->second.size();
  };
  night_messages_ = Records(whole_night.at("TWSMF.DAT"), old_length("TWSMF.DAT"), kMessageSize);
  night_news_ = Records(whole_night.at("TWOPENG.DAT"), old_length("TWOPENG.DAT"), kNewsSize);
  const double share = take_percent / 100.0;
  double loot = 0.0;
  std::vector<std::string> problems;
  for (int n : victims_) {
    Money& money = players_[static_cast<std::size_t>(n)];
    // At 25 percent a balance of 1000 adds 250 to the loot and leaves 750 with the night. The side
    // without the night keeps its 1000.
    loot += share * money.without;
    money.with_night = money.without - share * money.without;
    const double robbed = BalanceIn(whole_night.at("TWUSER.DAT"), n);
    if (!Near(robbed, money.with_night, money.scale)) {
      problems.push_back("a whole night left player " + std::to_string(n) + " " + Amount(robbed) + ", not " +
                         Amount(money.with_night));
    }
  }
  // What would go over the cap is lost, so the robber may gain less than the victims lose. The
  // difference between the two sides is what it really got, and NamedWithoutCause counts on that.
  robber_money_.with_night = std::min(robber_money_.without + loot, kCreditsCap);
  robber_money_.scale = std::max(robber_money_.scale, robber_money_.with_night);
  const double paid = CreditsIn(whole_night.at("ALIENS.DAT"), robber_);
  if (!Near(paid, robber_money_.with_night, robber_money_.scale)) {
    problems.push_back("a whole night left the robber " + Amount(paid) + ", not " + Amount(robber_money_.with_night));
  }
  // Two messages for each victim and four news lines whatever their number: three victims make 6
  // messages.
  if (night_messages_.size() != 2 * victims_.size() || night_news_.size() != 4) {
    problems.push_back("a whole night wrote " + std::to_string(night_messages_.size()) + " messages and " +
                       std::to_string(night_news_.size()) + " news lines");
  }
  return problems;
}

// Keeps an image of both files with only the amounts blanked. It has to be taken again after every
// change the game makes, as Create and Play do at their end; otherwise Check would blame the
// recovery for the game's own bytes.
void StandInGame::NoteOtherBytes() {
  players_other_bytes_ = Blanked(ReadFile(directory_ + "/TWUSER.DAT"), kPlayerSize, kBalanceAt, 8);
  aliens_other_bytes_ = Blanked(ReadFile(directory_ + "/ALIENS.DAT"), kAlienSize, kCreditsAt, kReal48Size);
}

// A relative change moves both sides alike: 1000 without and 750 with the night become 1100 and
// 850 after a deposit of 100. An outright value makes them equal, and from then on the night no
// longer matters to that balance. The amount on the disk may be either side's, so it is read from
// there and not taken from the model.
void StandInGame::ChangeBalance(int n, double value, bool relative) {
  std::string players = ReadFile(directory_ + "/TWUSER.DAT");
  const double now = BalanceIn(players, n);
  const double balance = relative ? now + value : value;
  SetBalanceIn(players, n, balance);
  WriteFile(directory_ + "/TWUSER.DAT", players);
  Money& money = players_[static_cast<std::size_t>(n)];
  money.without = relative ? money.without + value : value;
  money.with_night = relative ? money.with_night + value : value;
  money.scale = std::max({money.scale, std::fabs(now), std::fabs(balance)});
}

// The same two-sided change for the robber. The value goes through a 48-bit real and loses some
// digits of a double, far fewer than the tolerance of Near allows for. An amount that cannot be
// encoded throws before the file is written.
void StandInGame::ChangeCredits(double value, bool relative) {
  std::string aliens = ReadFile(directory_ + "/ALIENS.DAT");
  const std::size_t at = static_cast<std::size_t>(robber_) * kAlienSize + kCreditsAt;
  const double now = CreditsIn(aliens, robber_);
  Real48 credits;
  if (!EncodeReal48(relative ? now + value : value, credits)) throw std::runtime_error("credits out of range");
  std::memcpy(aliens.data() + at, credits.bytes.data(), kReal48Size);
  WriteFile(directory_ + "/ALIENS.DAT", aliens);
  robber_money_.without = relative ? robber_money_.without + value : value;
  robber_money_.with_night = relative ? robber_money_.with_night + value : value;
  robber_money_.scale = std::max(robber_money_.scale, std::fabs(now));
}

void StandInGame::AppendRecord(const char* name, std::size_t record_size, std::string record,
                               std::vector<Appended>& into) {
  const std::string path = directory_ + "/" + name;
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (descriptor < 0) throw std::runtime_error("cannot open " + path);
  // With O_APPEND the write lands at the end of the file, so the end found here is the record's
  // offset as long as nothing else appends in between. Check uses that offset to tell the game's
  // records from the night's.
  const off_t end = ::lseek(descriptor, 0, SEEK_END);
  // The result is kept, not thrown on at once, so that the descriptor is closed first. A short
  // write counts as a failure.
  const bool written = ::write(descriptor, record.data(), record_size) == static_cast<ssize_t>(record_size);
  ::close(descriptor);
  if (!written) throw std::runtime_error("cannot append to " + path);
  into.push_back({static_cast<std::uint64_t>(end), std::move(record)});
}

// A record of the night with one field the night never gives its own: a
// player who is no victim, another code, another date, or a text of
// another pattern. A tear cannot make any of them. Also the night's own
// record with only its time another, and the night's own record to the
// byte (the game's, in the same second).
std::string StandInGame::MessageLookAlike() {
  // Needs at least one learned message, or the remainder is taken by zero; Play asks for that
  // before it calls.
  std::string record = night_messages_[random_() % night_messages_.size()];
  switch (random_() % 6) {
    case 4: {
      // The search goes back from byte 176, the last of the time field, and a digit counts only
      // past the length byte at 165. The digit moves on by one, 7 to 8 and 9 to 0, so the time
      // differs and keeps its length. With no digit there the record stays the night's own.
      const std::size_t last = record.find_last_of("0123456789", kMessageTimeAt + kStampSize - 1);
      if (last != std::string::npos && last > kMessageTimeAt) {
        record[last] = static_cast<char>('0' + (record[last] - '0' + 1) % 10);
      }
      break;
    }
    case 5: break;
    // A number past the last player: with 9 players, 10 to 59.
    case 0: PutUint16(record, kToPlayerAt, static_cast<std::uint16_t>(player_count_ + 1 + random_() % 50)); break;
    // Stored as 65533, the bytes FD FF.
    case 1: PutUint16(record, kMessageCodeAt, static_cast<std::uint16_t>(-3)); break;
    // Nine bytes replace nine, so the record keeps its size. The length byte is a literal of its
    // own because a hex escape would take in the digits 12 that follow.
    case 2: record.replace(kMessageDateAt, 9, std::string("\x08") + "12-31-99"); break;
    default: {
      const std::string text = "~2123~c Credits were found in your account.";
      // The new text is 43 characters. The old text's bytes after it remain, beyond what the
      // length byte covers.
      record[0] = static_cast<char>(text.size());
      record.replace(1, text.size(), text);
    }
  }
  return record;
}

// Now and then the night's own line to the byte.
std::string StandInGame::NewsLookAlike() {
  std::string record = night_news_[random_() % night_news_.size()];
  switch (random_() % 3) {
    case 0: record.replace(kNewsDateAt, 9, std::string("\x08") + "12/31/99"); break;
    // One flipped bit always makes a different byte, and the line keeps its length. In "~cThe
    // Galactic" it turns the blank after "The" into a zero byte.
    case 1: record[6] = static_cast<char>(record[6] ^ 0x20); break;  // within every pattern's fixed start
    default: break;
  }
  return record;
}

// Makes `count` random changes, each written to the files and to the model before the next is
// drawn, as later ones depend on the amounts then on the disk. A count of 0 changes nothing.
void StandInGame::Play(int count) {
  for (int change = 0; change < count; ++change) {
    const int n = 1 + static_cast<int>(random_() % static_cast<unsigned>(player_count_));
    const double now = BalanceIn(ReadFile(directory_ + "/TWUSER.DAT"), n);
    const double credits =
        CreditsIn(ReadFile(directory_ + "/ALIENS.DAT"), robber_);
    unsigned action = random_() % 10;
    // After an outright change a further relative one would hide it. A player left 750 by the
    // night who withdraws everything and then deposits 100 has the same file as one who withdrew
    // 650, yet the model expects different balances for the two. Such a draw becomes a message
    // instead.
    if ((action < 2 && set_outright_.contains(n)) || (action == 3 && robber_set_outright_)) action = 7;
    // Withdrawing the nothing a night left, or the cap from a robber at it,
    // changes no byte: the undo cannot see it, and nor does the model.
    if ((action == 2 && now == 0.0) || (action == 4 && credits == kCreditsCap)) action = 8;
    switch (action) {
      case 0:
      case 1: {  // a deposit or a withdrawal; a balance stays above 0
        // From a balance of 1000 the change lies between -900 and 5500; from nothing it is a
        // deposit of 1 to 5000.
        const double low = now > 0.0 ? -0.9 * now : 1.0;
        ChangeBalance(n, std::round(std::uniform_real_distribution<double>(low, 0.5 * now + 5000.0)(random_) * 100) / 100, true);
        break;
      }
      case 2:  // everything withdrawn
        ChangeBalance(n, 0.0, false);
        set_outright_.insert(n);
        break;
      case 3: {  // the robber spends, perhaps more than the night gave it
        // Whole credits, up to all the robber has. Spending past the loot is the case
        // NamedWithoutCause excuses.
        ChangeCredits(-std::round(std::uniform_real_distribution<double>(0.0, credits)(random_)), true);
        break;
      }
      case 4:
        ChangeCredits(kCreditsCap, false);
        robber_set_outright_ = true;
        break;
      case 5: {  // the slot goes to a newcomer
        std::string players = ReadFile(directory_ + "/TWUSER.DAT");
        const std::string name = "Newcomer " + std::to_string(random_() % 1000);
        const std::size_t at = static_cast<std::size_t>(n) * kPlayerSize;
        players[at] = static_cast<char>(name.size());
        players.replace(at + 1, name.size(), name);
        players[at + kActiveAt] = 1;
        // Written before the balance is changed: ChangeBalance reads the file again, and writing
        // this copy after it would put the old balance back.
        WriteFile(directory_ + "/TWUSER.DAT", players);
        // The new name tells the new balance from any the night left.
        ChangeBalance(n, std::round(std::uniform_real_distribution<double>(10.0, 90000.0)(random_)), false);
        // The slot has a new owner, so deposits and withdrawals may be drawn for it again. The
        // change of identity is noted because a run may then rightly name the player.
        set_outright_.erase(n);
        identity_changed_.insert(n);
        break;
      }
      case 6: {  // bytes the program does not own
        std::string players = ReadFile(directory_ + "/TWUSER.DAT");
        // The offset falls after the length byte and the 255 name bytes and before the balance, so
        // neither of them is touched.
        const std::size_t at = static_cast<std::size_t>(n) * kPlayerSize + kNameCapacity + 1 +
                               random_() % (kBalanceAt - kNameCapacity - 1);
        players[at] = static_cast<char>(random_());
        WriteFile(directory_ + "/TWUSER.DAT", players);
        std::string aliens = ReadFile(directory_ + "/ALIENS.DAT");
        const std::size_t robber_at = static_cast<std::size_t>(robber_) * kAlienSize;
        // The first byte after the name in use: 13 for "Vashtar Null". The last byte of the name
        // field is changed only when the name does not reach it, so the name reads the same while
        // the field's bytes may differ. That is noted, and excuses a run that names the robber.
        const std::size_t name_end = 1 + static_cast<unsigned char>(aliens[robber_at]);
        if (name_end < kAlienNameEnd) {
          aliens[robber_at + kAlienNameEnd - 1] = static_cast<char>(random_());
          robber_touched_ = true;
        }
        WriteFile(directory_ + "/ALIENS.DAT", aliens);
        break;
      }
      case 7:
      case 8: {
        std::string record(kMessageSize, '\0');
        for (char& byte : record) byte = static_cast<char>(random_());
        PutUint16(record, kToPlayerAt, static_cast<std::uint16_t>(n));
        // Look-alikes can be drawn only once LearnNight has supplied records. One replaces the
        // whole random record, its addressee included.
        if (!night_messages_.empty() && random_() % 2 == 0) record = MessageLookAlike();
        AppendRecord("TWSMF.DAT", kMessageSize, record, game_messages_);
        break;
      }
      default: {
        std::string record(kNewsSize, '\0');
        for (char& byte : record) byte = static_cast<char>(random_());
        if (!night_news_.empty() && random_() % 2 == 0) record = NewsLookAlike();
        AppendRecord("TWOPENG.DAT", kNewsSize, record, game_news_);
      }
    }
  }
  NoteOtherBytes();
}

// Finds accounts a run gave up on though nothing in play or in the stop explains it. `in_flight`
// and `robber_in_flight` are the caller's word for accounts whose state the stop itself left in
// doubt.
std::vector<std::string> StandInGame::NamedWithoutCause(const UndoReport& report, const std::set<int>& in_flight,
                                                        bool robber_in_flight) const {
  std::vector<std::string> problems;
  const std::string players = ReadFile(directory_ + "/TWUSER.DAT");
  for (const int n : report.players) {
    if (n < 1 || n > player_count_ || identity_changed_.contains(n) || in_flight.contains(n)) continue;
    if (players.size() < static_cast<std::size_t>(n + 1) * kPlayerSize) continue;  // past the file's end
    const double balance = BalanceIn(players, n);
    if (balance > 0.0) {
      problems.push_back("player " + std::to_string(n) + " was named, holding " + Amount(balance) +
                         " with the same name, on the same boot");
    }
  }
  if (report.aliens.contains(robber_) && !robber_touched_ && !robber_in_flight) {
    const double credits = CreditsIn(ReadFile(directory_ + "/ALIENS.DAT"), robber_);
    // Less than its loot cannot give the loot back.
    const double loot = robber_money_.with_night - robber_money_.without;
    // With 1000 before the night and 1750 after, the loot is 750. A robber who has spent down to
    // 600 cannot return it and is rightly named; one holding 800 can. An empty account and one at
    // the cap are excused as well.
    if (credits > 0.0 && credits < kCreditsCap && credits >= loot) {
      problems.push_back("the robber (alien " + std::to_string(robber_) + ") was named, holding " + Amount(credits) +
                         ", on the same boot");
    }
  }
  return problems;
}

// Gathers every problem instead of stopping at the first, and changes neither the files nor the
// model. A missing file is treated as an empty one.
std::vector<std::string> StandInGame::Check(Outcome outcome, const UndoReport& report) const {
  std::vector<std::string> problems;
  const DirState now = ReadDirState(directory_);
  const auto file = [&](const std::string& name) {
    const auto found = now.find(name);
    return found == now.end() ? std::string() : found->second;
  };
  const bool finished = outcome == Outcome::kFinished;
  for (const char* journal : {"VLTRAX.JNL", "VLTRAX.JN_"}) {
    if (now.contains(journal)) problems.push_back(std::string(journal) + " is left");
  }
  if (file("TWCFIG.DAT") != start_.at("TWCFIG.DAT")) problems.push_back("TWCFIG.DAT changed");

  const std::string players = file("TWUSER.DAT");
  // Equal images also mean equal lengths, so BalanceIn below finds a whole record for every
  // player. When they differ the balances are not looked at, as a short file would make it throw.
  if (Blanked(players, kPlayerSize, kBalanceAt, 8) != players_other_bytes_) {
    problems.push_back("TWUSER.DAT: bytes besides the balances differ from the game's");
  } else {
    for (int n = 1; n <= player_count_; ++n) {
      if (report.players.contains(n)) continue;
      const Money& money = players_[static_cast<std::size_t>(n)];
      const double wanted = finished ? money.with_night : money.without;
      const double balance = BalanceIn(players, n);
      if (!Near(balance, wanted, money.scale)) {
        problems.push_back("player " + std::to_string(n) + " holds " + Amount(balance) + ", the game's changes give " +
                           Amount(wanted) + (finished ? " with the night" : " without the night") +
                           " (without " + Amount(money.without) + ", with " + Amount(money.with_night) + ")");
      }
    }
  }
  const std::string aliens = file("ALIENS.DAT");
  if (Blanked(aliens, kAlienSize, kCreditsAt, kReal48Size) != aliens_other_bytes_) {
    // The same order for the aliens: the robber's credits are read only once the rest of the file
    // is known to match, and not at all if a run named the robber.
    problems.push_back("ALIENS.DAT: bytes besides the credits differ from the game's");
  } else if (!report.aliens.contains(robber_)) {
    const double wanted = finished ? robber_money_.with_night : robber_money_.without;
    const double credits = CreditsIn(aliens, robber_);
    if (!Near(credits, wanted, robber_money_.scale)) {
      problems.push_back("the robber (alien " + std::to_string(robber_) + ") holds " + Amount(credits) +
                         ", the game's changes give " + Amount(wanted) + (finished ? " with the night" : " without it") +
                         " (without " + Amount(robber_money_.without) + ", with " + Amount(robber_money_.with_night) + ")");
    }
  }

  // The appended files: the old records and the game's where they were put;
  // what is left over is the night's.
  const auto appended = [&](const char* name, std::size_t record_size, const std::vector<Appended>& game,
                            const std::vector<std::string>& night, auto without_stamps, std::size_t reported_left,
                            bool readdressed) {
    const std::string bytes = file(name);
    const auto found = start_.find(name);
    const std::string old = found == start_.end() ? std::string() : found->second;
    // This also fails for a file now shorter than its old part.
    if (bytes.compare(0, old.size(), old) != 0) problems.push_back(std::string(name) + ": its old records changed");
    std::set<std::uint64_t> game_offsets;
    for (const Appended& record : game) {
      game_offsets.insert(record.offset);
      // The length is tested first because compare throws when the offset lies past the end.
      if (record.offset + record_size > bytes.size() || bytes.compare(record.offset, record_size, record.bytes) != 0) {
        problems.push_back(std::string(name) + ": the game's record at " + std::to_string(record.offset) +
                           " is lost, changed or moved");
      }
    }
    if (bytes.size() % record_size != 0) {
      problems.push_back(std::string(name) + " ends inside a record: " + std::to_string(bytes.size()));
    }
    // Goes through the records after the old ones and takes out those at offsets where the game
    // appended. Going by offset, not by content, is what keeps a look-alike equal to the night's
    // own record on the game's side.
    std::vector<std::string> left;
    for (std::size_t at = old.size(); at + record_size <= bytes.size(); at += record_size) {
      if (!game_offsets.contains(at)) left.push_back(bytes.substr(at, record_size));
    }
    if (finished) {
      std::vector<std::string> wanted;
      for (const std::string& record : night) wanted.push_back(without_stamps(record));
      for (std::string& record : left) record = without_stamps(record);
      // Count and order both matter: a news line added twice gives 5 against 4 and fails. The
      // times are blanked on both sides because a finish may write its own.
      if (left != wanted) {
        problems.push_back(std::string(name) + ": " + std::to_string(left.size()) + " records besides the game's, not the " +
                           std::to_string(wanted.size()) + " of the whole night");
      }
      return;
    }
    // An undo may leave some of the night's records in place, but it has to say how many, and the
    // number has to be exact.
    if (left.size() != reported_left) {
      problems.push_back(std::string(name) + ": " + std::to_string(left.size()) + " records of the night stay, " +
                         std::to_string(reported_left) + " said so");
    }
    for (const std::string& record : left) {
      // A message of the night that stays after an undo must have addressee 0, so that it belongs
      // to no player. One example is enough for the report.
      if (readdressed && Uint16At(record, kToPlayerAt) != 0) {
        problems.push_back(std::string(name) + ": a message of the night stays addressed to player " +
                           std::to_string(Uint16At(record, kToPlayerAt)));
        break;
      }
    }
  };
  // Only messages carry an addressee; in a news line the same bytes belong to the time, hence the
  // false below.
  appended("TWSMF.DAT", kMessageSize, game_messages_, night_messages_, MessageWithoutStamps, report.messages_left, true);
  appended("TWOPENG.DAT", kNewsSize, game_news_, night_news_, NewsWithoutStamps, report.news_left, false);
  return problems;
}

}  // namespace vaultrax::testing
