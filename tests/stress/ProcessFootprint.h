// What a process holds, read from /proc and /dev/shm, to show that long runs
// leave nothing behind.
#ifndef NUV_TESTS_STRESS_PROCESSFOOTPRINT_H
#define NUV_TESTS_STRESS_PROCESSFOOTPRINT_H

#include <cstddef>
#include <set>
#include <string>

namespace stress {

// VmRSS of this process, in kilobytes.
std::size_t ResidentKilobytes();

// Entries of /proc/self/fd.
std::size_t OpenDescriptorCount();

// Names in the folder of this process's named events (which its children
// share) that end in "_<pid>", as the cancel event of process `pid` does.
// The whole number must match: objects left by other processes, such as
// killed ones, often hold it as part of a longer one (pid 1193 in ..._11932).
std::set<std::string> EventObjectsOfProcess(long pid);

// Hands freed heap memory back to the system, so that resident memory
// shows what is still in use.
void ReturnFreeMemory();

// True in a build whose allocator keeps freed memory in quarantine, where
// resident memory says nothing about leaks (the leak checker does).
bool AllocatorHoldsFreedMemory();

}  // namespace stress

#endif  // NUV_TESTS_STRESS_PROCESSFOOTPRINT_H
