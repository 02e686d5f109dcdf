// Keeps the break keys and broken pipes from cutting a run short.
#pragma once

#include <string>

namespace vaultrax::platform {

// Ignores SIGINT and SIGQUIT (the break keys), SIGPIPE (a closed pipe is a
// reported write failure) and SIGXFSZ (a file-size limit is a write error).
void IgnoreBreakSignals();
// Puts back the dispositions that IgnoreBreakSignals found.
void RestoreBreakSignals();

// Holds SIGTERM and SIGHUP back while a night writes: one that arrives then
// waits, and takes its usual effect at ReleaseStopSignals.
void HoldStopSignals();
void ReleaseStopSignals();

// Bytes that go to standard output when SIGTERM or SIGHUP ends the run, the
// signal then taking its usual effect (a dry run's closing line); empty
// bytes put the usual disposition back.
void SayAtStopSignal(std::string bytes);

}  // namespace vaultrax::platform
