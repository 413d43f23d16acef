// The lock of a table the stand-ins keep for the whole process (the pixel
// cache, the named events' mappings).  Not installed: the stand-ins' own.
#ifndef NUV_STANDINS_PROCESS_LOCK_H
#define NUV_STANDINS_PROCESS_LOCK_H

#include <pthread.h>

namespace nuv {
namespace standins {

// Holds kMutex for a scope.  kMutex is a plain pthread mutex: its calls
// report errors instead of throwing, so release paths of destructors can
// take it; constant-initialised and never destroyed, objects released
// during exit still find it.
template <pthread_mutex_t& kMutex>
class ProcessLockGuard {
 public:
  ProcessLockGuard() noexcept { pthread_mutex_lock(&kMutex); }
  ~ProcessLockGuard() { pthread_mutex_unlock(&kMutex); }
  ProcessLockGuard(const ProcessLockGuard&) = delete;
  ProcessLockGuard& operator=(const ProcessLockGuard&) = delete;

  // A host that forks while another of its threads holds the lock would
  // leave its child a lock that nobody there can let go: the child's first
  // use of the table would wait for ever.  From this call on the fork waits
  // for the lock instead, and both sides let go of it.  pthread_atfork's
  // result.
  static int HoldAcrossFork() noexcept {
    return pthread_atfork([] { pthread_mutex_lock(&kMutex); },
                          [] { pthread_mutex_unlock(&kMutex); },
                          [] { pthread_mutex_unlock(&kMutex); });
  }
};

}  // namespace standins
}  // namespace nuv

#endif  // NUV_STANDINS_PROCESS_LOCK_H
