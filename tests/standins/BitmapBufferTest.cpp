// The host bitmap stand-in: zero-filled pixels of every size, whether they
// come from the heap or from a mapping of their own, rows one stride apart,
// and the locks it counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "BitmapBuffer.h"

namespace {

struct Geometry {
  unsigned width;
  unsigned height;
  ImageFormat format;
};

class BitmapSizes : public ::testing::TestWithParam<Geometry> {};

// Sizes on both sides of the point where blocks become mappings (4 MiB),
// and one well past a huge page.
INSTANTIATE_TEST_SUITE_P(AroundTheMappingThreshold, BitmapSizes,
                         ::testing::Values(Geometry{1, 1, IMAGE_FORMAT_GRAY8},
                                           Geometry{1024, 4095, IMAGE_FORMAT_GRAY8},
                                           Geometry{1024, 4096, IMAGE_FORMAT_GRAY8},
                                           Geometry{1023, 4097, IMAGE_FORMAT_GRAY8},
                                           Geometry{4960, 701, IMAGE_FORMAT_RGB24},
                                           Geometry{333, 20001, IMAGE_FORMAT_RGB24}),
                         [](const ::testing::TestParamInfo<Geometry>& sizeInfo) {
                           const Geometry& g = sizeInfo.param;
                           return std::to_string(g.width) + "x" + std::to_string(g.height) +
                                  (g.format == IMAGE_FORMAT_RGB24 ? "_rgb" : "_grey");
                         });

TEST_P(BitmapSizes, PixelsStartZeroAndEveryRowIsWritable) {
  const Geometry g = GetParam();
  const unsigned stride = AlignedStride(g.width, g.format);
  const int liveBefore = BitmapBuffer::LiveInstances();
  {
    BitmapBuffer bitmap(g.width, g.height, stride, g.format, 300, 0, nullptr, true);
    EXPECT_EQ(BitmapBuffer::LiveInstances(), liveBefore + 1);
    unsigned char* rows = bitmap.Lock(0, g.height);
    ASSERT_NE(rows, nullptr);
    const std::size_t bytes = std::size_t{stride} * g.height;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < bytes; i += 61) sum += rows[i];
    sum += rows[bytes - 1];
    EXPECT_EQ(sum, 0U);
    // The first and the last byte of the block belong to it.
    rows[0] = 1;
    rows[bytes - 1] = 2;
    bitmap.Unlock(rows);
    const unsigned char* last = static_cast<const BitmapBuffer&>(bitmap).Lock(g.height - 1, 1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last + stride - 1, rows + bytes - 1);
    EXPECT_EQ(last[stride - 1], 2);
    static_cast<const BitmapBuffer&>(bitmap).Unlock(last);
    EXPECT_EQ(bitmap.OpenLocks(), 0);
  }
  EXPECT_EQ(BitmapBuffer::LiveInstances(), liveBefore);
}

TEST(BitmapBufferLocks, RangesOutsideTheBitmapAreRefused) {
  BitmapBuffer bitmap(8, 10, 8, IMAGE_FORMAT_GRAY8, 0, 0, nullptr, false);
  EXPECT_EQ(bitmap.Lock(10, 1), nullptr);
  EXPECT_EQ(bitmap.Lock(3, 8), nullptr);
  EXPECT_EQ(bitmap.OpenLocks(), 0);
  unsigned char* a = bitmap.Lock(0, 5);
  unsigned char* b = bitmap.Lock(5, 5);
  EXPECT_EQ(b, a + 5 * 8);
  EXPECT_EQ(bitmap.OpenLocks(), 2);
  bitmap.Unlock(a);
  bitmap.Unlock(b);
  EXPECT_EQ(bitmap.OpenLocks(), 0);
}

TEST(BitmapBufferGeometry, AStrideShorterThanARowIsRefused) {
  EXPECT_THROW(BitmapBuffer(5, 2, 14, IMAGE_FORMAT_RGB24, 0, 0, nullptr, false),
               std::invalid_argument);
  EXPECT_NO_THROW(BitmapBuffer(5, 2, 15, IMAGE_FORMAT_RGB24, 0, 0, nullptr, false));
}

}  // namespace
