// Apply and the automatic background level against the plain reference
// written from the formulas (tests/support/EngineReference.h): per-pixel
// loops, a table from the closed form, 64-bit block counters and a division
// per pixel.  Random strengths, mid-tones, geometries, row alignments and
// page contents; every buffer is exactly stride x height bytes between
// guards.  Run once with the
// kernels this processor gets and once with the scalar set forced.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "EngineReference.h"
#include "GuardedBuffer.h"
#include "ImageBkgRemoval.h"
#include "kernels/Kernels.h"

namespace {

using nuv_test::GuardedBuffer;

// ---- The reference ---------------------------------------------------------

std::uint32_t referenceStride(std::uint32_t width, std::uint32_t bits, std::uint32_t alignment) {
  // For whole-byte pixels k >> 3 is alignment - 1, so this adds alignment - 1 to the pixel bytes
  // and clears those same bits. Width 5 at 8 bits with alignment 4 gives (40 + 31) >> 3 = 8, which
  // the mask leaves at 8. With an alignment that is no power of two the result need not be a
  // multiple of it, but it is never less than the pixel bytes, because the mask takes away at most
  // what was added.
  const std::uint32_t k = 8 * alignment - 1;
  return ((width * bits + k) >> 3) & (~k >> 3);
}

// ---- Random cases ----------------------------------------------------------

struct Case {
  // May lie outside -100..100; the Apply test clamps it before asking the reference for its table.
  int strength;
  int midTone;
  unsigned bits;
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t alignment;
  // Used by the detection test alone; never more than the shorter side of the page.
  std::uint32_t blockSize;
  // Derived from width, bits and alignment, so it has to be set again whenever one of them
  // changes.
  std::uint32_t stride;

