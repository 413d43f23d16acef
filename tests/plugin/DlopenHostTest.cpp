// A host that knows the module only as a file: it loads the shared library,
// looks up register_in_engine by name and runs both script functions.  This
// program is not linked with the module.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BitmapBuffer.h"
#include "SameBytes.h"
#include "ScriptHost.h"

namespace {

using nuv_test::BitmapBytes;
using nuv_test::FillUniform;
using nuv_test::SameBytes;
using nuv_test::ScriptHost;

using RegisterFunction = int (*)(lua_State*);

TEST(DlopenHostTest, LoadedModuleRegistersAndRunsBothFunctions) {
  void* module = dlopen(NUV_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  const auto registerInEngine =
      reinterpret_cast<RegisterFunction>(dlsym(module, "register_in_engine"));
  ASSERT_NE(registerInEngine, nullptr) << dlerror();

  const int bitmapsBefore = BitmapBuffer::LiveInstances();
  {
    ScriptHost host;
    BitmapBuffer& page = host.AddBitmap("page", 64, 500, 64, IMAGE_FORMAT_GRAY8);
    FillUniform(page, 220);
    testing::internal::CaptureStdout();
    EXPECT_EQ(registerInEngine(host.state()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "registered - BackgrowndRemoval plug-in\n");

    ASSERT_EQ(host.Run("level = GetBkgLevel(page)\n"
                       "out = BackgroundRemoval(page, level)"),
              "");
    EXPECT_EQ(host.NumberOf("level"), 33);
    std::vector<std::string> expected = {"GetBkgLevel:OK"};
    for (int percent = 0; percent <= 90; percent += 10) {
      expected.push_back("BackgroundRemoval:%" + std::to_string(percent));
    }
    expected.emplace_back("BackgroundRemoval:OK");
    EXPECT_EQ(host.Statuses(), expected);

    // Strength 33 puts the white point on 220: the whole page turns white.
    const BitmapBuffer* out = host.BitmapOf("out");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(SameBytes(BitmapBytes(*out), std::vector<unsigned char>(64 * 500, 255), 64));
    EXPECT_EQ(BitmapBuffer::LiveInstances(), bitmapsBefore + 2);
  }
  EXPECT_EQ(BitmapBuffer::LiveInstances(), bitmapsBefore);
  // The module stays loaded, as hosts keep it: its worker threads may
  // outlive this test.
}

}  // namespace
