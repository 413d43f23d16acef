/*
 * Checks AppendMessage at the edges of its fixed-size buffer: how much text it keeps, which length
 * it returns and which bytes it leaves alone. Each test fills a whole buffer, makes one call and
 * compares the result with an expected text and canary bytes, or with a copy taken before the
 * call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "OutputStuff.h"

namespace {

constexpr char CANARY = '\x7f';

// A message buffer holding text, every byte behind its NUL set to CANARY so
// that a write past the end of the combined text shows.
std::vector<char> BufferWith(const std::string& text) {
  std::vector<char> buffer(MESSAGE_BUFFER_SIZE, CANARY);
  // The extra byte is the NUL. The text may have at most MESSAGE_BUFFER_SIZE - 1 characters, or
  // this copy would run past the vector.
  std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
  return buffer;
}

struct AppendCase {
  const char* name;
  std::size_t dstLength;
  std::size_t srcLength;
};

class AppendMessageBounds : public ::testing::TestWithParam<AppendCase> {};

TEST_P(AppendMessageBounds, KeepsTheFirst1999CharactersAndCountsTheWhole) {
  const std::string dst(GetParam().dstLength, 'd');
  const std::string src(GetParam().srcLength, 's');
  std::vector<char> buffer = BufferWith(dst);

  const unsigned int result = AppendMessage(buffer.data(), src.c_str());

  // For 1990 + 10 characters the buffer keeps 1999 while the result is still 2000, so the returned
  // length reveals the cut.
  const std::string combined = (dst + src).substr(0, MESSAGE_BUFFER_SIZE - 1);
  EXPECT_EQ(result, dst.size() + src.size());
  ASSERT_EQ(std::string(buffer.data()), combined);
  for (std::size_t i = combined.size() + 1; i < MESSAGE_BUFFER_SIZE; ++i) {
    ASSERT_EQ(buffer[i], CANARY) << "byte " << i << " written behind the text";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, AppendMessageBounds,
    ::testing::Values(AppendCase{"IntoEmpty", 0, 5}, AppendCase{"FillsExactly", 1990, 9},
                      AppendCase{"OneTooMany", 1990, 10}, AppendCase{"IntoFullText", 1999, 1},
                      AppendCase{"LongerThanTheBuffer", 0, 2500}),
    [](const ::testing::TestParamInfo<AppendCase>& testInfo) { return testInfo.param.name; });

TEST(AppendMessage, UnterminatedBufferIsLeftAloneAndCountedAsFull) {
  // Without a NUL in the buffer, the search for the text's end has to stop at the buffer's size.
  std::vector<char> buffer(MESSAGE_BUFFER_SIZE, 'x');
  const std::vector<char> before = buffer;

  EXPECT_EQ(AppendMessage(buffer.data(), "abc"), MESSAGE_BUFFER_SIZE + 3);
  EXPECT_EQ(buffer, before);
}

TEST(AppendMessage, EmptySourceReturnsTheCurrentLengthAndChangesNothing) {
  std::vector<char> buffer = BufferWith("GetBkgLevel");
  const std::vector<char> before = buffer;

  EXPECT_EQ(AppendMessage(buffer.data(), ""), 11u);
  EXPECT_EQ(buffer, before);
}

}  // namespace
