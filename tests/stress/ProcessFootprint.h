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

// Names in /dev/shm, where the named events live, that hold `part` (such as
// a process id).  Other programs keep objects of their own there.
std::set<std::string> SharedMemoryNames(const std::string& part);

// Hands freed heap memory back to the system, so that resident memory
// shows what is still in use.
void ReturnFreeMemory();

// True in a build whose allocator keeps freed memory in quarantine, where
// resident memory says nothing about leaks (the leak checker does).
bool AllocatorHoldsFreedMemory();

}  // namespace stress

#endif  // NUV_TESTS_STRESS_PROCESSFOOTPRINT_H
