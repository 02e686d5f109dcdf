// Keeps the break keys and broken pipes from cutting a run short.
#pragma once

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

}  // namespace vaultrax::platform
