// The parameters of the kernel tests that come in grey and colour: every
// runnable target with each pixel depth, and their names in test names.
#ifndef NUV_TESTS_KERNELS_TARGETSANDDEPTHS_H
#define NUV_TESTS_KERNELS_TARGETSANDDEPTHS_H

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "KernelTargets.h"

namespace kernels_test {

enum class Depth { kGrey, kRgb };
using TargetAndDepth = std::tuple<KernelTarget, Depth>;

std::vector<TargetAndDepth> RunnableTargetsAndDepths();

// "AVX2_grey" and the like.
std::string TargetAndDepthName(const ::testing::TestParamInfo<TargetAndDepth>& info);

}  // namespace kernels_test

#endif  // NUV_TESTS_KERNELS_TARGETSANDDEPTHS_H
