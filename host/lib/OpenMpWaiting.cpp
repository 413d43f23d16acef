#include "OpenMpWaiting.h"

#include <cstdlib>
#include <initializer_list>

namespace nuv {
namespace host {

void LetIdleOpenMpThreadsSleep() {
  // GCC's runtime counts its spinning in GOMP_SPINCOUNT, LLVM's times it
  // in KMP_BLOCKTIME.
  for (const char* name : {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "KMP_BLOCKTIME"}) {
    if (std::getenv(name) != nullptr) return;
  }
  setenv("OMP_WAIT_POLICY", "passive", 0);
}

}  // namespace host
}  // namespace nuv
