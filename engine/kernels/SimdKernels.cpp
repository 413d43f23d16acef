// The SIMD kernel sets: the same source compiled once per instruction set
// that Highway targets here (SSSE3, SSE4, AVX2, AVX-512 on x86; NEON and SVE
// on Arm; an emulated target everywhere), and the run-time choice among them.
#include <cstdint>

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "kernels/SimdKernels.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "hwy/highway.h"

// Highway's byte-permutation target checks for AVX-512 VNNI at run time but
// leaves its byte dot products out of the code it lets the compiler use;
// the colour kernels (RgbPermutes-inl.h) want them.  Set around everything
// compiled for that target, so that each kernel inlines its helpers (GCC
// adds the kernel headers' own target settings to this one; in clang this
// outer setting prevails).
#if HWY_TARGET == HWY_AVX3_DL
HWY_PUSH_ATTRIBUTES(HWY_TARGET_STR ",avx512vnni")
#endif

#include "kernels/ApplyGrey-inl.h"
#include "kernels/ApplyLocal-inl.h"
#include "kernels/ApplyRgb-inl.h"
#include "kernels/BlockStats-inl.h"
#include "kernels/ColumnStats-inl.h"
#include "kernels/Kernels.h"
#include "kernels/LocalScalar.h"

HWY_BEFORE_NAMESPACE();
namespace nuv {
namespace kernels {
namespace HWY_NAMESPACE {

#if HWY_TARGET == HWY_SCALAR
const KernelSet& TargetKernels() {
  return ScalarKernels();
}
#else
ToneLookup toneLookupOf(const unsigned char* table) {
  return planToneRamp(table).computed ? ToneLookup::kComputedRamp : ToneLookup::kShuffledRamp;
}

const KernelSet& TargetKernels() {
  static const KernelSet kTarget = {hwy::TargetName(HWY_TARGET),
                                    applyGreyRow,
                                    applyRgbRow,
                                    applyGreyRows,
                                    applyRgbRows,
                                    toneLookupOf,
                                    accumulateGreyRows,
                                    accumulateRgbRows,
                                    columnStatsGrey,
                                    columnStatsRgb,
                                    applyLocalGreyRows,
                                    applyLocalRgbRows};
  return kTarget;
}
#endif

// An emulated target gains nothing over the plain loops, so there the
// scalar reference serves the engine.
const KernelSet& PreferredKernels() {
#if HWY_TARGET == HWY_EMU128 || HWY_TARGET == HWY_SCALAR
  return ScalarKernels();
#else
  return TargetKernels();
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace kernels
}  // namespace nuv
HWY_AFTER_NAMESPACE();

#if HWY_TARGET == HWY_AVX3_DL
HWY_POP_ATTRIBUTES
#endif

#if HWY_ONCE
namespace nuv {
namespace kernels {

HWY_EXPORT(TargetKernels);
HWY_EXPORT(PreferredKernels);

const KernelSet& DispatchedKernels() {
  return HWY_DYNAMIC_DISPATCH(TargetKernels)();
}

const KernelSet& VectorKernels() {
  return HWY_DYNAMIC_DISPATCH(PreferredKernels)();
}

}  // namespace kernels
}  // namespace nuv
#endif  // HWY_ONCE
