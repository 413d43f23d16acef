// The stride rule and the geometry check behind Apply and the detection.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "RowStride.h"

namespace {

using nuv::engine::checkedRowGeometry;
using nuv::engine::RowGeometry;
using nuv::engine::rowStride;

// The alignment comes first here but last in the call to rowStride, which matters when adding
// values to the list.
struct StrideCase {
  std::uint32_t alignment;
  std::uint32_t width;
  std::uint32_t bitsPerPixel;
  std::uint32_t stride;
};

// Lets the test framework print the parameter readably. The stride is left out because a failed
// comparison shows it anyway.
std::ostream& operator<<(std::ostream& out, const StrideCase& c) {
  return out << "alignment " << c.alignment << ", width " << c.width << ", " << c.bitsPerPixel
             << " bits";
}

class RowStrideRule : public ::testing::TestWithParam<StrideCase> {};

TEST_P(RowStrideRule, GivesTheWorkedStride) {
  const StrideCase& c = GetParam();
  EXPECT_EQ(rowStride(c.width, c.bitsPerPixel, c.alignment), c.stride);
}

// For these whole-byte pixels the values follow from adding alignment - 1 to the pixel bytes and
// clearing its bits: alignment 8 with 9 pixel bytes gives 16, and alignment 3 with 2 pixel bytes
// gives 4. Alignment 0 clears every bit and gives 0.
INSTANTIATE_TEST_SUITE_P(WorkedValues, RowStrideRule,
                         ::testing::Values(StrideCase{1, 5, 24, 15}, StrideCase{4, 5, 8, 8},
                                           StrideCase{3, 2, 8, 4},  // not a round-up to 3
                                           StrideCase{2, 1, 24, 4}, StrideCase{8, 3, 24, 16},
                                           StrideCase{4, 5, 24, 16}, StrideCase{1, 7, 8, 7},
                                           StrideCase{0, 5, 8, 0}));

// The plug-in passes the fill count of a 4-byte aligned host row plus one as
// the alignment and relies on getting the host's stride back.
TEST(RowStrideRule, FillCountPlusOneGivesTheFourByteAlignedStride) {
  for (std::uint32_t bits : {8U, 24U}) {
    for (std::uint32_t width = 1; width <= 200; ++width) {
      const std::uint32_t pixelBytes = width * bits / 8;
      const std::uint32_t hostStride = (pixelBytes + 3) / 4 * 4;
      // Pixel bytes plus alignment - 1 is exactly the host stride, a multiple of 4, and alignment
      // - 1 is at most 3, so clearing its bits changes nothing. Width 5 at 24 bits has 15 bytes, a
      // host stride of 16 and alignment 2.
      const std::uint32_t alignment = hostStride - pixelBytes + 1;
      EXPECT_EQ(rowStride(width, bits, alignment), hostStride)
          << "width " << width << ", bits " << bits;
    }
  }
}

TEST(RowGeometryCheck, AcceptsOrdinaryRows) {
  RowGeometry geometry{};
  ASSERT_TRUE(checkedRowGeometry(5, 3, 24, 4, geometry));
  EXPECT_EQ(geometry.stride, 16U);
  EXPECT_EQ(geometry.pixelBytes, 15U);
  EXPECT_EQ(geometry.blockBytes, 48U);
}

TEST(RowGeometryCheck, AcceptsTheLargestBlockThatFits32Bits) {
  RowGeometry geometry{};
  // 65536 x 65535 is 0xFFFF0000, one row short of wrapping.
  ASSERT_TRUE(checkedRowGeometry(65536, 65535, 8, 1, geometry));
  EXPECT_EQ(geometry.blockBytes, 0xFFFF0000U);
  // The bit count is 0xFFFFFFF8, and adding k = 7 gives 0xFFFFFFFF, the last value that fits.
  ASSERT_TRUE(checkedRowGeometry(0x1FFFFFFF, 1, 8, 1, geometry));
  EXPECT_EQ(geometry.stride, 0x1FFFFFFFU);
}

struct RejectedGeometry {
  const char* why;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t bitsPerPixel;
  std::uint32_t alignment;
};

std::ostream& operator<<(std::ostream& out, const RejectedGeometry& c) {
  return out << c.why;
}

class RowGeometryRejects : public ::testing::TestWithParam<RejectedGeometry> {};

TEST_P(RowGeometryRejects, Geometry) {
  const RejectedGeometry& c = GetParam();
  RowGeometry geometry{};
  EXPECT_FALSE(checkedRowGeometry(c.width, c.height, c.bitsPerPixel, c.alignment, geometry))
      << c.why;
}

// Each wrapping case would look harmless after the wrap: 0x0AAAAAAB x 24 becomes 8, and 0x1FFFFFFF
// x 8 + 15 becomes 7. In the last case the unpadded block would still fit; only the padding to
// 65536 bytes per row makes it wrap.
INSTANTIATE_TEST_SUITE_P(
    Cases, RowGeometryRejects,
    ::testing::Values(RejectedGeometry{"alignment 0 overlaps all rows", 5, 3, 8, 0},
                      RejectedGeometry{"alignment 0, one-pixel rows", 1, 1, 8, 0},
                      RejectedGeometry{"width x bits wraps", 0x20000000, 1, 8, 1},
                      RejectedGeometry{"width x 24 wraps", 0x0AAAAAAB, 1, 24, 1},
                      RejectedGeometry{"width x bits + k wraps", 0x1FFFFFFF, 1, 8, 2},
                      RejectedGeometry{"stride x height wraps", 65536, 65536, 8, 1},
                      RejectedGeometry{"padded stride x height wraps", 65535, 65536, 8, 4}));

}  // namespace
