// The kernel sets under test: one per Highway target that this build
// carries and this processor runs, and a way to pin the engine's choice to
// one target while a test goes through Apply or the detection.
#ifndef NUV_TESTS_KERNELS_KERNELTARGETS_H
#define NUV_TESTS_KERNELS_KERNELTARGETS_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "kernels/Kernels.h"

namespace kernels_test {

struct KernelTarget {
  std::int64_t target;  // Highway's bit for it
  const nuv::kernels::KernelSet* kernels;

  // Emulated targets (EMU128 in clang builds) are tested but leave the
  // engine on the scalar set.
  bool emulated() const;
};

// Every runnable target whose kernel set is not the scalar reference itself,
// best first.
std::vector<KernelTarget> RunnableKernelTargets();

// A name gtest accepts in test names.
std::string TestNameOf(const KernelTarget& target);

// How gtest shows a target in its messages.
void PrintTo(const KernelTarget& target, std::ostream* out);

// While alive, Highway's run-time dispatch (and so the engine) picks
// `target`.
class PinnedTarget {
 public:
  explicit PinnedTarget(std::int64_t target);
  ~PinnedTarget();
  PinnedTarget(const PinnedTarget&) = delete;
  PinnedTarget& operator=(const PinnedTarget&) = delete;
};

}  // namespace kernels_test

#endif  // NUV_TESTS_KERNELS_KERNELTARGETS_H
