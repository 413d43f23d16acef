// The host's process-wide logger.  The host configures log4cplus (appenders,
// layout, threshold); modules only log through the logger returned here.
#ifndef NUV_STANDINS_COMMONLOGGER_H
#define NUV_STANDINS_COMMONLOGGER_H

#include <log4cplus/logger.h>

#include "nuv_hoststandins_export.h"

// Name of the logger that CommonLogger returns.
#define COMMON_LOGGER_NAME "ImageEngine"

// The same process-wide logger on every call, by value.
NUV_HOSTSTANDINS_EXPORT log4cplus::Logger CommonLogger();

#endif  // NUV_STANDINS_COMMONLOGGER_H
