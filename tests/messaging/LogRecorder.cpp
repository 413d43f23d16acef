/*
 * Keeps log events in memory for tests: SetUp attaches the recorder to the common logger, append()
 * stores each event's fields under a mutex, and TearDown detaches it.
 */
#include "LogRecorder.h"

#include <log4cplus/loglevel.h>
#include <log4cplus/spi/loggingevent.h>

#include "CommonLogger.h"

RecordingAppender::~RecordingAppender() {
  // log4cplus wants this call in the derived destructor, while the object is still a complete
  // RecordingAppender.
  destructorImpl();
}

std::vector<LoggedLine> RecordingAppender::Lines() const {
  std::lock_guard<std::mutex> lock(linesMutex_);
  return lines_;
}

void RecordingAppender::append(const log4cplus::spi::InternalLoggingEvent& event) {
  std::lock_guard<std::mutex> lock(linesMutex_);
  lines_.push_back({event.getLogLevel(), event.getMessage(), event.getFile(), event.getLine()});
}

void LogRecorderTest::SetUp() {
  recorder_ = new RecordingAppender();
  // The shared handle owns the recorder; recorder_ is only a typed view for reading its lines.
  recorderHandle_ = log4cplus::SharedAppenderPtr(recorder_);
  log4cplus::Logger logger = CommonLogger();
  logger.addAppender(recorderHandle_);
  logger.setLogLevel(log4cplus::ALL_LOG_LEVEL);
}

void LogRecorderTest::TearDown() {
  log4cplus::Logger logger = CommonLogger();
  logger.removeAppender(recorderHandle_);
  logger.setLogLevel(log4cplus::NOT_SET_LOG_LEVEL);
}

void LogRecorderTest::SetThreshold(int level) {
  CommonLogger().setLogLevel(level);
}
