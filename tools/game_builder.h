// Writes a small fictional game: TWCFIG.DAT, TWUSER.DAT, ALIENS.DAT and,
// when asked, TWSMF.DAT and TWOPENG.DAT. Every byte the program does not own
// is filled from a seeded generator, so a run that disturbs one shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vaultrax::tools {

struct PlayerSpec {
  std::string name;
  std::uint8_t active = 1;
  double balance = 0.0;
};

struct AlienSpec {
  std::string name;
  std::int16_t alignment = 0;
  double credits = 0.0;
};

struct GameSpec {
  std::vector<PlayerSpec> players;    // records 1, 2, ...
  std::vector<AlienSpec> aliens;      // records 1, 2, ...
  std::optional<std::uint16_t> player_record_count;  // default: players.size()
  std::int16_t game_day = 0;
  std::int16_t initial_game_day = 0;
  std::size_t message_records = 0;    // TWSMF.DAT written when > 0
  std::size_t news_records = 0;       // TWOPENG.DAT written when > 0
  std::uint32_t seed = 1;
};

// False when a file cannot be written; error then says which.
bool WriteGame(const std::string& directory, const GameSpec& game, std::string& error);

// The game `make demo` runs on: a handful of players, one evil alien.
GameSpec DemoGame();
// count eligible players with varied balances, and one evil alien.
GameSpec LargeGame(std::uint16_t count);

}  // namespace vaultrax::tools
