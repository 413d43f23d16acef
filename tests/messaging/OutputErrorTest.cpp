/*
 * Checks OutputError and the NUV_LOG_LINE macro through a recorder on the common logger. The first
 * group compares the console text, the pause and the log record with the threshold at ERROR and
 * above it. The second streams pieces with operators of their own, which show whether the macro
 * composes its text at all and what becomes of a line whose text throws.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <stdexcept>
#include <string>

#include "LogRecorder.h"
#include "OutputStuff.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The threshold is set on the logger, and logged says whether an ERROR line should pass it.
struct ThresholdCase {
  const char* name;
  int threshold;
  bool logged;
};

class OutputErrorAtThreshold : public LogRecorderTest,
                               public ::testing::WithParamInterface<ThresholdCase> {};

// The console line and the pause do not depend on the log taking the line.
TEST_P(OutputErrorAtThreshold, WritesStderrLogsAtErrorAndPauses) {
  SetThreshold(GetParam().threshold);

  ::testing::internal::CaptureStderr();
  // A steady clock is not affected by changes to the system time. Only a lower bound is checked
  // below, because a busy machine may stretch the pause.
  const steady_clock::time_point start = steady_clock::now();
  OutputError("String too long");
  const steady_clock::duration paused = steady_clock::now() - start;
  const std::string errors = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(errors, "Error:String too long\n");
  EXPECT_GE(paused, milliseconds(500));
  const std::vector<LoggedLine> lines = Lines();
  if (GetParam().logged) {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log4cplus::ERROR_LOG_LEVEL);
    // Unlike the console text, the logged text carries no newline.
    EXPECT_EQ(lines[0].text, "Error:String too long");
    EXPECT_NE(lines[0].file.find("ImageEngine/Include/OutputStuff.h"), std::string::npos)
        << lines[0].file;
    EXPECT_GT(lines[0].line, 0);
  } else {
    EXPECT_TRUE(lines.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Thresholds, OutputErrorAtThreshold,
    ::testing::Values(ThresholdCase{"ErrorEnabled", log4cplus::ERROR_LOG_LEVEL, true},
                      ThresholdCase{"AboveError", log4cplus::FATAL_LOG_LEVEL, false}),
    [](const ::testing::TestParamInfo<ThresholdCase>& testInfo) { return testInfo.param.name; });

// Counts how often it is streamed: a log line whose level is off must not
// compose its text at all.
struct CountingPiece {
  // Points to a counter in the test, because the operator receives the piece as const. The counter
  // must outlive the log statement.
  int* streamed;
};

std::ostream& operator<<(std::ostream& out, const CountingPiece& piece) {
  ++*piece.streamed;
  return out << "piece";
}

// A line is written when its level is at or above the threshold: DEBUG under INFO is dropped, and
// so is ERROR under OFF.
struct LogLineCase {
  const char* name;
  int threshold;
  int level;
  bool written;
};

class LogLinePattern : public LogRecorderTest, public ::testing::WithParamInterface<LogLineCase> {};

TEST_P(LogLinePattern, ComposesOnlyWhatIsWrittenAndCarriesItsOwnPosition) {
  SetThreshold(GetParam().threshold);
  int streamed = 0;

  // The + 1 makes this the line of the log statement, so the two must stay directly below one
  // another; even a blank line between them would fail the position check.
  const int statementLine = __LINE__ + 1;
  NUV_LOG_LINE(GetParam().level, "text:" << CountingPiece{&streamed} << ':' << 7);

  const std::vector<LoggedLine> lines = Lines();
  if (GetParam().written) {
    // Exactly one, so composing the text a second time would be noticed as well.
    EXPECT_EQ(streamed, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, GetParam().level);
    EXPECT_EQ(lines[0].text, "text:piece:7");
    EXPECT_EQ(lines[0].file, __FILE__);
    EXPECT_EQ(lines[0].line, statementLine);
  } else {
    EXPECT_EQ(streamed, 0);
    EXPECT_TRUE(lines.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Levels, LogLinePattern,
    ::testing::Values(
        LogLineCase{"DebugOn", log4cplus::DEBUG_LOG_LEVEL, log4cplus::DEBUG_LOG_LEVEL, true},
        LogLineCase{"DebugOff", log4cplus::INFO_LOG_LEVEL, log4cplus::DEBUG_LOG_LEVEL, false},
        LogLineCase{"ErrorOn", log4cplus::ERROR_LOG_LEVEL, log4cplus::ERROR_LOG_LEVEL, true},
        LogLineCase{"ErrorOff", log4cplus::OFF_LOG_LEVEL, log4cplus::ERROR_LOG_LEVEL, false}),
    [](const ::testing::TestParamInfo<LogLineCase>& testInfo) { return testInfo.param.name; });

// A piece that throws while the text is composed costs the line, nothing more.
struct ThrowingPiece {};

std::ostream& operator<<(std::ostream& out, const ThrowingPiece&) {
  throw std::runtime_error("cannot compose");
  return out;
}

TEST_F(LogRecorderTest, LogLineSwallowsAFailureToComposeItsText) {
  EXPECT_NO_THROW(NUV_LOG_LINE(log4cplus::ERROR_LOG_LEVEL, "a" << ThrowingPiece{}));
  // The "a" streamed before the exception must not come through as a partial line.
  EXPECT_TRUE(Lines().empty());
}

}  // namespace
