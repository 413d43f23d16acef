// What a process holds open, to show that a check leaves nothing behind.
#ifndef NUV_TESTS_SUPPORT_PROCESSRESOURCES_H
#define NUV_TESTS_SUPPORT_PROCESSRESOURCES_H

#include <string>

std::size_t OpenDescriptorCount();
// Lines of /proc/self/maps that mention text.
std::size_t MappingCount(const std::string& text);
// The last part of an event name, as it shows in the names of the objects
// that back the event: "Local\NAME" gives "NAME".
std::string EventObjectSuffix(const std::string& eventName);

#endif  // NUV_TESTS_SUPPORT_PROCESSRESOURCES_H
