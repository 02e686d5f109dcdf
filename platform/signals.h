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

// A lease's break notice (SIGIO, sent when another program opens a file
// the run holds a lease on) taken by a handler that does nothing: the lease
// is given back at once anyway. A handler, unlike SIG_IGN, is not handed on
// to a program the run starts. A disposition of the caller's own is kept.
void QuietLeaseBreaks();

// While descriptor holds a write lease: the lease's break notice gives it
// back at once, so that the program that broke it waits no longer, and is
// counted. false where no notice could reach the run (SIGIO ignored, held
// back, or taken by a handler of the caller's own): then no lease proves
// anything. One descriptor at a time; -1 watches none.
bool WatchLeaseBreaks(int descriptor);
// Every break notice the run has taken so far.
unsigned LeaseBreaksNoticed();

// Bytes that go to standard output when SIGTERM or SIGHUP ends the run, the
// signal then taking its usual effect (a dry run's closing line); empty
// bytes put the usual disposition back.
void SayAtStopSignal(std::string bytes);

}  // namespace vaultrax::platform
