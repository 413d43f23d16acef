// The entry of the tests that run as a host would: log4cplus set up for the
// life of main, with an appender on the root logger that swallows every line
// (the tests add their own recorder where they look at lines).

#include <gtest/gtest.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

int main(int argc, char** argv) {
  log4cplus::Initializer logging;
  log4cplus::Logger::getRoot().addAppender(
      log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
