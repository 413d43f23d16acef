/*
 * Sets up logging once per process, however many hosts are made, and registers the module in each
 * host's Lua state.
 */
#include "ModuleHost.h"

#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>
#include <log4cplus/nullappender.h>

#include <mutex>

#include "CommonLogger.h"
#include "PluginEntry.h"

namespace nuv_test {

void SetUpHostLogging() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Being static, the initializer outlives this call and keeps log4cplus running for later
    // hosts.
    static log4cplus::Initializer logging;
    log4cplus::Logger::getRoot().addAppender(
        log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
    CommonLogger().setLogLevel(log4cplus::ALL_LOG_LEVEL);
  });
}

ModuleHost::ModuleHost() {
  SetUpHostLogging();
  register_in_engine(state());
}

}  // namespace nuv_test
