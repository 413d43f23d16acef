// The host's shared logger.  Only the host configures it; a module that asks
// for it before the host has done so gets log4cplus's defaults.

#include "CommonLogger.h"

log4cplus::Logger CommonLogger() {
  return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT(COMMON_LOGGER_NAME));
}
