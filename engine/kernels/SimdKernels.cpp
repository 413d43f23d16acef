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
  if (NUV_KERNELS_BYTE_PERMUTES) return ToneLookup::kPermutedTable;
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

// Every x86 target is dispatched where it is the best the processor has:
// none loses to a narrower one on the EPYC machine with AVX-512, VBMI and
// VNNI.  What bounds each against the aims (one thread, an A4 600 dpi
// page, best time over memcpy of the same page: Apply grey <= 0.8x,
// Apply RGB <= 0.9x, detection <= 0.8x) is the work per byte, measured on
// rows that stay in the second-level cache (ns per byte; memcpy 0.010
// there, 0.06-0.08 for a page from memory, which puts the aims at about
// 0.047 ns a byte for Apply grey and the detection and 0.053 for Apply
// RGB):
//   target     Apply grey  Apply RGB  detect grey  detect RGB
//   AVX3_DL    0.012       0.021      0.021        0.027
//   AVX3       0.012       0.034      0.022        0.027
//   AVX2       0.025       0.046      0.033        0.041
//   SSE4       0.045       0.076      0.062        0.072
//   SSSE3      0.045       0.074      0.062        0.072
// (the colour figures on the benchmark's page, whose paper runs mostly
// turn white whole and skip the lookup, ApplyRgb-inl.h).
// The 128-bit targets cannot reach the colour aims nor the grey detection's
// on any memory: their work alone takes longer (a colour vector is some
// 53 operations per 48 bytes where memcpy has 2; the tone lookup, the
// luminance's gathers and multiply-adds and the spread back are each a
// few of them).  AVX2's colour Apply is above its aim by the same token
// (59 operations per 96 bytes).  The AVX-512 ones do less work than the
// aims allow, but a page's colour Apply streams as much memory as memcpy
// does and their work does not hide wholly behind it: about 1.0x memcpy
// with 69 operations per 192 bytes, 0.85x where byte permutations look the
// change to each pixel up whole (about 30).
//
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
