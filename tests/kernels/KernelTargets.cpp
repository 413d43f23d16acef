/*
 * Finds the kernel sets to test by pinning Highway's dispatch to one target after another and
 * noting which set it hands out.
 */
#include "KernelTargets.h"

#include <hwy/targets.h>

#include <cctype>

namespace kernels_test {

bool KernelTarget::emulated() const {
  return target == HWY_EMU128 || target == HWY_SCALAR;
}

std::vector<KernelTarget> RunnableKernelTargets() {
  std::vector<KernelTarget> targets;
  // The target list is taken once, before the first pin, so pinning inside the loop cannot shorten
  // it.
  for (const std::int64_t target : hwy::SupportedAndGeneratedTargets()) {
    const PinnedTarget pinned(target);
    const nuv::kernels::KernelSet& kernels = nuv::kernels::DispatchedKernels();
    if (&kernels != &nuv::kernels::ScalarKernels()) targets.push_back({target, &kernels});
  }
  return targets;
}

std::string TestNameOf(const KernelTarget& target) {
  std::string name = hwy::TargetName(target.target);
  for (char& c : name) {
    // The cast matters because isalnum is undefined for negative char values.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

void PrintTo(const KernelTarget& target, std::ostream* out) {
  *out << target.kernels->name;
}

PinnedTarget::PinnedTarget(std::int64_t target) {
  hwy::SetSupportedTargetsForTest(target);
}

PinnedTarget::~PinnedTarget() {
  // Zero lifts the override instead of restoring an earlier one, so pins must not nest.
  hwy::SetSupportedTargetsForTest(0);
}

}  // namespace kernels_test
