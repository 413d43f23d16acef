// Which lookup each SIMD target plans for a table.  Exactness is the apply
// tests' business; here the point is that the fast path is really taken:
// a planner that fails to recognise the engine's ramps still gives exact
// bytes, only slower, and nothing else would notice.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "ImageBkgRemoval.h"
#include "KernelTargets.h"
#include "ToneTables.h"
#include "kernels/Kernels.h"

namespace kernels_test {
namespace {

using nuv::kernels::ToneLookup;

ToneTable engineTable(int midTone, int strength) {
  CImageBkgRemoval engine;
  engine.Create(strength, static_cast<unsigned char>(midTone), 1);
  ToneTable table{};
  std::copy_n(engine.contrastTable(), table.size(), table.begin());
  return table;
}

// Whether the table rises above the identity anywhere short of white.
bool hasRamp(const ToneTable& table) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i] != i && table[i] != 255) return true;
  }
  return false;
}

// The engine's ramp is tone + (tone - m) x q / g with q = 255 - white point
// and g = white point - m; a multiply-high computes it while q < g, that
// is for strengths below about 50, and the x86 targets up to AVX2, and
// AVX3, compute the steeper ones with 8 fraction bits.  (A few steeper tables happen
// to fit another base and step, which is fine: the planner checks every
// entry.)
bool computable(const ToneTable& table, int midTone, bool steep) {
  std::size_t whiteStart = table.size();
  while (whiteStart > 0 && table[whiteStart - 1] == 255) --whiteStart;
  const int q = 255 - static_cast<int>(whiteStart);
  const int g = static_cast<int>(whiteStart) - midTone;
  return hasRamp(table) && q >= 2 && g > 0 && (steep ? q >= g : q < g);
}

class ToneLookupTest : public ::testing::TestWithParam<KernelTarget> {
 protected:
  ToneLookup lookupOf(const ToneTable& table) const {
    return GetParam().kernels->toneLookup(table.data());
  }

  // What the target should plan where the others plan `elsewhere`: the
  // x86 target with byte permutations looks up whole every table it
  // cannot compute.
  ToneLookup expected(ToneLookup elsewhere) const {
#if HWY_ARCH_X86
    if (GetParam().target == HWY_AVX3_DL && elsewhere == ToneLookup::kShuffledRamp) {
      return ToneLookup::kPermutedTable;
    }
#endif
    return elsewhere;
  }

  // The same for a ramp steeper than a tone a step: computed where the
  // target widens its ramps (AVX3 its steep ones only, in kernels of their
  // own), else looked up as any table it cannot compute.
  ToneLookup expectedSteep() const {
#if HWY_ARCH_X86
    const std::int64_t target = GetParam().target;
    if (target == HWY_AVX3 || target == HWY_AVX2 || target == HWY_SSE4 || target == HWY_SSSE3) {
      return ToneLookup::kComputedRamp;
    }
#endif
    return expected(ToneLookup::kShuffledRamp);
  }
};

TEST_P(ToneLookupTest, GentleEngineRampsAreComputed) {
  int computed = 0;
  for (const int midTone : {0, 1, 100, 150, 200, 254, 255}) {
    for (int strength = -100; strength <= 100; ++strength) {
      if (strength == 0) continue;
      const ToneTable table = engineTable(midTone, strength);
      if (!computable(table, midTone, false)) continue;
      ++computed;
      EXPECT_EQ(lookupOf(table), expected(ToneLookup::kComputedRamp))
          << "mid-tone " << midTone << ", strength " << strength;
    }
  }
  EXPECT_GT(computed, 150) << "the test should see most gentle strengths";
}

// Steep ramps go by 8 fraction bits where the target widens its ramps,
// which reproduces most of them (the planner checks every entry; the rest
// are looked up); the other targets look them all up.
TEST_P(ToneLookupTest, SteepEngineRampsAreMostlyComputedWhereTheTargetWidensThem) {
  const bool widens = expectedSteep() == ToneLookup::kComputedRamp;
  int steep = 0;
  int computed = 0;
  for (int strength = 1; strength <= 100; ++strength) {
    const ToneTable table = engineTable(CImageBkgRemoval::DEFAULT_MIDTONE_VALUE, strength);
    if (!computable(table, CImageBkgRemoval::DEFAULT_MIDTONE_VALUE, true)) continue;
    ++steep;
    const ToneLookup lookup = lookupOf(table);
    if (lookup == ToneLookup::kComputedRamp) {
      ++computed;
    } else {
      EXPECT_EQ(lookup, expected(ToneLookup::kShuffledRamp)) << "strength " << strength;
    }
  }
  EXPECT_GE(steep, 45) << "strengths from 50 up are steep";
  if (widens) {
    EXPECT_GE(computed * 10, steep * 8) << computed << " of " << steep << " computed";
  } else {
    EXPECT_EQ(computed, 0);
  }
}

TEST_P(ToneLookupTest, TheProposedStrengthsOfDocumentPagesAreComputed) {
  for (int strength = 2; strength < 50; ++strength) {
    EXPECT_EQ(lookupOf(engineTable(CImageBkgRemoval::DEFAULT_MIDTONE_VALUE, strength)),
              expected(ToneLookup::kComputedRamp))
        << "strength " << strength;
  }
}

// A table one entry off a computed ramp must fall back to the shuffles: a
// gentle ramp, computed on every target, and a steep one, computed where
// the target widens its ramps.
TEST_P(ToneLookupTest, ATableOneEntryOffTheRampIsShuffled) {
  for (const int strength : {40, 71}) {
    const ToneTable table = engineTable(150, strength);
    const ToneLookup planned = lookupOf(table);
    ASSERT_EQ(planned, strength == 40 ? expected(ToneLookup::kComputedRamp) : expectedSteep());
    if (planned != ToneLookup::kComputedRamp) continue;
    for (std::size_t i = 151; i < 255; ++i) {
      for (const int change : {-1, 1}) {
        ToneTable changed = table;
        changed[i] = static_cast<std::uint8_t>(std::clamp(changed[i] + change, 0, 255));
        if (changed == table) continue;
        EXPECT_EQ(lookupOf(changed), expected(ToneLookup::kShuffledRamp))
            << "strength " << strength << ", entry " << i << " " << change;
      }
    }
  }
}

TEST_P(ToneLookupTest, ArbitraryTablesAreShuffled) {
  std::mt19937 random(7);
  for (const ToneTable& table : ArbitraryToneTables(50, random)) {
    EXPECT_EQ(lookupOf(table), expected(ToneLookup::kShuffledRamp));
  }
}

std::string targetName(const ::testing::TestParamInfo<KernelTarget>& info) {
  return TestNameOf(info.param);
}

INSTANTIATE_TEST_SUITE_P(Targets, ToneLookupTest, ::testing::ValuesIn(RunnableKernelTargets()),
                         targetName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ToneLookupTest);

}  // namespace
}  // namespace kernels_test
