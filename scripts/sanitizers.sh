# Sourced by scripts/test.sh and scripts/fuzz.sh: what a clang build with the
# address and undefined-behaviour sanitizers needs, and how its programs run.

nuv_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Stop at the first report, with a stack, and count leaks as failures.
# Leaks are looked for at exit, also on the paths of failed, refused and
# cancelled runs, which the tests take on purpose.
# intercept_tls_get_addr=0: the runtime of clang 14 misreads glibc 2.36's
# dynamic TLS blocks (those of libraries loaded with dlopen, such as the
# module and its OpenMP runtime) and its leak scan then crashes ("Tracer
# caught signal 11", google/sanitizers#1322).  Without the interception the
# scan skips dynamic TLS; the module keeps no heap pointers there.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:disable_coredump=1:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$nuv_root/scripts/lsan.supp:print_suppressions=0"

# ThreadSanitizer with OpenMP: libomp is not instrumented, so its own
# synchronisation is invisible to the sanitizer and its internals would be
# reported as races.  Archer, LLVM's OpenMP tool (libomp-dev), tells the
# sanitizer about OpenMP's barriers, critical sections and tasks through the
# OMPT interface, and the runtime's own uninstrumented accesses are ignored.
nuv_archer=$(ls /usr/lib/llvm-*/lib/libarcher.so 2>/dev/null | head -1 || true)
nuv_thread_sanitizer_environment() {
  export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1"
  export OMP_TOOL_LIBRARIES="$nuv_archer"
}
