// bkgremoval puts the module's idle OpenMP threads to sleep between pages
// unless the user's environment says how they wait; the OpenMP runtime
// shows what it was given when OMP_DISPLAY_ENV asks it to.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace nuv {
namespace e2e {
namespace {

// Sets (or, with nullopt, removes) an environment variable for the tests'
// child processes and puts the old value back afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (m_old) {
      setenv(m_name, m_old->c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

// What the OpenMP runtime of a bkgremoval run on one sample page says it
// was set up with.
std::string RuntimeSettings(std::optional<std::string> waitPolicy,
                            std::optional<std::string> spinCount,
                            std::optional<std::string> blockTime) {
  const ScopedVariable display("OMP_DISPLAY_ENV", std::string("verbose"));
  const ScopedVariable policy("OMP_WAIT_POLICY", waitPolicy);
  const ScopedVariable spins("GOMP_SPINCOUNT", spinCount);
  const ScopedVariable block("KMP_BLOCKTIME", blockTime);
  const ScratchFolder scratch;
  const ProgramResult run = RunProgram(
      {kWhitener, "-q", kSamples + "/book-scan-gutter-grey.jpg", "-o", scratch / "out.jpg"});
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  return run.err;
}

// Whether the settings show `name` set to `value`, as GCC's runtime prints
// them (NAME = 'VALUE') or LLVM's ([host] NAME='VALUE').
bool Shows(const std::string& settings, const std::string& name, const std::string& value) {
  return settings.find(name + " = '" + value + "'") != std::string::npos ||
         settings.find(name + "='" + value + "'") != std::string::npos;
}

// GCC's runtime starts (and shows its settings) as the module is loaded;
// LLVM's only at its first parallel region, which a run that whitens its
// pages in place through the engine classes never reaches.
#define SKIP_UNLESS_STARTED(settings)                                     \
  if ((settings).find("OPENMP DISPLAY ENVIRONMENT") == std::string::npos) \
  GTEST_SKIP() << "the OpenMP runtime did not start, so it showed no settings"

TEST(OpenMpWaiting, IdleThreadsSleepByDefault) {
  const std::string settings = RuntimeSettings(std::nullopt, std::nullopt, std::nullopt);
  SKIP_UNLESS_STARTED(settings);
  // Passive waiting: no spinning in GCC's runtime, no block time in LLVM's.
  EXPECT_TRUE(Shows(settings, "GOMP_SPINCOUNT", "0") || Shows(settings, "KMP_BLOCKTIME", "0"))
      << settings;
}

TEST(OpenMpWaiting, TheUsersWaitPolicyStands) {
  const std::string settings = RuntimeSettings(std::string("active"), std::nullopt, std::nullopt);
  SKIP_UNLESS_STARTED(settings);
  EXPECT_TRUE(Shows(settings, "OMP_WAIT_POLICY", "ACTIVE")) << settings;
}

TEST(OpenMpWaiting, TheUsersSpinningStands) {
  const std::string settings =
      RuntimeSettings(std::nullopt, std::string("12345"), std::string("123"));
  SKIP_UNLESS_STARTED(settings);
  EXPECT_TRUE(Shows(settings, "GOMP_SPINCOUNT", "12345") || Shows(settings, "KMP_BLOCKTIME", "123"))
      << settings;
}

}  // namespace
}  // namespace e2e
}  // namespace nuv
