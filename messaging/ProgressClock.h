// The clock and the process-wide state behind ReportProgress, reachable from
// tests: they move time and start from a fresh process's state.  Internal to
// the module; hosts never need it.
#ifndef NUV_MESSAGING_PROGRESSCLOCK_H
#define NUV_MESSAGING_PROGRESSCLOCK_H

#include <boost/date_time/posix_time/ptime.hpp>

namespace nuv {

using ProgressClock = boost::posix_time::ptime (*)();

// Installs a clock; null restores Boost's microsec_clock::universal_time.
void SetProgressClock(ProgressClock clock);

// Back to the state of a fresh process: no percent sent yet, no time taken.
void ResetProgressState();

}  // namespace nuv

#endif  // NUV_MESSAGING_PROGRESSCLOCK_H
