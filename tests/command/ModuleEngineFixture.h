// The command's units tested with the module itself: a test fixture whose
// Lua state has the module (NUV_MODULE_FILE) registered, reporting to a
// board that shows nothing.
#ifndef NUV_TESTS_COMMAND_MODULE_ENGINE_FIXTURE_H
#define NUV_TESTS_COMMAND_MODULE_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "HostEngine.h"
#include "StatusBoard.h"

namespace nuv {
namespace bkgremoval {

class ModuleEngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    host::EngineOptions options;
    options.plugin.path = NUV_MODULE_FILE;
    options.plugin.silenceAnnouncement = true;
    options.board = &m_board;
    std::string error;
    m_state = host::OpenEngine(options, error);
    ASSERT_TRUE(m_state) << error;
  }

  host::StatusBoard m_board{host::ProgressStyle::None, false};
  host::LuaStatePtr m_state;
};

}  // namespace bkgremoval
}  // namespace nuv

#endif  // NUV_TESTS_COMMAND_MODULE_ENGINE_FIXTURE_H
