// Comparing pixel buffers with a readable failure: the first byte that
// differs and its row, instead of two dumps of thousands of bytes.
#ifndef NUV_TESTS_PLUGIN_SAMEBYTES_H
#define NUV_TESTS_PLUGIN_SAMEBYTES_H

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace nuv_test {

inline ::testing::AssertionResult SameBytes(const std::vector<unsigned char>& actual,
                                            const std::vector<unsigned char>& expected,
                                            std::size_t stride) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << actual.size() << " bytes where " << expected.size() << " were expected";
  }
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] != expected[i]) {
      return ::testing::AssertionFailure()
             << "byte " << i << " (row " << i / stride << ", offset " << i % stride << ") is "
             << int{actual[i]} << " where " << int{expected[i]} << " was expected";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace nuv_test

#endif  // NUV_TESTS_PLUGIN_SAMEBYTES_H
