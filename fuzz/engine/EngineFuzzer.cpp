// Fuzzes the engine's public operations on buffers of exactly the size the
// row stride rule gives, so that the sanitizers see any byte read or written
// outside them: Create, contrastTable, Apply (into a second block and in
// place) and CalcAutoBackgroundLevel, each checked against a plain
// re-statement of its rule, and the active kernels against the scalar ones.
//
// Input: depth, geometry (small, or anywhere in 32 bits), row alignment,
// strength, mid-tone, block size, then the pixel bytes, repeated as needed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "EngineReference.h"
#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "ImageBkgRemoval.h"
#include "kernels/Kernels.h"

namespace {

using nuv::fuzz::FuzzInput;

// Also serves as the return value of checkSizeQuery that sends a case to checkRefusedLevel.
constexpr std::uint32_t kBadArguments = CImageBkgRemoval::APPLY_BAD_ARGUMENTS;
// Blocks larger than this are only sized, never allocated.
constexpr std::uint64_t kLargestBlock = 4U << 20;

// One decoded case. Its values may be invalid on purpose: zero sizes, odd depths and strengths
// outside -100 to 100 all have an expected outcome in the checks below.
struct EngineCase {
  unsigned bitsPerPixel = 8;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t rowAlignment = 1;
  int strength = 0;
  unsigned char midTone = 150;
  std::uint32_t blockSize = 32;
};

// The order of reads is the input format, so moving, adding or dropping one gives existing corpus
// files another meaning. An empty input decodes to depth 8 with width, height, strength and block
// size 0.
EngineCase decodeCase(FuzzInput& in) {
  static constexpr unsigned kDepths[] = {8, 24, 8, 24, 8, 24, 8, 24, 0, 1, 16, 32};
  EngineCase c;
  // Eight of the twelve entries are the supported depths 8 and 24; the other four lead to the
  // refusal checks.
  c.bitsPerPixel = in.pick(kDepths);
  if (in.byte() < 240) {
    // Big enough for blocks of every size that can be background, small
    // enough to keep the sanitized runs quick.
    c.width = in.u16() % 400U;
    c.height = in.u16() % 160U;
  } else {
    // Sizes from the full 32 bits reach the wrapping cases of the stride rule.
    c.width = in.u32();
    c.height = in.u32();
  }
  const std::uint8_t alignment = in.byte();
  if (alignment < 128) {
    // Powers of two from 1 to 32.
    c.rowAlignment = 1U << (alignment % 6U);
  } else if (alignment < 224) {
    // Gives 0 to 16, which includes zero and alignments such as 3 that are no power of two.
    c.rowAlignment = alignment % 17U;
  } else {
    c.rowAlignment = in.u32();
  }
  // The short form covers -128 to 127, just past the clamp on both sides; the long form reaches
  // the ends of int.
  c.strength = in.byte() < 200 ? static_cast<std::int8_t>(in.byte())
                               : static_cast<int>(static_cast<std::int32_t>(in.u32()));
  c.midTone = in.byte();
  // The short form gives 0 to 96, so zero and blocks larger than the image both occur.
  c.blockSize = in.byte() < 224 ? in.u16() % 97U : in.u32();
  return c;
}

bool supportedShape(const EngineCase& c) {
  return (c.bitsPerPixel == 8 || c.bitsPerPixel == 24) && c.width != 0 && c.height != 0;
}

// Widened before the multiplication, so a large width cannot wrap. The division is exact for the
// depths that supportedShape accepts, and callers test those first.
std::uint64_t pixelBytes(const EngineCase& c) {
  return std::uint64_t{c.width} * c.bitsPerPixel / 8;
}

// The stride rule in wrapping 32-bit arithmetic, as callers rely on it.
std::uint32_t ruleStride(const EngineCase& c) {
  // With width 10, depth 24 and alignment 4, k is 31, (240 + 31) >> 3 is 33, and the mask clears
  // the low two bits to give 32 for 30 pixel bytes. Alignment 0 wraps k to all ones, which makes
  // the mask and the stride 0.
  const std::uint32_t k = 8U * c.rowAlignment - 1U;
  return ((c.width * c.bitsPerPixel + k) >> 3) & (~k >> 3);
}

// Rows the rule lays out without wrapping and without overlap: the engine
// must take these.  Others it may refuse.
bool soundGeometry(const EngineCase& c) {
  const std::uint32_t k = 8U * c.rowAlignment - 1U;
  const std::uint64_t rowBits = std::uint64_t{c.width} * c.bitsPerPixel;
  // Repeats the sum of ruleStride in 64 bits, so the stride is trusted only where the 32-bit sum
  // cannot have wrapped. This also rules out alignment 0 for any non-empty row.
  if (rowBits + k > UINT32_MAX) return false;
  const std::uint64_t stride = ruleStride(c);
  return stride >= pixelBytes(c) && stride * c.height <= UINT32_MAX;
}

// The bytes start out unset, so a caller must fill the block before comparing it. The exact size
// puts the first byte past the end outside the allocation.
std::unique_ptr<unsigned char[]> exactBlock(std::size_t size) {
  return std::unique_ptr<unsigned char[]>(new unsigned char[size]);
}

// Reads the rest of the input without consuming it and starts over at its end: three bytes left, a
// b c, fill a block as a b c a b and so on.
void fillFromInput(unsigned char* block, std::size_t size, const FuzzInput& in) {
  for (std::size_t i = 0; i < size; ++i) {
    block[i] =
        in.restSize() == 0 ? static_cast<unsigned char>(i * 37U) : in.restData()[i % in.restSize()];
  }
}

// The value changes from byte to byte (0xA5, 0xA4, 0xA7), so data moved to a wrong offset shows as
// well as data overwritten.
void fillCanary(unsigned char* block, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<unsigned char>(0xA5U ^ i);
}

// Runs before any conversion, so that a wrong table is reported here and not as wrong pixels in
// checkRows.
void checkTable(CImageBkgRemoval& engine, int clamped, unsigned char midTone) {
  const unsigned char* table = engine.contrastTable();
  unsigned char expected[256];
  const bool built = nuv_test::referenceToneTable(clamped, midTone, expected);
  NUV_FUZZ_CHECK((table != nullptr) == built, "contrastTable is null exactly under strength 0");
  if (table != nullptr) {
    NUV_FUZZ_CHECK(std::memcmp(table, expected, 256) == 0, "tone table follows its closed form");
  }
}

// Apply's size query, also for geometry at the edges of 32 bits.
std::uint32_t checkSizeQuery(CImageBkgRemoval& engine, const EngineCase& c) {
  // A single byte is enough as source, because a query with a null destination has no reason to
  // read pixels.
  unsigned char probe = 0;
  const std::uint32_t size = engine.Apply(c.width, c.height, c.bitsPerPixel, &probe, nullptr);
  NUV_FUZZ_CHECK(engine.Apply(c.width, c.height, c.bitsPerPixel, nullptr, nullptr) == kBadArguments,
                 "a null source is refused");
  if (!supportedShape(c)) {
    NUV_FUZZ_CHECK(size == kBadArguments, "bad depth or empty size is refused");
    return kBadArguments;
  }
  // Works in one direction only: geometry that is not sound may be refused or taken, but if taken
  // it must still pass the size checks below.
  if (soundGeometry(c)) NUV_FUZZ_CHECK(size != kBadArguments, "sound geometry is taken");
  if (size == kBadArguments) return size;
  const std::uint64_t stride = ruleStride(c);
  // The product is formed in 64 bits, so a size that wrapped at 32 bits fails here.
  NUV_FUZZ_CHECK(size == stride * c.height, "the size is stride x height");
  // What the walk touches must lie inside what the caller was told to give.
  NUV_FUZZ_CHECK(stride * (c.height - 1) + pixelBytes(c) <= size, "the size covers every row");
  return size;
}

// src must be the unconverted pixels, even when dst was converted in place. fillOrigin holds what
// the bytes between the pixels and the end of each row were before the call: the canary for a
// separate block, the source for an in-place one.
void checkRows(const EngineCase& c, const unsigned char* table, const unsigned char* src,
               const unsigned char* dst, const unsigned char* fillOrigin) {
  const std::size_t stride = ruleStride(c);
  const std::size_t pixels = pixelBytes(c);
  // Holds the pixels of one row without its fill bytes and is rewritten for each row.
  auto expected = exactBlock(pixels);
  for (std::size_t y = 0; y < c.height; ++y) {
    const std::size_t start = y * stride;
    nuv_test::referenceApplyRow(table, c.bitsPerPixel, src + start, expected.get(), c.width);
    NUV_FUZZ_CHECK(std::memcmp(dst + start, expected.get(), pixels) == 0,
                   "pixels follow the table");
    NUV_FUZZ_CHECK(
        std::memcmp(dst + start + pixels, fillOrigin + start + pixels, stride - pixels) == 0,
        "fill bytes are not written");
  }
}

// Every row through both kernel sets, each on buffers of exactly one row.
void checkApplyKernels(const EngineCase& c, const unsigned char* table, const unsigned char* src) {
  const auto& scalar = nuv::kernels::ScalarKernels();
  const auto& active = nuv::kernels::ActiveKernels();
  const auto scalarRow = c.bitsPerPixel == 8 ? scalar.applyGrey : scalar.applyRgb;
  const auto activeRow = c.bitsPerPixel == 8 ? active.applyGrey : active.applyRgb;
  const std::size_t pixels = pixelBytes(c);
  auto row = exactBlock(pixels);
  auto byScalar = exactBlock(pixels);
  auto byActive = exactBlock(pixels);
  for (std::size_t y = 0; y < c.height; ++y) {
    std::memcpy(row.get(), src + y * ruleStride(c), pixels);
    scalarRow(table, row.get(), byScalar.get(), c.width);
    activeRow(table, row.get(), byActive.get(), c.width);
    NUV_FUZZ_CHECK(std::memcmp(byScalar.get(), byActive.get(), pixels) == 0,
                   "active apply kernel equals the scalar one");
    // Must come last in the round, as it overwrites row; the next round copies a fresh one from
    // src.
    activeRow(table, row.get(), row.get(), c.width);
    NUV_FUZZ_CHECK(std::memcmp(row.get(), byScalar.get(), pixels) == 0,
                   "active apply kernel works in place");
  }
}

// Runs the conversion twice, first into a separate block and then in place, and compares both with
// the untouched src.
void checkApply(CImageBkgRemoval& engine, const EngineCase& c, int clamped, std::uint32_t size,
                const unsigned char* src) {
  auto dst = exactBlock(size);
  fillCanary(dst.get(), size);
  auto canary = exactBlock(size);
  std::memcpy(canary.get(), dst.get(), size);
  // The engine gets a copy, so that src stays a reference for the comparison and for the checks
  // that follow.
  auto srcCopy = exactBlock(size);
  std::memcpy(srcCopy.get(), src, size);
  const std::uint32_t result =
      engine.Apply(c.width, c.height, c.bitsPerPixel, srcCopy.get(), dst.get());
  NUV_FUZZ_CHECK(std::memcmp(srcCopy.get(), src, size) == 0, "the source is only read");
  // Under strength 0 there is no table to compare with, so the check ends with the untouched
  // canary.
  if (clamped == 0) {
    NUV_FUZZ_CHECK(result == 0, "strength 0 converts nothing");
    NUV_FUZZ_CHECK(std::memcmp(dst.get(), canary.get(), size) == 0, "strength 0 writes nothing");
    return;
  }
  NUV_FUZZ_CHECK(result == size, "Apply returns the block size");
  const unsigned char* table = engine.contrastTable();
  checkRows(c, table, src, dst.get(), canary.get());

  // srcCopy still equals src, as checked after the first call, so it can serve as the in-place
  // block.
  const std::uint32_t inPlace =
      engine.Apply(c.width, c.height, c.bitsPerPixel, srcCopy.get(), srcCopy.get());
  NUV_FUZZ_CHECK(inPlace == size, "Apply in place returns the block size");
  checkRows(c, table, src, srcCopy.get(), src);
  checkApplyKernels(c, table, src);
}

// The block sums of every row through both kernel sets, each reading a
// buffer of exactly the pixels the blocks cover, and of all rows at once
// as one band of the page.
void checkAccumulateKernels(const EngineCase& c, const unsigned char* src) {
  // Needs a block size above 0, which checkLevel ensures. Width 100 with blocks of 32 gives 3
  // columns, so 96 pixels are covered, 288 bytes at depth 24, and the last 4 pixels belong to no
  // block.
  const std::uint32_t columns = c.width / c.blockSize;
  const std::size_t covered = std::size_t{columns} * c.blockSize * c.bitsPerPixel / 8;
  if (columns == 0 || covered == 0) return;
  const auto& scalar = nuv::kernels::ScalarKernels();
  const auto& active = nuv::kernels::ActiveKernels();
  const auto scalarRow = c.bitsPerPixel == 8 ? scalar.accumulateGrey : scalar.accumulateRgb;
  const auto activeRow = c.bitsPerPixel == 8 ? active.accumulateGrey : active.accumulateRgb;
  auto row = exactBlock(covered);
  // The trailing parentheses value-initialise the sums, which the calls below add to row after
  // row.
  std::unique_ptr<nuv::kernels::BlockSums[]> byScalar(new nuv::kernels::BlockSums[columns]());
  std::unique_ptr<nuv::kernels::BlockSums[]> byActive(new nuv::kernels::BlockSums[columns]());
  for (std::size_t y = 0; y < c.height; ++y) {
    std::memcpy(row.get(), src + y * ruleStride(c), covered);
    // Passed as a band of one row, with the covered bytes as its stride.
    scalarRow(row.get(), covered, 1, columns, c.blockSize, byScalar.get());
    activeRow(row.get(), covered, 1, columns, c.blockSize, byActive.get());
  }
  std::unique_ptr<nuv::kernels::BlockSums[]> byBand(new nuv::kernels::BlockSums[columns]());
  // Here the rows lie a full stride apart in src, so this also tests the step over the uncovered
  // pixels and fill bytes.
  activeRow(src, ruleStride(c), c.height, columns, c.blockSize, byBand.get());
  for (std::uint32_t i = 0; i < columns; ++i) {
    NUV_FUZZ_CHECK(byScalar[i].sum == byActive[i].sum && byScalar[i].count == byActive[i].count &&
                       byScalar[i].sumSquares == byActive[i].sumSquares,
                   "active block sums equal the scalar ones");
    NUV_FUZZ_CHECK(byScalar[i].sum == byBand[i].sum && byScalar[i].count == byBand[i].count &&
                       byScalar[i].sumSquares == byBand[i].sumSquares,
                   "block sums of the page as one band equal the scalar ones");
  }
}

// Strength plays no part in the expected level, so this runs for strength 0 too, after Create has
// returned false.
void checkLevel(CImageBkgRemoval& engine, const EngineCase& c, unsigned char* src) {
  SAutoBkgRemovalParams params;
  params.blockSize = c.blockSize;
  const int level = engine.CalcAutoBackgroundLevel(params, c.width, c.height, c.bitsPerPixel, src);
  NUV_FUZZ_CHECK(
      level == engine.CalcAutoBackgroundLevel(c.blockSize, c.width, c.height, c.bitsPerPixel, src),
      "both overloads agree");
  // A block must fit the shorter side: size 32 on a 100 x 20 image is refused. The test also keeps
  // zero away from the division in checkAccumulateKernels.
  if (c.blockSize == 0 || c.blockSize > std::min(c.width, c.height)) {
    NUV_FUZZ_CHECK(level == CImageBkgRemoval::BAD_BACKGROUND_STRENGTH_VALUE,
                   "no whole block: refused");
    return;
  }
  NUV_FUZZ_CHECK(
      level == nuv_test::referenceBackgroundLevel(c.midTone, c.blockSize, c.width, c.height,
                                                  c.bitsPerPixel, ruleStride(c), src),
      "level follows the detection rule");
  checkAccumulateKernels(c, src);
}

// Refused geometry must be refused without reading: the one byte given
// would be overrun otherwise.
void checkRefusedLevel(CImageBkgRemoval& engine, const EngineCase& c) {
  auto probe = exactBlock(1);
  probe[0] = 0;
  SAutoBkgRemovalParams params;
  params.blockSize = c.blockSize;
  NUV_FUZZ_CHECK(
      engine.CalcAutoBackgroundLevel(params, c.width, c.height, c.bitsPerPixel, probe.get()) ==
          CImageBkgRemoval::BAD_BACKGROUND_STRENGTH_VALUE,
      "what Apply refuses, the detection refuses too");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const EngineCase c = decodeCase(in);
  CImageBkgRemoval engine;
  const int clamped = std::clamp(c.strength, -100, 100);
  // Must precede all other checks, since the stride depends on the alignment and the table on
  // strength and mid-tone given here. A false result does not end the case.
  const bool created = engine.Create(c.strength, c.midTone, c.rowAlignment);
  NUV_FUZZ_CHECK(created == (clamped != 0), "Create fails exactly under strength 0");
  NUV_FUZZ_CHECK(engine.getBackgroundStrength() == clamped, "the strength is stored clamped");
  NUV_FUZZ_CHECK(engine.getMidToneValue() == c.midTone, "the mid-tone is stored");
  checkTable(engine, clamped, c.midTone);
  SAutoBkgRemovalParams params;
  params.blockSize = c.blockSize;
  NUV_FUZZ_CHECK(
      engine.CalcAutoBackgroundLevel(params, c.width, c.height, c.bitsPerPixel, nullptr) ==
          CImageBkgRemoval::BAD_BACKGROUND_STRENGTH_VALUE,
      "a null source is refused");

  const std::uint32_t blockSize = checkSizeQuery(engine, c);
  if (blockSize == kBadArguments) {
    checkRefusedLevel(engine, c);
    return 0;
  }
  // Such a case has had its size checked, which needs no pixels.
  if (blockSize > kLargestBlock) return 0;
  auto src = exactBlock(blockSize);
  // decodeCase has consumed the fields, so what is left of the input becomes the pixels.
  fillFromInput(src.get(), blockSize, in);
  checkApply(engine, c, clamped, blockSize, src.get());
  checkLevel(engine, c, src.get());
  return 0;
}
