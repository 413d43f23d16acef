// A broken property stops the run with a message: libFuzzer then saves the
// input as a crash, and the corpus replay fails with the same message.
#ifndef NUV_FUZZ_COMMON_FUZZCHECK_H
#define NUV_FUZZ_COMMON_FUZZCHECK_H

#include <cstdio>
#include <cstdlib>

#define NUV_FUZZ_CHECK(condition, what)                                                   \
  do {                                                                                    \
    if (!(condition)) {                                                                   \
      std::fprintf(stderr, "%s:%d: property broken: %s (%s)\n", __FILE__, __LINE__, what, \
                   #condition);                                                           \
      std::abort();                                                                       \
    }                                                                                     \
  } while (false)

#endif  // NUV_FUZZ_COMMON_FUZZCHECK_H
