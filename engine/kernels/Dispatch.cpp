#include "kernels/Kernels.h"

namespace nuv {
namespace kernels {

const KernelSet& ActiveKernels() { return ScalarKernels(); }

}  // namespace kernels
}  // namespace nuv