  std::string describe() const {
    std::ostringstream out;
    out << "strength " << strength << ", mid-tone " << midTone << ", " << bits << " bits, " << width
        << " x " << height << ", alignment " << alignment << " (stride " << stride << "), block "
        << blockSize;
    return out.str();
  }
};

// Both ends are included and low must not exceed high. The distribution is made anew for each
// call, so the generator holds all the state.
int uniformInt(std::mt19937& random, int low, int high) {
  return std::uniform_int_distribution<int>(low, high)(random);
}

std::uint32_t uniformSize(std::mt19937& random, std::uint32_t low, std::uint32_t high) {
  return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
}

// Each draw moves the shared generator on, so a draw added, removed or reordered here or in
// randomPage changes every later case of a run. The standard library also has a say: the same seed
// may give other cases where uniform_int_distribution is implemented differently.
Case randomCase(std::mt19937& random) {
  Case c{};
  // One case in ten gets strength 0, one in ten a negative one, and the rest 1 to 130, so values
  // past both ends of the clamp come up.
  const int strengthKind = uniformInt(random, 0, 9);
  c.strength = strengthKind == 0 ? 0
                                 : (strengthKind == 1 ? uniformInt(random, -130, -1)
                                                      : uniformInt(random, 1, 130));
  // Three cases in four keep 150. The next line then overrides about one in twenty-one with 255,
  // which the detection test leaves out of its count.
  c.midTone = uniformInt(random, 0, 3) == 0 ? uniformInt(random, 0, 255) : 150;
  if (uniformInt(random, 0, 20) == 0) c.midTone = 255;
  c.bits = uniformInt(random, 0, 1) ? 24 : 8;
  // One page in five is at most 17 pixels wide, so that very short rows are well represented.
  c.width =
      uniformInt(random, 0, 4) == 0 ? uniformSize(random, 1, 17) : uniformSize(random, 1, 300);
  c.height = uniformSize(random, 1, 90);
  // Alignments that are no power of two are wanted here: for them the stride rule is not a plain
  // round-up.
  c.alignment = uniformSize(random, 1, 16);
  const std::uint32_t side = std::min(c.width, c.height);
  // The test of side also keeps the range valid, since a distribution from 23 to a smaller side is
  // not allowed. With a side of 90, three cases in four draw from 23..90 and the others from
  // 1..90.
  c.blockSize = side >= 23 && uniformInt(random, 0, 3) != 0 ? uniformSize(random, 23, side)
                                                            : uniformSize(random, 1, side);
  c.stride = referenceStride(c.width, c.bits, c.alignment);
  return c;
}

// A page-like picture: tiles of a paper tone with a little noise, some of
// them mottled or dark, with strokes of ink; fill bytes get random bytes.
std::vector<unsigned char> randomPage(std::mt19937& random, const Case& c) {
  std::vector<unsigned char> page(std::size_t{c.stride} * c.height);
  // Every byte is filled first and the pixels are written over it below, which leaves the random
  // values in the fill bytes only.
  for (unsigned char& byte : page) byte = static_cast<unsigned char>(random());
  const std::uint32_t tile = uniformSize(random, 8, 64);
  // The extra column takes the partial tile at the right edge: width 300 with tiles of 64 gives 5
  // columns, and x = 299 falls in column 4. When the width divides evenly the last column is
  // simply not used.
  const int columns = static_cast<int>(c.width / tile + 1);
  const int rows = static_cast<int>(c.height / tile + 1);
  std::vector<int> tone(static_cast<std::size_t>(columns * rows));
  std::vector<int> noise(tone.size());
  for (std::size_t t = 0; t < tone.size(); ++t) {
    // One tile in five takes any tone from 0 to 255, the others a light one. Noise is drawn apart
    // from tone, so a light tile can be mottled and a dark one smooth.
    tone[t] =
        uniformInt(random, 0, 4) == 0 ? uniformInt(random, 0, 255) : uniformInt(random, 170, 255);
    noise[t] =
        uniformInt(random, 0, 3) == 0 ? uniformInt(random, 0, 60) : uniformInt(random, 0, 12);
  }
  const int ink = uniformInt(random, 0, 20);  // percent of ink pixels
  const std::uint32_t bytesPerPixel = c.bits / 8;
  for (std::uint32_t y = 0; y < c.height; ++y) {
    for (std::uint32_t x = 0; x < c.width; ++x) {
      const std::size_t t = static_cast<std::size_t>(static_cast<int>(y / tile) * columns +
                                                     static_cast<int>(x / tile));
      // The draw is 0..99, so ink 0 marks no pixel and ink 20 about one in five.
      const bool inked = uniformInt(random, 0, 99) < ink;
      const int base = inked ? uniformInt(random, 0, 120) : tone[t];
      for (std::uint32_t ch = 0; ch < bytesPerPixel; ++ch) {
        // Drawn per channel, so the three channels of a pixel differ a little. Grey pages make no
        // draw here.
        const int tint = bytesPerPixel == 3 ? uniformInt(random, -8, 8) : 0;
        // The sum can run from -68 (0 - 8 - 60) to 323 (255 + 8 + 60), hence the clamp before the
        // cast, which would otherwise wrap dark pixels to light ones and the reverse.
        const int value = base + tint + uniformInt(random, -noise[t], noise[t]);
        page[std::size_t{y} * c.stride + x * bytesPerPixel + ch] =
            static_cast<unsigned char>(std::clamp(value, 0, 255));
      }
    }
  }
  return page;
}

class ReferenceComparison : public ::testing::Test {
 protected:
  // Shared by both comparisons; the detection test also takes its minimum count from it.
  static constexpr int kCases = 1500;
};

TEST_F(ReferenceComparison, ForcedScalarRunsTheScalarKernels) {
  const char* forced = std::getenv("NUV_BKGREMOVAL_FORCE_SCALAR");
  const std::string active = nuv::kernels::ActiveKernels().name;
  RecordProperty("kernels", active);
  // Only the value "1" makes this test demand anything; otherwise the kernel name is just
  // recorded. The null check must come first, as a std::string cannot be built from a null
  // pointer.
  if (forced != nullptr && std::string(forced) == "1") {
    EXPECT_EQ(active, "scalar");
  }
}

TEST_F(ReferenceComparison, ApplyMatchesTheReference) {
  // The fixed seed repeats the same cases in each run, so the case number in the trace is enough
  // to find a failure again.
  std::mt19937 random(20240601);
  for (int i = 0; i < kCases; ++i) {
    const Case c = randomCase(random);
    SCOPED_TRACE("case " + std::to_string(i) + ": " + c.describe());
    const std::size_t size = std::size_t{c.stride} * c.height;
    const std::vector<unsigned char> page = randomPage(random, c);
    std::vector<unsigned char> expected(size);
    // The expected page and the destination start from the same random bytes. Whatever Apply must
    // leave alone, the fill bytes or the whole page when Create returned false, is then checked by
    // the one comparison of dst with expected.
    for (unsigned char& byte : expected) byte = static_cast<unsigned char>(random());
    const std::vector<unsigned char> before = expected;

    CImageBkgRemoval engine;
    const bool configured =
        engine.Create(c.strength, static_cast<unsigned char>(c.midTone), c.alignment);
    std::array<unsigned char, 256> table{};
    // Strength -130 is looked up as -100. The reference's return value must agree with Create on
    // whether there is anything to apply.
    const int stored = std::clamp(c.strength, -100, 100);
    ASSERT_EQ(configured,
              nuv_test::referenceToneTable(stored, static_cast<unsigned>(c.midTone), table.data()));

    GuardedBuffer src(size);
    GuardedBuffer dst(size);
    src.assign(page);
    dst.assign(before);
    const std::uint32_t result = engine.Apply(c.width, c.height, c.bits, src.data(), dst.data());
    // Success is reported as the size of the whole block, stride x height, and an engine that is
    // not configured reports 0.
    ASSERT_EQ(result, configured ? static_cast<std::uint32_t>(size) : 0U);
    if (configured)
      nuv_test::referenceApplyPage(table.data(), c.bits, c.width, c.height, c.stride, page.data(),
                                   expected.data());
    ASSERT_EQ(dst.bytes(), expected);
    ASSERT_EQ(src.bytes(), page);
    ASSERT_TRUE(src.guardsIntact());
    ASSERT_TRUE(dst.guardsIntact());

    // In place gives the same bytes, fill bytes left as they were.
    if (configured) {
      GuardedBuffer inPlace(size);
      inPlace.assign(page);
      ASSERT_EQ(engine.Apply(c.width, c.height, c.bits, inPlace.data(), inPlace.data()), result);
      // Starts from the page and not from random bytes, because in place the fill bytes are those
      // of the page itself.
      std::vector<unsigned char> expectedInPlace = page;
      nuv_test::referenceApplyPage(table.data(), c.bits, c.width, c.height, c.stride, page.data(),
                                   expectedInPlace.data());
      ASSERT_EQ(inPlace.bytes(), expectedInPlace);
      ASSERT_TRUE(inPlace.guardsIntact());
    }
  }
}

TEST_F(ReferenceComparison, DetectionMatchesTheReference) {
  std::mt19937 random(7);
  int background = 0;
  for (int i = 0; i < kCases; ++i) {
    const Case c = randomCase(random);
    SCOPED_TRACE("case " + std::to_string(i) + ": " + c.describe());
    const std::size_t size = std::size_t{c.stride} * c.height;
    const std::vector<unsigned char> page = randomPage(random, c);

    CImageBkgRemoval engine;
    // The result is not looked at: the level is compared for every case, whether or not Create
    // accepted the strength.
    engine.Create(c.strength, static_cast<unsigned char>(c.midTone), c.alignment);
    GuardedBuffer src(size);
    src.assign(page);
    SAutoBkgRemovalParams params;
    params.blockSize = c.blockSize;
    const int level = engine.CalcAutoBackgroundLevel(params, c.width, c.height, c.bits, src.data());
    // The reference is given the mid-tone but not the strength, so a level that varied with the
    // strength would fail here.
    const int expected =
        nuv_test::referenceBackgroundLevel(static_cast<unsigned>(c.midTone), c.blockSize, c.width,
                                           c.height, c.bits, c.stride, page.data());
    ASSERT_EQ(level, expected);
    ASSERT_EQ(src.bytes(), page);
    ASSERT_TRUE(src.guardsIntact());
    if (expected != 0 && c.midTone != 255) ++background;
  }
  // The pages must exercise the background rules, not only propose 0.
  EXPECT_GT(background, kCases / 10);
}

}  // namespace
