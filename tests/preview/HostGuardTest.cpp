// Which Host headers the loopback-bound preview answers.
#include <gtest/gtest.h>

#include <string>

#include "HostGuard.h"

namespace nuv {
namespace preview {
namespace {

// Checks which Host headers and listen addresses count as loopback. Each HostCase pairs a header
// with the verdict expected of IsLoopbackHostHeader, and the parameterised test runs once per
// case, so a wrong verdict is reported with its own header. Listen addresses, given here without a
// port, go through IsLoopbackListenAddress in a plain test.
struct HostCase {
  const char* header;
  bool answered;
};

class HostHeaders : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostHeaders, OnlyLoopbackNamesAreAnswered) {
  EXPECT_EQ(IsLoopbackHostHeader(GetParam().header), GetParam().answered) << GetParam().header;
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostHeaders,
    ::testing::Values(HostCase{"127.0.0.1:8080", true}, HostCase{"127.0.0.1", true},
                      HostCase{"127.1.2.3:80", true}, HostCase{"localhost:41237", true},
                      HostCase{"LOCALHOST", true}, HostCase{"localhost.:9", true},
                      HostCase{"[::1]:8080", true}, HostCase{"[::1]", true}, HostCase{"", false},
                      HostCase{"evil.example:8080", false},
                      HostCase{"localhost.evil.example", false},
                      HostCase{"127.0.0.1.evil.example", false}, HostCase{"128.0.0.1:80", false},
                      HostCase{"127.0.0.256", false}, HostCase{"127.0.0", false},
                      HostCase{"127.0.0.1:80x", false}, HostCase{"[::2]:80", false},
                      HostCase{"[::1]x", false}, HostCase{"192.168.1.5:8080", false}));

TEST(ListenAddresses, LoopbackAddressesAreRecognised) {
  EXPECT_TRUE(IsLoopbackListenAddress("127.0.0.1"));
  EXPECT_TRUE(IsLoopbackListenAddress("localhost"));
  EXPECT_TRUE(IsLoopbackListenAddress("::1"));
  EXPECT_FALSE(IsLoopbackListenAddress("0.0.0.0"));
  EXPECT_FALSE(IsLoopbackListenAddress("::"));
}

}  // namespace
}  // namespace preview
}  // namespace nuv
