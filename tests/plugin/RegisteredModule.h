// The module's script functions registered in a test's host, as the image
// engine registers them.  What the registration prints on standard output
// is no concern of the tests, which hold the statuses and pixels instead.
#ifndef NUV_TESTS_PLUGIN_REGISTEREDMODULE_H
#define NUV_TESTS_PLUGIN_REGISTEREDMODULE_H

#include <gtest/gtest.h>

#include "PluginEntry.h"
#include "ScriptHost.h"

namespace nuv_test {

inline void RegisterModule(ScriptHost& host) {
  testing::internal::CaptureStdout();
  register_in_engine(host.state());
  testing::internal::GetCapturedStdout();
}

}  // namespace nuv_test

#endif  // NUV_TESTS_PLUGIN_REGISTEREDMODULE_H
