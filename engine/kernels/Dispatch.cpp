// Which kernel set the engine uses: the SIMD one for this processor unless
// NUV_BKGREMOVAL_FORCE_SCALAR=1 asks for the scalar reference.
#include <cstdlib>
#include <cstring>

#include "kernels/Kernels.h"

namespace nuv {
namespace kernels {
namespace {

bool scalarForcedByEnvironment() {
  const char* value = std::getenv("NUV_BKGREMOVAL_FORCE_SCALAR");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace

// The environment is read once, on the first call; the SIMD choice itself
// is Highway's, asked on every call so that it follows a test that narrows
// the targets.
const KernelSet& ActiveKernels() {
  static const bool forceScalar = scalarForcedByEnvironment();
  return forceScalar ? ScalarKernels() : VectorKernels();
}

}  // namespace kernels
}  // namespace nuv
