// Keeps sanitizer reports visible while code under test points standard
// error elsewhere (the image layer captures codec chatter that way).
#ifndef NUV_FUZZ_COMMON_SANITIZERREPORTS_H
#define NUV_FUZZ_COMMON_SANITIZERREPORTS_H

namespace nuv {
namespace fuzz {

// Sends sanitizer reports to a duplicate of the standard error of now.
// Does nothing in a build without sanitizers.
void KeepSanitizerReportsOnStandardError();

}  // namespace fuzz
}  // namespace nuv

#endif  // NUV_FUZZ_COMMON_SANITIZERREPORTS_H
