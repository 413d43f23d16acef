// Which kernel set the engine runs: the SIMD set of the target Highway
// picks, the scalar reference on the emulated baseline, and the scalar
// reference whatever the target when NUV_BKGREMOVAL_FORCE_SCALAR=1 was in
// the environment at the first call.  Registered twice with CTest, once
// with that variable set.
#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "KernelTargets.h"
#include "kernels/Kernels.h"

namespace kernels_test {
namespace {

using nuv::kernels::ActiveKernels;
using nuv::kernels::ScalarKernels;
using nuv::kernels::VectorKernels;

bool scalarForced() {
  const char* value = std::getenv("NUV_BKGREMOVAL_FORCE_SCALAR");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

TEST(DispatchTest, TheEngineRunsThePinnedTargetUnlessScalarIsForced) {
  for (const KernelTarget& target : RunnableKernelTargets()) {
    const PinnedTarget pinned(target.target);
    const nuv::kernels::KernelSet* vector = target.emulated() ? &ScalarKernels() : target.kernels;
    EXPECT_EQ(&VectorKernels(), vector) << target.kernels->name;
    EXPECT_EQ(&ActiveKernels(), scalarForced() ? &ScalarKernels() : vector) << target.kernels->name;
  }
}

TEST(DispatchTest, TheEmulatedBaselineLeavesTheEngineOnTheScalarSet) {
  const PinnedTarget baseline(HWY_STATIC_TARGET);
  EXPECT_EQ(&VectorKernels(), &ScalarKernels());
  EXPECT_EQ(&ActiveKernels(), &ScalarKernels());
}

TEST(DispatchTest, EveryRunnableTargetHasASetOfItsOwnNamedAfterIt) {
  std::set<const nuv::kernels::KernelSet*> sets;
  for (const KernelTarget& target : RunnableKernelTargets()) {
    EXPECT_STREQ(target.kernels->name, hwy::TargetName(target.target));
    EXPECT_TRUE(sets.insert(target.kernels).second) << target.kernels->name;
  }
}

TEST(DispatchTest, TheEnvironmentIsReadOnlyOnce) {
  const nuv::kernels::KernelSet& before = ActiveKernels();
  ASSERT_EQ(setenv("NUV_BKGREMOVAL_FORCE_SCALAR", scalarForced() ? "0" : "1", 1), 0);
  EXPECT_EQ(&ActiveKernels(), &before);
}

}  // namespace
}  // namespace kernels_test
