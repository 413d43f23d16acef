/*
 * Detects a sanitizer build through compiler feature tests or the address sanitizer macro, and
 * only there hands the sanitizer runtime its own copy of the standard error descriptor.
 */
#include "SanitizerReports.h"

#include <unistd.h>

#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define NUV_FUZZ_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define NUV_FUZZ_SANITIZED 1
#endif

#if defined(NUV_FUZZ_SANITIZED)
#include <sanitizer/common_interface_defs.h>
#endif

namespace nuv {
namespace fuzz {

void KeepSanitizerReportsOnStandardError() {
#if defined(NUV_FUZZ_SANITIZED)
  // The copy stays open, since a report can come at any later moment.
  const int reports = dup(STDERR_FILENO);
  if (reports < 0) return;
  // The interface takes the descriptor disguised as a pointer.
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(reports)));
#endif
}

}  // namespace fuzz
}  // namespace nuv
