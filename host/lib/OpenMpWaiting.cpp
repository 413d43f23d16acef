#include "OpenMpWaiting.h"

#include <cstdlib>

namespace nuv {
namespace host {

void LetIdleOpenMpThreadsSleep() {
  if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
  setenv("OMP_WAIT_POLICY", "passive", 0);
}

}  // namespace host
}  // namespace nuv
