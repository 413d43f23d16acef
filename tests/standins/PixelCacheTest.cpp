// The cache of large pixel blocks behind the host bitmap stand-in: who may
// take a released block, what it must look like to its next owner, how
// much the cache keeps, and that threads can share it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BitmapBuffer.h"
#include "PixelMemory.h"

namespace {

using nuv::standins::kHugeBlocksInUse;
using nuv::standins::kMaxCachedBlocks;
using nuv::standins::kMaxCachedBytes;
using Bitmap = std::unique_ptr<BitmapBuffer>;

// 4096 x 1100 bytes: past the 4 MiB from which blocks are cached.
constexpr unsigned kRows = 1100;
constexpr unsigned kRowBytes = 4096;
constexpr std::size_t kMiB = std::size_t{1} << 20;

Bitmap MakeGrey(unsigned width, unsigned height, unsigned stride, bool zeroFilled) {
  return std::make_unique<BitmapBuffer>(width, height, stride, IMAGE_FORMAT_GRAY8, 300, 0, nullptr,
                                        zeroFilled);
}

unsigned char* PixelsOf(BitmapBuffer& bitmap) {
  unsigned char* rows = bitmap.Lock(0, bitmap.height);
  bitmap.Unlock(rows);
  return rows;
}

std::size_t BlockBytes(const BitmapBuffer& bitmap) {
  return std::size_t{bitmap.stride} * bitmap.height;
}

void FillBlock(BitmapBuffer& bitmap, unsigned char value) {
  std::memset(PixelsOf(bitmap), value, BlockBytes(bitmap));
}

bool AllZero(BitmapBuffer& bitmap) {
  const unsigned char* pixels = PixelsOf(bitmap);
  return std::all_of(pixels, pixels + BlockBytes(bitmap), [](unsigned char b) { return b == 0; });
}

// A block of that geometry, every byte written with `value`, released into
// the cache; its address.
unsigned char* ReleaseDirtyBlock(unsigned stride, unsigned height, unsigned char value) {
  Bitmap dirty = MakeGrey(stride, height, stride, false);
  FillBlock(*dirty, value);
  return PixelsOf(*dirty);
}

class PixelCache : public ::testing::Test {
 protected:
  void SetUp() override { BitmapBuffer::ReleaseCachedPixels(); }
  void TearDown() override { BitmapBuffer::ReleaseCachedPixels(); }
};

TEST_F(PixelCache, AZeroFilledBitmapGetsAReleasedBlockCleared) {
  unsigned char* dirty = ReleaseDirtyBlock(kRowBytes, kRows, 0xAB);
  ASSERT_EQ(BitmapBuffer::CachedPixelBlocks(), 1U);
  Bitmap clean = MakeGrey(kRowBytes, kRows, kRowBytes, true);
  EXPECT_EQ(PixelsOf(*clean), dirty);
  EXPECT_TRUE(AllZero(*clean));
  EXPECT_EQ(BitmapBuffer::CachedPixelBlocks(), 0U);
}

TEST_F(PixelCache, EmptyingItUnmapsEveryBlock) {
  ReleaseDirtyBlock(kRowBytes, kRows, 0xEE);
  ReleaseDirtyBlock(kRowBytes, kRows + 1, 0xEE);
  ASSERT_EQ(BitmapBuffer::CachedPixelBlocks(), 2U);
  BitmapBuffer::ReleaseCachedPixels();
  EXPECT_EQ(BitmapBuffer::CachedPixelBlocks(), 0U);
  EXPECT_EQ(BitmapBuffer::CachedPixelBytes(), 0U);
  // Nothing dirty is left to hand out: the next block is a fresh mapping.
  Bitmap next = MakeGrey(kRowBytes, kRows, kRowBytes, false);
  EXPECT_TRUE(AllZero(*next));
}

TEST_F(PixelCache, ABlockGoesOnlyToARequestOfItsOwnLength) {
  unsigned char* shorter = ReleaseDirtyBlock(kRowBytes, kRows, 1);
  unsigned char* longer = ReleaseDirtyBlock(kRowBytes, kRows + 100, 2);
  Bitmap between = MakeGrey(kRowBytes, kRows + 50, kRowBytes, false);
  EXPECT_NE(PixelsOf(*between), shorter);
  EXPECT_NE(PixelsOf(*between), longer);
  EXPECT_EQ(BitmapBuffer::CachedPixelBlocks(), 2U);
  Bitmap longRequest = MakeGrey(kRowBytes, kRows + 100, kRowBytes, false);
  Bitmap shortRequest = MakeGrey(kRowBytes, kRows, kRowBytes, false);
  EXPECT_EQ(PixelsOf(*longRequest), longer);
  EXPECT_EQ(PixelsOf(*shortRequest), shorter);
}

TEST_F(PixelCache, KeepsTheMostRecentlyReleasedBlocksUpToItsCount) {
  std::vector<Bitmap> bitmaps;
  std::vector<unsigned char*> released;
  for (std::size_t i = 0; i < kMaxCachedBlocks + 2; ++i) {
    bitmaps.push_back(MakeGrey(kRowBytes, kRows, kRowBytes, false));
    released.push_back(PixelsOf(*bitmaps.back()));
  }
  bitmaps.clear();
  EXPECT_EQ(BitmapBuffer::CachedPixelBlocks(), kMaxCachedBlocks);
  EXPECT_EQ(BitmapBuffer::CachedPixelBytes(), kMaxCachedBlocks * kRowBytes * kRows);

  std::set<unsigned char*> taken;
  for (std::size_t i = 0; i < kMaxCachedBlocks; ++i) {
    bitmaps.push_back(MakeGrey(kRowBytes, kRows, kRowBytes, false));
    taken.insert(PixelsOf(*bitmaps.back()));
  }
  EXPECT_EQ(taken, std::set<unsigned char*>(released.end() - kMaxCachedBlocks, released.end()));
  EXPECT_EQ(BitmapBuffer::CachedPixelBlocks(), 0U);
}

// The blocks are never written, so they cost address space only.
TEST_F(PixelCache, KeepsNoMoreBytesThanItsBound) {
  const unsigned rowsOf200MiB = 200;
  const unsigned rowOf1MiB = static_cast<unsigned>(kMiB);
  ASSERT_GT(3 * 200 * kMiB, kMaxCachedBytes);
  std::vector<Bitmap> bitmaps;
  for (int i = 0; i < 3; ++i)
    bitmaps.push_back(MakeGrey(rowOf1MiB, rowsOf200MiB, rowOf1MiB, false));
  bitmaps.clear();
  EXPECT_LE(BitmapBuffer::CachedPixelBytes(), kMaxCachedBytes);
  EXPECT_EQ(BitmapBuffer::CachedPixelBytes(), kMaxCachedBytes / (200 * kMiB) * 200 * kMiB);

  // A block larger than the whole bound is not kept and evicts nothing.
  const std::size_t cachedBefore = BitmapBuffer::CachedPixelBytes();
  const unsigned rowsPastTheBound = static_cast<unsigned>(kMaxCachedBytes / kMiB + 1);
  MakeGrey(rowOf1MiB, rowsPastTheBound, rowOf1MiB, false);
  EXPECT_EQ(BitmapBuffer::CachedPixelBytes(), cachedBefore);
}

TEST_F(PixelCache, AFailedMappingEmptiesItAndStillThrowsBadAlloc) {
  for (const bool zeroFilled : {false, true}) {
    ReleaseDirtyBlock(kRowBytes, kRows, 3);
    ASSERT_EQ(BitmapBuffer::CachedPixelBlocks(), 1U);
    EXPECT_THROW(MakeGrey(1, 0xFFFFFFFFU, 0xFFFFFFFFU, zeroFilled), std::bad_alloc);
    EXPECT_EQ(BitmapBuffer::CachedPixelBlocks(), 0U) << "zeroFilled " << zeroFilled;
  }
}

struct Padding {
  const char* name;
  unsigned width;
  ImageFormat format;
  unsigned stride;
};

void PrintTo(const Padding& padding, std::ostream* out) {
  *out << padding.name;
}

class RecycledBlock : public ::testing::TestWithParam<Padding> {
 protected:
  void SetUp() override { BitmapBuffer::ReleaseCachedPixels(); }
  void TearDown() override { BitmapBuffer::ReleaseCachedPixels(); }
};

INSTANTIATE_TEST_SUITE_P(Paddings, RecycledBlock,
                         ::testing::Values(Padding{"GreyPacked", 4096, IMAGE_FORMAT_GRAY8, 4096},
                                           Padding{"GreyOddByOne", 4098, IMAGE_FORMAT_GRAY8, 4099},
                                           Padding{"GreyToFour", 4097, IMAGE_FORMAT_GRAY8, 4100},
                                           Padding{"RgbToFour", 1365, IMAGE_FORMAT_RGB24, 4096},
                                           Padding{"RgbToSixtyFour", 1350, IMAGE_FORMAT_RGB24,
                                                   4096},
                                           Padding{"RgbOddByThree", 1366, IMAGE_FORMAT_RGB24, 4101},
                                           Padding{"OnePixelRows", 1, IMAGE_FORMAT_GRAY8, 4096}),
                         [](const ::testing::TestParamInfo<Padding>& paddingInfo) {
                           return std::string(paddingInfo.param.name);
                         });

// The block was last a bitmap of the same stride without fill, every byte of
// it written: what the fill bytes hold is the constructor's doing.
TEST_P(RecycledBlock, IsTakenWithItsFillBytesZeroed) {
  const Padding p = GetParam();
  unsigned char* dirty = ReleaseDirtyBlock(p.stride, kRows, 0xCD);
  BitmapBuffer bitmap(p.width, kRows, p.stride, p.format, 300, 0, nullptr, false);
  const unsigned char* rows = PixelsOf(bitmap);
  ASSERT_EQ(rows, dirty);
  EXPECT_EQ(BitmapBuffer::CachedPixelBlocks(), 0U);
  const std::size_t pixelBytes = std::size_t{p.width} * BitsPerPixel(p.format) / 8;
  ASSERT_EQ(p.stride - pixelBytes, RowFill(bitmap));
  std::size_t dirtyFillBytes = 0;
  for (std::size_t y = 0; y < kRows; ++y) {
    const unsigned char* row = rows + y * p.stride;
    dirtyFillBytes += static_cast<std::size_t>(
        std::count_if(row + pixelBytes, row + p.stride, [](unsigned char b) { return b != 0; }));
  }
  EXPECT_EQ(dirtyFillBytes, 0U);
}

// The VmFlags of the mapping that holds `address`, from /proc/self/smaps
// ("hg": huge pages asked for, "nh": refused); empty when none holds it.
std::set<std::string> MappingFlagsAt(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool holds = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream header(line);
    if (header >> std::hex >> start >> dash >> end && dash == '-') {
      holds = start <= at && at < end;
    } else if (holds && line.rfind("VmFlags:", 0) == 0) {
      std::istringstream words(line.substr(8));
      std::set<std::string> flags;
      for (std::string flag; words >> flag;) flags.insert(flag);
      return flags;
    }
  }
  return {};
}

