// pushBitmap: the handle it pushes, its metatable and its trace lines.
#include <gtest/gtest.h>
#include <log4cplus/appender.h>
#include <log4cplus/spi/loggingevent.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "BitmapBuffer.h"
#include "CommonLogger.h"
#include "LBitmap.h"

extern "C" {
#include <lauxlib.h>
}

namespace {

// Owned copies of the event's fields, so that they stay readable after append has returned.
struct LoggedLine {
  int level;
  std::string message;
  std::string file;
  int line;
};

class RecordingAppender : public log4cplus::Appender {
 public:
  // log4cplus wants this call in the destructor of the concrete class: it reaches the virtual
  // close(), which must still resolve to this class and not to the base.
  ~RecordingAppender() override { destructorImpl(); }
  void close() override {}
  std::vector<LoggedLine> lines;

 protected:
  void append(const log4cplus::spi::InternalLoggingEvent& event) override {
    lines.push_back({event.getLogLevel(), event.getMessage(), event.getFile(), event.getLine()});
  }
};

// Records what reaches the common logger at `level` and above while alive.
class LogRecorder {
 public:
  // The shared pointer takes ownership of the new appender; the raw pointer is kept beside it
  // because only the concrete type gives access to the recorded lines.
  explicit LogRecorder(int level) : m_appender(new RecordingAppender()), m_handle(m_appender) {
    log4cplus::Logger logger = CommonLogger();
    logger.addAppender(m_handle);
    logger.setLogLevel(level);
  }
  // The logger is shared by the whole process, so the appender has to come off before the next
  // test. With its level unset, the logger takes its level from its ancestors again.
  ~LogRecorder() {
    log4cplus::Logger logger = CommonLogger();
    logger.removeAppender(m_handle);
    logger.setLogLevel(log4cplus::NOT_SET_LOG_LEVEL);
  }
  const std::vector<LoggedLine>& Lines() const { return m_appender->lines; }

 private:
  // Declared before m_handle because the constructor initialises m_handle from it; it stays valid
  // as long as m_handle holds the appender.
  RecordingAppender* m_appender;
  log4cplus::SharedAppenderPtr m_handle;
};

// A bare state with the host's type registered; its bitmaps are not owned
// by the handles, so the state may be closed with them on the stack.
class PushBitmapTest : public ::testing::Test {
 protected:
  // The metatable stays empty, without a __gc, so lua_close never touches the fixture's bitmap.
  // The pop leaves each test an empty stack.
  PushBitmapTest() : L(luaL_newstate()) {
    luaL_newmetatable(L, LBITMAP_TYPE_NAME);
    lua_pop(L, 1);
  }
  ~PushBitmapTest() override { lua_close(L); }

  // Expects the handle on top and leaves the stack as it was: lua_getmetatable pushes nothing when
  // it returns 0, otherwise the two tables are popped. The raw comparison is by identity, so an
  // equal-looking table would not pass.
  bool TopHasTheHostMetatable() {
    if (lua_getmetatable(L, -1) == 0) return false;
    luaL_getmetatable(L, LBITMAP_TYPE_NAME);
    const bool same = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    return same;
  }

  lua_State* L;
  BitmapBuffer bitmap{640, 480, 640, IMAGE_FORMAT_GRAY8, 300, 0, nullptr, false};
};

// The handle must be the userdata itself, left on top as the one new value, with `self` equal to
// the address returned.
TEST_F(PushBitmapTest, PushesAHandleHoldingTheBitmapAndItsOwnAddress) {
  const int top = lua_gettop(L);
  void* pushed = pushBitmap(L, &bitmap);
  ASSERT_NE(pushed, nullptr);
  EXPECT_EQ(lua_gettop(L), top + 1);
  EXPECT_EQ(lua_touserdata(L, -1), pushed);
  const auto* handle = static_cast<const LBitmap*>(pushed);
  EXPECT_EQ(handle->bitmap, &bitmap);
  EXPECT_EQ(handle->self, pushed);
  EXPECT_TRUE(TopHasTheHostMetatable());
  EXPECT_EQ(luaL_checkudata(L, -1, LBITMAP_TYPE_NAME), pushed);
}

// The 7 is a marker: together with the unchanged top it shows that nothing was pushed and nothing
// below was replaced.
TEST_F(PushBitmapTest, NullBitmapPushesNothing) {
  lua_pushinteger(L, 7);
  const int top = lua_gettop(L);
  EXPECT_EQ(pushBitmap(L, nullptr), nullptr);
  EXPECT_EQ(lua_gettop(L), top);
  EXPECT_EQ(lua_tointeger(L, -1), 7);
}

// A fresh state has nothing registered under the type name; the handle must come all the same,
// just without a metatable.
TEST(PushBitmapWithoutTypeTest, HandleHasNoMetatableWhenTheHostRegisteredNone) {
  lua_State* L = luaL_newstate();
  BitmapBuffer bitmap(4, 4, 4, IMAGE_FORMAT_GRAY8, 0, 0, nullptr, false);
  ASSERT_NE(pushBitmap(L, &bitmap), nullptr);
  EXPECT_EQ(lua_getmetatable(L, -1), 0);
  lua_close(L);
}

// The two addresses are traced in different forms: the handle as a decimal integer, the bitmap as
// a stream prints a pointer. The expected texts are built the same way.
TEST_F(PushBitmapTest, DebugTracesNameTheHandleTheBitmapAndItsSize) {
  const LogRecorder recorder(log4cplus::DEBUG_LOG_LEVEL);
  void* pushed = pushBitmap(L, &bitmap);
  std::ostringstream bitmapAddress;
  bitmapAddress << static_cast<const void*>(&bitmap);
  const std::vector<std::string> expected = {
      "pushBitmap : " + std::to_string(reinterpret_cast<std::intptr_t>(pushed)),
      "pushBitmap image : " + bitmapAddress.str(), "pushBitmap image w,h: 640 480"};

  const std::vector<LoggedLine>& lines = recorder.Lines();
  // Fatal on a mismatch, since the loop indexes both vectors by the same i.
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].message, expected[i]);
    EXPECT_EQ(lines[i].level, log4cplus::DEBUG_LOG_LEVEL);
    EXPECT_NE(lines[i].file.find("ImageEngine/Include/LBitmap.h"), std::string::npos)
        << lines[i].file;
    if (i > 0) {
      // Rising line numbers show that each trace carries the position of its own statement.
      EXPECT_GT(lines[i].line, lines[i - 1].line);
    }
  }
}

TEST_F(PushBitmapTest, NoTracesAboveTheDebugLevel) {
  const LogRecorder recorder(log4cplus::INFO_LOG_LEVEL);
  ASSERT_NE(pushBitmap(L, &bitmap), nullptr);
  EXPECT_TRUE(recorder.Lines().empty());
}

}  // namespace
