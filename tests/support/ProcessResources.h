// What a process holds, read from /proc and the named events' folder, to
// show that a check or a long run leaves nothing behind.
#ifndef NUV_TESTS_SUPPORT_PROCESSRESOURCES_H
#define NUV_TESTS_SUPPORT_PROCESSRESOURCES_H

#include <cstddef>
#include <set>
#include <string>

// Entries of /proc/self/fd.
std::size_t OpenDescriptorCount();
// Lines of /proc/self/maps that mention text.
std::size_t MappingCount(const std::string& text);
// The last part of an event name, as it shows in the names of the objects
// that back the event: "Local\NAME" gives "NAME".
std::string EventObjectSuffix(const std::string& eventName);

// VmRSS of this process, in kilobytes.
std::size_t ResidentKilobytes();

// Names in the folder of this process's named events (which its children
// share) that end in "_<pid>", as the cancel event of process `pid` does.
// The whole number must match: objects left by other processes, such as
// killed ones, often hold it as part of a longer one (pid 1193 in ..._11932).
std::set<std::string> EventObjectsOfProcess(long pid);

// Hands freed heap memory back to the system, so that resident memory
// shows what is still in use.
void ReturnFreeMemory();

// True in a build with the address or thread sanitizer.
bool SanitizedBuild();

// True in a build whose allocator keeps freed memory in quarantine, where
// resident memory says nothing about leaks (the leak checker does).
bool AllocatorHoldsFreedMemory();

#endif  // NUV_TESTS_SUPPORT_PROCESSRESOURCES_H
