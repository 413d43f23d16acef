// Entry of the plug-in tests: log4cplus set up as a host would, with a root
// appender that swallows the module's traces unless a test records them.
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
