// The tone table: worked tables, the closed form for every mid-tone and
// strength, and when the table is (not) rebuilt.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "EngineProbe.h"
#include "EngineReference.h"

namespace {

// Checks the 256-entry tone table over chosen examples, a full parameter sweep and the rules for
// when it is built. The helper sets both parameters before it asks for the table, because that
// request is what builds a missing or stale one. The pointer it returns refers to the engine's own
// array, so the engine must outlive it and a later build changes what it shows. The last two tests
// mark entry 0 instead, to tell stored bytes from freshly computed ones.
const unsigned char* builtTable(EngineProbe& engine, int midTone, int strength) {
  engine.setMidToneValue(static_cast<unsigned char>(midTone));
  engine.setBackgroundStrength(strength);
  return engine.contrastTable();
}

// whitePoint is the lowest input expected to give 255. It is 255 itself when the strength leaves
// the tones unchanged.
struct TableCase {
  int midTone;
  int strength;
  int whitePoint;
  std::vector<std::pair<int, int>> entries;  // input -> output
};

std::ostream& operator<<(std::ostream& out, const TableCase& c) {
  return out << "mid-tone " << c.midTone << ", strength " << c.strength;
}

class WorkedTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(WorkedTable, HasTheTellingEntries) {
  const TableCase& c = GetParam();
  EngineProbe engine;
  const unsigned char* table = builtTable(engine, c.midTone, c.strength);
  ASSERT_NE(table, nullptr);
  for (const auto& [in, out] : c.entries) {
    EXPECT_EQ(table[in], out) << "entry " << in;
  }
  // White from the white point up, and not below it (unless it is 255).
  for (int i = c.whitePoint; i < 256; ++i) EXPECT_EQ(table[i], 255) << "entry " << i;
  // With mid-tone 0 and strength 100 the white point is 0, and the check below it would read index
  // -1.
  if (c.whitePoint > 0) {
    EXPECT_LT(table[c.whitePoint - 1], 255);
  }
}

// For mid-tone 150 and strength 10, 255 - 105 * 10 / 100 is 244.5, and the white point is 244.
// Inputs between the two are stretched and cut to whole numbers: 200 gives 150 + 50 * 105 / 94 =
// 205.85, so 205.
INSTANTIATE_TEST_SUITE_P(
    Cases, WorkedTable,
    ::testing::Values(
        TableCase{150, 10, 244, {{0, 0}, {150, 150}, {160, 161}, {200, 205}, {243, 253}}},
        TableCase{150, 1, 254, {{253, 253}, {254, 255}}},
        TableCase{150, 50, 202, {{151, 152}, {176, 202}, {201, 252}, {202, 255}}},
        TableCase{150, 99, 151, {{150, 150}, {151, 255}}},
        TableCase{150, 100, 150, {{149, 149}, {150, 255}}},
        TableCase{245, 95, 245, {{244, 244}, {245, 255}}},
        TableCase{245, 94, 246, {{245, 245}, {246, 255}}},
        TableCase{150, -30, 255, {{0, 0}, {150, 150}, {200, 200}, {254, 254}}},
        TableCase{100, 25, 216, {{101, 101}, {158, 177}, {215, 253}, {216, 255}}},
        TableCase{0, 50, 127, {{0, 0}, {1, 2}, {63, 126}, {126, 252}, {127, 255}}},
        TableCase{0, 100, 0, {}}, TableCase{255, 40, 255, {{0, 0}, {128, 128}, {254, 254}}}));

// The incremental build and the closed form agree for every mid-tone and
// every non-zero strength.
TEST(ContrastTable, MatchesTheClosedFormEverywhere) {
  EngineProbe engine;
  for (int midTone = 0; midTone < 256; ++midTone) {
    for (int strength = -100; strength <= 100; ++strength) {
      // Strength 0 yields a null table, which would end the sweep at the assertion below.
      if (strength == 0) continue;
      const unsigned char* table = builtTable(engine, midTone, strength);
      ASSERT_NE(table, nullptr);
      unsigned char expected[256];
      ASSERT_TRUE(nuv_test::referenceToneTable(strength, static_cast<unsigned>(midTone), expected));
      for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(table[i], expected[i])
            << "mid-tone " << midTone << ", strength " << strength << ", entry " << i;
      }
    }
  }
}

TEST(ContrastTable, AllNegativeStrengthsGiveTheIdentity) {
  EngineProbe engine;
  for (int midTone : {0, 1, 100, 150, 254, 255}) {
    for (int strength : {-100, -57, -1}) {
      const unsigned char* table = builtTable(engine, midTone, strength);
      ASSERT_NE(table, nullptr);
      // A negative strength still builds a table, unlike strength 0, but each entry maps to
      // itself.
      for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], i) << midTone << "/" << strength;
    }
  }
}

TEST(ContrastTable, StrengthZeroBuildsNothing) {
  for (int midTone : {0, 150, 255}) {
    EngineProbe engine;
    engine.setMidToneValue(static_cast<unsigned char>(midTone));
    // A new engine already has strength 0. Marking first shows that the refused build leaves the
    // bytes alone.
    engine.poisonTable();
    EXPECT_FALSE(engine.buildContrastTable());
    EXPECT_FALSE(engine.tableBuilt());
    EXPECT_TRUE(engine.tablePoisoned());
  }
}

TEST(ContrastTable, BuiltTableIsNotRecomputed) {
  EngineProbe engine;
  ASSERT_FALSE(engine.buildContrastTable());
  engine.setBackgroundStrength(10);
  ASSERT_TRUE(engine.buildContrastTable());
  // A rebuild at strength 10 would put 0 back in entry 0, so a surviving mark proves that the
  // second call only reported success.
  engine.poisonTable();
  EXPECT_TRUE(engine.buildContrastTable());
  EXPECT_TRUE(engine.tablePoisoned());
  const unsigned char* first = engine.contrastTable();
  EXPECT_EQ(engine.contrastTable(), first);
  EXPECT_EQ(first, engine.tableBytes());
}

}  // namespace
