// make_game demo DIR         the demo game
// make_game players N DIR    N eligible players and one evil alien
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/game_builder.h"

// Picks a spec from the arguments and hands it to WriteGame. Exits with 0 on success, 1 when a
// file cannot be written and 2 for bad arguments, in which case nothing is written.
int main(int argc, char** argv) {
  using namespace vaultrax::tools;
  GameSpec game;
  std::string directory;
  if (argc == 3 && std::string(argv[1]) == "demo") {
    game = DemoGame();
    directory = argv[2];
  } else if (argc == 4 && std::string(argv[1]) == "players") {
    const long count = std::strtol(argv[2], nullptr, 10);
    // Tested while still a long, because narrowing first would turn 65536 into 0. Text with no
    // leading number parses as 0 and is refused here.
    if (count < 1 || count > 65535) {
      std::fprintf(stderr, "make_game: the player count must be 1 to 65535\n");
      return 2;
    }
    game = LargeGame(static_cast<std::uint16_t>(count));
    directory = argv[3];
  } else {
    std::fprintf(stderr, "usage: make_game demo DIR | make_game players N DIR\n");
    return 2;
  }
  std::string error;
  if (!WriteGame(directory, game, error)) {
    std::fprintf(stderr, "make_game: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
