/*
 * Pairs each runnable target with grey and then RGB to form the test parameters, and turns such a
 * pair into the readable name of its test.
 */
#include "TargetsAndDepths.h"

namespace kernels_test {

std::vector<TargetAndDepth> RunnableTargetsAndDepths() {
  std::vector<TargetAndDepth> params;
  for (const KernelTarget& target : RunnableKernelTargets()) {
    params.emplace_back(target, Depth::kGrey);
    params.emplace_back(target, Depth::kRgb);
  }
  return params;
}

std::string TargetAndDepthName(const ::testing::TestParamInfo<TargetAndDepth>& info) {
  return TestNameOf(std::get<0>(info.param)) +
         (std::get<1>(info.param) == Depth::kGrey ? "_grey" : "_rgb");
}

}  // namespace kernels_test
