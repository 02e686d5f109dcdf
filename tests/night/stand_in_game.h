// A stand-in for the game around the nights: it makes a game, changes it
// between runs as play does, and keeps what its own changes give without
// the night and with it. Check() then judges a game after the runs.
#pragma once

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/night/crash_states.h"

namespace vaultrax::testing {

inline constexpr std::size_t kPlayerSize = 1426;
inline constexpr std::size_t kBalanceAt = 1363;
inline constexpr std::size_t kAlienSize = 76;
inline constexpr std::size_t kCreditsAt = 70;
inline constexpr std::size_t kMessageSize = 186;
inline constexpr std::size_t kNewsSize = 182;
inline constexpr double kCreditsCap = 2000000.0;

// Player n's bank balance in the bytes of a TWUSER.DAT.
double BalanceIn(const std::string& players, int n);
void SetBalanceIn(std::string& players, int n, double balance);

// What the runs after a stopped night said about it, gathered over all of them.
struct UndoReport {
  bool undone = false;
  bool finished = false;
  bool failed = false;  // an undo or a finish that said it failed
  std::set<int> players;  // named: left as the game has them, or past the file's end
  std::set<int> aliens;
  std::size_t messages_left = 0;
  std::size_t news_left = 0;
  void Add(const std::string& out);
};

enum class Outcome { kUndone, kFinished };

class StandInGame {
 public:
  StandInGame(std::string directory, std::uint32_t seed);

  // players records, some of them not eligible (inactive, unnamed, nothing
  // in the bank), a few aliens and one evil robber; perhaps messages and
  // news already in the files.
  void Create(int players);
  const DirState& Start() const { return start_; }

  // A whole night of take_percent seen in the state it left (run on a copy
  // of the start): its messages and news, as look-alikes copy them.
  // What is wrong with the whole night as the model sees it; empty when nothing.
  std::vector<std::string> LearnNight(const DirState& whole_night, int take_percent);

  // count random changes, to the files and to the model.
  void Play(int count);

  // What is wrong with the directory after the runs, given how the
  // stopped night ended; empty when nothing.
  std::vector<std::string> Check(Outcome outcome, const UndoReport& report) const;
  // The records the report names although the runs had the evidence: on
  // the same boot after a stop only a record whose identity play changed
  // or whose money is at or below 0 (or the robber's at the cap) may be
  // left as the game has it.
  // A record whose write a kill caught in flight (in_flight, and the
  // robber when robber_in_flight) may be named too, and so may a robber
  // holding less than the night gave it.
  std::vector<std::string> NamedWithoutCause(const UndoReport& report, const std::set<int>& in_flight = {},
                                             bool robber_in_flight = false) const;

  const std::vector<int>& Victims() const { return victims_; }
  // Another stream of play from here on, for a copy of the game.
  void Reseed(std::uint32_t seed) { random_.seed(seed); }
  // The bytes besides the night's fields taken as they are now.
  void NoteOtherBytes();

 private:
  struct Money {
    double without = 0.0;     // the game's own changes alone
    double with_night = 0.0;  // the whole night, then the game's changes
    double scale = 0.0;       // the size of the amounts involved, for the tolerance
  };
  struct Appended {
    std::uint64_t offset;
    std::string bytes;
  };

  void ChangeBalance(int n, double value, bool relative);
  void ChangeCredits(double value, bool relative);
  void AppendRecord(const char* name, std::size_t record_size, std::string record, std::vector<Appended>& into);
  std::string MessageLookAlike();
  std::string NewsLookAlike();

  std::string directory_;
  std::mt19937 random_;
  DirState start_;
  int player_count_ = 0;
  int robber_ = 0;
  std::vector<int> victims_;
  std::vector<Money> players_;  // by record number
  Money robber_money_;
  // Set outright to a value play reaches whatever the night did (0.0, the
  // cap): a change relative to it after that could not be told from one
  // relative to the night's value, so play makes none.
  std::set<int> set_outright_;
  bool robber_set_outright_ = false;
  std::set<int> identity_changed_;  // a newcomer in a victim's slot
  bool robber_touched_ = false;     // bytes of its record besides the credits
  std::vector<Appended> game_messages_;
  std::vector<Appended> game_news_;
  // The night's own records as a whole night writes them.
  std::vector<std::string> night_messages_;
  std::vector<std::string> night_news_;
  // TWUSER.DAT and ALIENS.DAT as play left them, the night's fields blanked.
  std::string players_other_bytes_;
  std::string aliens_other_bytes_;
};

// The stamps of a night's records blanked: the message's and the news
// line's time, and the time of day that ends the first news line.
std::string MessageWithoutStamps(std::string record);
std::string NewsWithoutStamps(std::string record);

}  // namespace vaultrax::testing