bool AsksForHugePages(BitmapBuffer& bitmap) {
  return MappingFlagsAt(PixelsOf(bitmap)).count("hg") == 1;
}

bool RefusesHugePages(BitmapBuffer& bitmap) {
  return MappingFlagsAt(PixelsOf(bitmap)).count("nh") == 1;
}

// Huge pages for the blocks of one page (the first faulted in at once, and
// still all zero), small ones for a batch's many blocks at once; blocks
// taken from the cache count as in use, and a block released makes room
// again (a count that leaked would leave a long-running host on small
// pages for good).
TEST_F(PixelCache, OnlyTheFirstBlocksInUseAtOnceAskForHugePages) {
  {
    Bitmap probe = MakeGrey(kRowBytes, kRows, kRowBytes, true);
    if (MappingFlagsAt(PixelsOf(*probe)).empty()) GTEST_SKIP() << "no /proc/self/smaps";
    if (!AsksForHugePages(*probe)) GTEST_SKIP() << "no transparent huge pages";
  }
  BitmapBuffer::ReleaseCachedPixels();
  for (int round = 0; round < 2; ++round) {
    std::vector<Bitmap> held;
    for (std::size_t i = 0; i < kHugeBlocksInUse; ++i) {
      held.push_back(MakeGrey(kRowBytes, kRows, kRowBytes, true));
      EXPECT_TRUE(AsksForHugePages(*held.back())) << "round " << round << ", block " << i;
      EXPECT_TRUE(AllZero(*held.back())) << "round " << round << ", block " << i;
    }
    Bitmap beyond = MakeGrey(kRowBytes, kRows, kRowBytes, true);
    EXPECT_TRUE(RefusesHugePages(*beyond)) << "round " << round;
    EXPECT_TRUE(AllZero(*beyond));
    FillBlock(*beyond, 0x5A);
  }
  // Every block of the rounds is now cached; the first ones taken back
  // (whatever pages they have) leave no room for a fresh huge one.
  ASSERT_GE(BitmapBuffer::CachedPixelBlocks(), kHugeBlocksInUse);
  std::vector<Bitmap> recycled;
  for (std::size_t i = 0; i < kHugeBlocksInUse; ++i) {
    recycled.push_back(MakeGrey(kRowBytes, kRows, kRowBytes, false));
  }
  Bitmap fresh = MakeGrey(kRowBytes, kRows + 1, kRowBytes, true);
  EXPECT_TRUE(RefusesHugePages(*fresh));
  recycled.clear();
  fresh.reset();
  BitmapBuffer::ReleaseCachedPixels();
  Bitmap alone = MakeGrey(kRowBytes, kRows, kRowBytes, true);
  EXPECT_TRUE(AsksForHugePages(*alone));
  EXPECT_TRUE(AllZero(*alone));
}

