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
  if (planToneRamp(table).computed) return ToneLookup::kComputedRamp;
  return NUV_KERNELS_BYTE_PERMUTES ? ToneLookup::kPermutedTable : ToneLookup::kShuffledRamp;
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
                                    foldCells,
                                    applyLocalGreyRows,
                                    applyLocalRgbRows};
  return kTarget;
}
#endif

// Every x86 target is dispatched where it is the best the processor has:
// none loses to a narrower one on the EPYC machine with AVX-512, VBMI and
// VNNI, on any kernel.  What bounds each against the aims (one thread, an
// A4 600 dpi page, best time over memcpy of the same page: Apply grey <=
// 0.8x, Apply RGB <= 0.9x, detection <= 0.8x) is the work per byte,
// measured on rows of the benchmark's page that stay in the second-level
// cache (ns per byte; memcpy 0.010 there, 0.06-0.08 for a page from
// memory, which puts the aims at about 0.047 ns a byte for Apply grey and
// the detection and 0.053 for Apply RGB):
//   target     Apply grey  Apply RGB  detect grey  detect RGB
//   AVX3_DL    0.012       0.020      0.021        0.027
//   AVX3       0.012       0.030      0.022        0.027
//   AVX2       0.025       0.041      0.033        0.041
//   SSE4       0.045       0.065      0.062        0.072
//   SSSE3      0.045       0.070      0.062        0.072
// (colour Apply on that page: its paper runs mostly turn white whole and
// skip the lookup, ApplyRgb-inl.h; a page of mid-tones costs more).
// The 128-bit targets cannot reach the colour aims nor the detection's on
// any memory: their work alone takes about as long as the aim allows, and
// work and memory never overlap wholly (1.5-1.8x memcpy for colour Apply,
// 1.2-1.7x for the detection).  AVX2's colour Apply and grey detection
// sit at their bounds (0.9-1.1x, 0.95-1.0x on a page), AVX3's colour
// Apply too (0.9-1.1x); only where byte permutations look the change to
// each pixel up whole does the colour Apply go well under (0.85x).  (Since
// these figures colour detection and Apply, and the 128-bit targets' grey
// loops, have become 5-30% faster; the bounds stand.)  Grey Apply out of
// place is bound by the memory on every target: the memcpy it is measured
// against stores plainly here (glibc streams only copies larger than 3/4
// of the shared cache this virtual machine reports, 283 MB), and a loop
// that only loads the page and streams it out, with no work at all, took
// 0.70-0.77x that memcpy on the quiet machine, 0.79-0.86x with the
// computed ramp's eight operations per vector; glibc's own order for large
// copies, four pages at a time, took 1.1x.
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
