// The frame of the one run a process makes.
#pragma once

namespace vaultrax {

// ALIENS.DAT, TWUSER.DAT, TWSMF.DAT and TWOPENG.DAT, in that order.
void OpenGameFiles();
// The same four, then the log's closing empty line while it is enabled.
void CloseGameFiles();

// Start-up, banner, files, options, robbery, shutdown; never returns.
[[noreturn]] void RunVaultrax(int argc, const char* const* argv);

}  // namespace vaultrax
