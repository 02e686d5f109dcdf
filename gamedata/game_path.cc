#include "gamedata/game_path.h"

#include "options/options.h"
#include "platform/name_resolution.h"

namespace vaultrax {
namespace {

std::string game_data_path;

}  // namespace

void FindGameDirectory() {
  // The whole value: a cut one could name another game. One too long for
  // the system fails to open as "Path not found", named as given.
  std::string typed;
  if (!HelpAsked() && !CommandLineEmpty() && FindOption("DP") != 0) {
    game_data_path = OptionValue("DP");
    typed = OptionTypedValue("DP");
    if (game_data_path.empty() || game_data_path.back() != '\\') {
      game_data_path += "\\";
      typed += "\\";
    }
  }
  // Every game file lies in this directory: its components are looked up
  // once, in the operator's spelling where the program's finds nothing.
  platform::RememberLookups(true);
  platform::FixResolvedDirectory(game_data_path, typed);
}

const std::string& GameDataPath() { return game_data_path; }

std::string GameFileName(const char* bare_name) { return game_data_path + bare_name; }

}  // namespace vaultrax