// Each thread marks every page of the blocks it holds with its own value
// and checks the marks before letting go: a block handed to two owners at
// once, or a zero-filled one that is not, shows as a wrong mark (and to
// ThreadSanitizer as a race).
TEST_F(PixelCache, ThreadsShareItSafely) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 24;
  constexpr std::size_t kPage = 4096;
  std::atomic<int> wrongBytes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrongBytes] {
      for (int round = 0; round < kRounds; ++round) {
        const bool zeroFilled = round % 3 == 0;
        Bitmap bitmap =
            MakeGrey(kRowBytes, round % 2 == 0 ? kRows : kRows + 8, kRowBytes, zeroFilled);
        unsigned char* pixels = PixelsOf(*bitmap);
        const std::size_t bytes = BlockBytes(*bitmap);
        const auto mark = static_cast<unsigned char>(t * kRounds + round + 1);
        for (std::size_t i = 0; i < bytes; i += kPage) {
          if (zeroFilled && pixels[i] != 0) ++wrongBytes;
          pixels[i] = mark;
        }
        std::this_thread::yield();
        for (std::size_t i = 0; i < bytes; i += kPage) {
          if (pixels[i] != mark) ++wrongBytes;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrongBytes.load(), 0);
  EXPECT_LE(BitmapBuffer::CachedPixelBlocks(), kMaxCachedBlocks);
  EXPECT_LE(BitmapBuffer::CachedPixelBytes(), kMaxCachedBytes);
}

}  // namespace
