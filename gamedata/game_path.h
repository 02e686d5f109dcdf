// Where the host game's files are: the one thing every game file's name is
// made from, set once at start-up before anything of the game is opened.
#pragma once

#include <string>

namespace vaultrax {

// GameDataPath from the DP option, its directory's components looked up
// once. Left empty (the current directory) when a help option is given or
// the command line is empty.
void FindGameDirectory();

// Empty (the current directory) or ending in a backslash.
const std::string& GameDataPath();
// GameDataPath followed by the bare file name: how every message names it.
std::string GameFileName(const char* bare_name);

}  // namespace vaultrax
