/*
 * Turns LogOptions into the state of the logger that CommonLogger() returns. ConfigureLogging
 * tries three cases in order: a properties file, an appender built from the level and file, and
 * otherwise the OFF level. Failures come back as false with a text, whether a check found them or
 * a standard exception carried them.
 */
#include "LogSetup.h"

#include <log4cplus/configurator.h>
#include <log4cplus/consoleappender.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>

#include "CommonLogger.h"

namespace nuv {
namespace host {
namespace {

constexpr const char* kLinePattern = "%D{%Y-%m-%d %H:%M:%S.%q} %-5p [%t] %m (%b:%L)%n";

bool ParseLevel(const std::string& name, log4cplus::LogLevel& level) {
  if (name == "error") {
    level = log4cplus::ERROR_LOG_LEVEL;
  } else if (name == "debug") {
    level = log4cplus::DEBUG_LOG_LEVEL;
  } else {
    return false;
  }
  return true;
}

// Opening for append creates a missing file but keeps existing content. Doing it before the
// appender is built lets a bad path be reported with the reason from errno.
bool CanAppendTo(const std::string& path, std::string& error) {
  FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) {
    error = "cannot open the log file " + path + ": " + std::strerror(errno);
    return false;
  }
  std::fclose(file);
  return true;
}

// The stream only proves that the file opens, so that a failure has a reason to report;
// doConfigure gets the path and reads the file itself.
bool ApplyPropertiesFile(const std::string& path, std::string& error) {
  std::ifstream probe(path);
  if (!probe) {
    error = "cannot read the log configuration " + path + ": " + std::strerror(errno);
    return false;
  }
  log4cplus::PropertyConfigurator::doConfigure(LOG4CPLUS_STRING_TO_TSTRING(path));
  return true;
}

bool AddAppender(const LogOptions& options, std::string& error) {
  log4cplus::LogLevel level = log4cplus::ERROR_LOG_LEVEL;
  if (!options.level.empty() && !ParseLevel(options.level, level)) {
    error = "unknown log level \"" + options.level + "\" (error or debug)";
    return false;
  }
  if (!options.file.empty() && !CanAppendTo(options.file, error)) return false;
  // For the console, the first true selects standard error and the second flushes after each line;
  // the file appender flushes each line too.
  log4cplus::SharedAppenderPtr appender(
      options.file.empty()
          ? static_cast<log4cplus::Appender*>(new log4cplus::ConsoleAppender(true, true))
          : new log4cplus::FileAppender(LOG4CPLUS_STRING_TO_TSTRING(options.file), std::ios::app,
                                        true));
  appender->setLayout(std::make_unique<log4cplus::PatternLayout>(LOG4CPLUS_TEXT(kLinePattern)));
  log4cplus::Logger logger = CommonLogger();
  logger.addAppender(appender);
  // Keeps events from also reaching the appenders of ancestor loggers.
  logger.setAdditivity(false);
  logger.setLogLevel(level);
  return true;
}

}  // namespace

bool ConfigureLogging(const LogOptions& options, std::string& error) {
  try {
    if (!options.configFile.empty()) return ApplyPropertiesFile(options.configFile, error);
    if (!options.level.empty() || !options.file.empty()) return AddAppender(options, error);
    CommonLogger().setLogLevel(log4cplus::OFF_LOG_LEVEL);
    return true;
  } catch (const std::exception& failure) {
    error = std::string("cannot configure logging: ") + failure.what();
    return false;
  }
}

}  // namespace host
}  // namespace nuv
