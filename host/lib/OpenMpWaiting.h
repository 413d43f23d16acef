// How the module's OpenMP threads wait for work between calls, for a host
// that sets it for itself.
#ifndef NUV_HOST_OPENMPWAITING_H
#define NUV_HOST_OPENMPWAITING_H

namespace nuv {
namespace host {

// Asks the OpenMP runtime to put idle threads to sleep at once
// (OMP_WAIT_POLICY=passive) unless the environment already says how they
// wait (OMP_WAIT_POLICY, or GOMP_SPINCOUNT and KMP_BLOCKTIME of GCC's and
// LLVM's runtimes): the user's word stands.  The
// runtime reads the environment once, when it is loaded with the module,
// so this must come before the module is loaded; later it changes nothing.
//
// For a host that does other work between pages, such as a batch that
// decodes and encodes on helper threads: by default the idle threads spin
// for a while after every call, taking the cores that work needs.  A host
// that calls the module back to back gains from the spinning and should
// not call this.
void LetIdleOpenMpThreadsSleep();

}  // namespace host
}  // namespace nuv

#endif  // NUV_HOST_OPENMPWAITING_H
