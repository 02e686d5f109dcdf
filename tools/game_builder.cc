/*
 * Builds a game's data files from a GameSpec by filling records with seeded random bytes and then
 * overwriting the fields the spec sets. DemoGame and LargeGame only prepare specs; WriteGame turns
 * one into files. One generator runs through the whole of WriteGame, so the order in which records
 * are made decides their filler, and the same spec gives the same bytes again.
 */
#include "tools/game_builder.h"

#include <fstream>
#include <random>

#include "gamedata/records.h"
#include "text/real48.h"

namespace vaultrax::tools {
namespace {

// Takes one generator draw per byte and keeps its low 8 bits. Callers must set their fields
// afterwards, since this overwrites the whole record.
template <typename Record>
Record FilledRecord(std::mt19937& random) {
  Record record;
  for (auto& byte : record.bytes) byte = static_cast<std::uint8_t>(random());
  return record;
}

template <typename Record>
bool WriteRecords(const std::string& path, const std::vector<Record>& records, std::string& error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const Record& record : records) {
    out.write(reinterpret_cast<const char*>(record.bytes.data()), static_cast<std::streamsize>(record.bytes.size()));
  }
  // Closing flushes buffered data, so a late write error shows only after this. A failed open or
  // write also leaves the stream in a failed state, which lets the single test below cover every
  // step.
  out.close();
  if (!out) error = "cannot write " + path;
  return static_cast<bool>(out);
}

PlayerRecord MakePlayer(const PlayerSpec& wanted, std::mt19937& random) {
  auto player = FilledRecord<PlayerRecord>(random);
  WriteTextField(player.bytes, kPlayerName, wanted.name);
  player.bytes[kActiveFlagOffset] = wanted.active;
  SetBankBalance(player, wanted.balance);
  return player;
}

AlienRecord MakeAlien(const AlienSpec& wanted, std::mt19937& random) {
  auto alien = FilledRecord<AlienRecord>(random);
  WriteTextField(alien.bytes, kAlienName, wanted.name);
  WriteInt16(alien.bytes, kAlignmentOffset, wanted.alignment);
  Real48 credits;
  EncodeReal48(wanted.credits, credits);
  SetCredits(alien, credits);
  return alien;
}

}  // namespace

// Stops at the first file that fails; files written before it stay on disk.
bool WriteGame(const std::string& directory, const GameSpec& game, std::string& error) {
  std::mt19937 random(game.seed);

  auto config = FilledRecord<ConfigRecord>(random);
  // The count leaves out record 0: seven players give a count of 7 but eight records in the file.
  // An explicit player_record_count replaces it without changing how many records are written.
  const auto count = game.player_record_count.value_or(static_cast<std::uint16_t>(game.players.size()));
  WriteUint16(config.bytes, kPlayerRecordCountOffset, count);
  WriteInt16(config.bytes, kInitialGameDayOffset, game.initial_game_day);
  SetGameDay(config, game.game_day);
  if (!WriteRecords(directory + "/TWCFIG.DAT", std::vector<ConfigRecord>{config}, error)) return false;

  // Record 0 is no player's, as the game keeps it: no name, not active.
  std::vector<PlayerRecord> players{FilledRecord<PlayerRecord>(random)};
  players[0].bytes[kPlayerName.offset] = 0;
  players[0].bytes[kActiveFlagOffset] = 0;
  players.reserve(game.players.size() + 1);
  for (const PlayerSpec& player : game.players) players.push_back(MakePlayer(player, random));
  if (!WriteRecords(directory + "/TWUSER.DAT", players, error)) return false;

  // Record 0 is filler here too, so the first alien in the spec lands in record 1.
  std::vector<AlienRecord> aliens{FilledRecord<AlienRecord>(random)};
  for (const AlienSpec& alien : game.aliens) aliens.push_back(MakeAlien(alien, random));
  if (!WriteRecords(directory + "/ALIENS.DAT", aliens, error)) return false;

  // Optional files draw from the generator last, so asking for them leaves the bytes of the
  // earlier files unchanged.
  if (game.message_records > 0) {
    std::vector<MessageRecord> messages;
    for (std::size_t i = 0; i < game.message_records; ++i) messages.push_back(FilledRecord<MessageRecord>(random));
    if (!WriteRecords(directory + "/TWSMF.DAT", messages, error)) return false;
  }
  if (game.news_records > 0) {
    std::vector<NewsRecord> news;
    for (std::size_t i = 0; i < game.news_records; ++i) news.push_back(FilledRecord<NewsRecord>(random));
    if (!WriteRecords(directory + "/TWOPENG.DAT", news, error)) return false;
  }
  return true;
}

GameSpec DemoGame() {
  GameSpec game;
  game.players = {
      {"Captain Orla Vance", 1, 125000.0},
      {"Mira Quell", 1, 48250.75},
      {"Dex Harrow", 0, 90000.0},   // inactive: passed over
      {"", 1, 5000.0},              // deleted player: passed over
      {"Juno Sparrowhawk   ", 1, 2500000.0},
      {"Tobias Krell", 1, 0.0},     // nothing in the bank
      {"Ysolde Marr", 1, 999.5},
  };
  game.aliens = {
      {"Grelmok the Trader", 120, 30000.0},
      {"Vashtar Null   ", -450, 1200000.0},
      {"Sszarith", -90, 500.0},
  };
  game.initial_game_day = 900;
  game.seed = 2002;
  return game;
}

GameSpec LargeGame(std::uint16_t count) {
  GameSpec game;
  game.players.reserve(count);
  // n is wider than count because a 16-bit counter would wrap to 0 after 65535 and never end the
  // loop.
  for (std::uint32_t n = 1; n <= count; ++n) {
    // Balances repeat every 4000 players: n = 1 gives 1037.25, n = 3999 gives 149962.75 and n =
    // 4000 drops back to 1000.
    game.players.push_back({"Trader " + std::to_string(n), 1, 1000.0 + 37.25 * (n % 4000)});
  }
  game.aliens = {{"Vashtar Null", -450, 0.0}};
  game.game_day = 1200;
  game.seed = count;
  return game;
}

}  // namespace vaultrax::tools
