// Records what reaches the shared logger while a test runs.
#ifndef NUV_TESTS_MESSAGING_LOGRECORDER_H
#define NUV_TESTS_MESSAGING_LOGRECORDER_H

#include <gtest/gtest.h>
#include <log4cplus/appender.h>
#include <log4cplus/logger.h>

#include <mutex>
#include <string>
#include <vector>

struct LoggedLine {
  int level;
  std::string text;
  std::string file;
  int line;
};

class RecordingAppender : public log4cplus::Appender {
 public:
  ~RecordingAppender() override;
  void close() override {}
  std::vector<LoggedLine> Lines() const;

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override;

 private:
  mutable std::mutex linesMutex_;
  std::vector<LoggedLine> lines_;
};

// Puts a recorder on the common logger, whose threshold the test sets with
// SetThreshold (everything passes by default); all is undone afterwards.
class LogRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  void SetThreshold(int level);
  std::vector<LoggedLine> Lines() const { return recorder_->Lines(); }

 private:
  RecordingAppender* recorder_ = nullptr;
  log4cplus::SharedAppenderPtr recorderHandle_;
};

#endif  // NUV_TESTS_MESSAGING_LOGRECORDER_H
