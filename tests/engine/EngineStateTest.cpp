// Parameters, defaults and the built/stale state of the tone table.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>

#include "EngineProbe.h"
#include "ImageBkgRemoval.h"

namespace {

// Checks which parameter values the engine stores, what its calls return, and how changes to them
// affect the tone table. The table's state is read in two ways: the built flag tells whether it is
// current, and a mark in entry 0 tells whether its bytes were computed again. The BuiltEngine
// tests start from a built and marked table, make one kind of change, then ask one of two helpers
// whether the mark survived. The closing test covers the separate parameter struct for automatic
// detection.
TEST(EngineDefaults, NewObjectIsUnconfigured) {
  EngineProbe engine;
  EXPECT_EQ(engine.getMidToneValue(), 150U);
  EXPECT_EQ(engine.getBackgroundStrength(), 0);
  EXPECT_EQ(engine.rowAlignment(), 1U);
  EXPECT_FALSE(engine.tableBuilt());
  EXPECT_EQ(engine.contrastTable(), nullptr);
  // Strength 0 alone makes this fail: the same mid-tone and row alignment succeed with a non-zero
  // strength further down.
  EXPECT_FALSE(engine.Create(0, 150, 1));
  EXPECT_FALSE(engine.tableBuilt());
}

TEST(EngineDefaults, PublicConstants) {
  EXPECT_EQ(CImageBkgRemoval::DEFAULT_MIDTONE_VALUE, 150);
  EXPECT_EQ(CImageBkgRemoval::DEFAULT_HIGHLIGTH_THRESHOLD, 150);
  EXPECT_EQ(CImageBkgRemoval::DEFAULT_MIN_MONOABS_LEVEL, 180);
  EXPECT_EQ(CImageBkgRemoval::DEFAULT_BACKGROUND_STD_THRESHOLD, 5000U);
  EXPECT_EQ(CImageBkgRemoval::DEFAULT_BACKGROUND_OFFSET, 10);
  // One above the maximum strength, so it cannot be confused with a valid level.
  EXPECT_EQ(CImageBkgRemoval::BAD_BACKGROUND_STRENGTH_VALUE, 101);
  EXPECT_EQ(CImageBkgRemoval::BACKGROUND_LEVEL_STD_THRESHOLD1, 225U);
  EXPECT_EQ(CImageBkgRemoval::BACKGROUND_LEVEL_STD_THRESHOLD2, 400U);
  EXPECT_EQ(CImageBkgRemoval::HIGHLIGHT_PIXEL_THRESHOLD, 512U);
  EXPECT_EQ(CImageBkgRemoval::DEFAULT_BLOCK_SIZE, 32U);
  EXPECT_EQ(CImageBkgRemoval::MIN_BACKGROUND_STRENGTH, -100);
  EXPECT_EQ(CImageBkgRemoval::MAX_BACKGROUND_STRENGTH, 100);
  EXPECT_EQ(CImageBkgRemoval::APPLY_BAD_ARGUMENTS, 0xFFFFFFFFU);
}

// What a caller applies for a detection: its result, or nothing (0) for
// the rejection value.
TEST(EngineDefaults, DetectedStrengthIsTheLevelOrZeroForARefusal) {
  struct Case {
    int level, strength;
  };
  // Levels from -100 to 100 pass through with their sign. Not only 101 but also 255 gives 0.
  for (const Case c :
       {Case{-100, -100}, Case{0, 0}, Case{33, 33}, Case{100, 100}, Case{101, 0}, Case{255, 0}}) {
    EXPECT_EQ(CImageBkgRemoval::detectedStrength(c.level), c.strength) << "level " << c.level;
  }
}

TEST(EngineDefaults, MidToneReadsBackWithoutSign) {
  CImageBkgRemoval engine;
  EXPECT_TRUE(engine.setMidToneValue(255));
  // A mid-tone read back through a signed char would give -1 here instead of 255.
  EXPECT_EQ(engine.getMidToneValue(), 255U);
  EXPECT_TRUE(engine.setMidToneValue(0));
  EXPECT_EQ(engine.getMidToneValue(), 0U);
}

// A request outside -100..100 is reported as not accepted, yet the nearest limit is still stored,
// so false does not mean that the old strength remains.
struct StrengthCase {
  int requested;
  bool accepted;
  int stored;
};

std::ostream& operator<<(std::ostream& out, const StrengthCase& c) {
  return out << "strength " << c.requested;
}

class SetBackgroundStrength : public ::testing::TestWithParam<StrengthCase> {};

TEST_P(SetBackgroundStrength, ClampsAndReports) {
  const StrengthCase& c = GetParam();
  CImageBkgRemoval engine;
  EXPECT_EQ(engine.setBackgroundStrength(c.requested), c.accepted);
  EXPECT_EQ(engine.getBackgroundStrength(), c.stored);
}

// Passing 101 straight to the setter stores full strength, 100, which is why a detection result
// goes through detectedStrength() first. The lowest int is written as a subtraction because
// 2147483648 does not fit an int.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetBackgroundStrength,
    ::testing::Values(StrengthCase{150, false, 100}, StrengthCase{-101, false, -100},
                      StrengthCase{-100, true, -100}, StrengthCase{100, true, 100},
                      StrengthCase{CImageBkgRemoval::BAD_BACKGROUND_STRENGTH_VALUE, false, 100},
                      StrengthCase{1, true, 1}, StrengthCase{-1, true, -1},
                      StrengthCase{0, true, 0}, StrengthCase{-2147483647 - 1, false, -100}));

// The setter returns false for an out-of-range strength, but Create returns true, so a caller must
// read the strength back to notice the clamping.
TEST(CreateEngine, ClampsTheStrengthWithoutReport) {
  CImageBkgRemoval engine;
  EXPECT_TRUE(engine.Create(250, 150, 1));
  EXPECT_EQ(engine.getBackgroundStrength(), 100);
  EXPECT_TRUE(engine.Create(-250, 150, 1));
  EXPECT_EQ(engine.getBackgroundStrength(), -100);
}

// Create succeeds with 0 and with 12345, so its result says nothing about the row alignment.
TEST(CreateEngine, StoresAnyRowAlignmentUnchecked) {
  EngineProbe engine;
  EXPECT_TRUE(engine.Create(10, 150, 0));
  EXPECT_EQ(engine.rowAlignment(), 0U);
  EXPECT_TRUE(engine.Create(10, 150, 12345));
  EXPECT_EQ(engine.rowAlignment(), 12345U);
}

// A built object with a marked table: calls that must not rebuild keep the
// mark, calls that make the table stale lose it on the next use.
class BuiltEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(engine.Create(10, 150, 4));
    ASSERT_TRUE(engine.tableBuilt());
    // The mark must follow the build, which would otherwise overwrite it: entry 0 is 0 for these
    // parameters.
    engine.poisonTable();
  }

  // The flag is read before contrastTable(), since that call would build a stale table and set the
  // flag itself.
  bool keptTable() {
    if (!engine.tableBuilt()) return false;
    const unsigned char* table = engine.contrastTable();
    return table != nullptr && engine.tablePoisoned();
  }

  // Holds only for the first use after a change: contrastTable() sets the flag, so a second call
  // of this helper returns false.
  bool rebuiltOnNextUse() {
    if (engine.tableBuilt()) return false;
    const unsigned char* table = engine.contrastTable();
    return table != nullptr && engine.tableBuilt() && !engine.tablePoisoned();
  }

  EngineProbe engine;
};

TEST_F(BuiltEngine, SettingHeldValuesKeepsTheTable) {
  EXPECT_TRUE(engine.setBackgroundStrength(10));
  EXPECT_TRUE(engine.setMidToneValue(150));
  EXPECT_TRUE(keptTable());
}

TEST_F(BuiltEngine, CreateWithHeldValuesKeepsTheTable) {
  EXPECT_TRUE(engine.Create(10, 150, 4));
  EXPECT_TRUE(keptTable());
}

// The row alignment plays no part in the tone values, so a new one is stored without clearing the
// flag.
TEST_F(BuiltEngine, ChangingTheRowAlignmentKeepsTheTable) {
  EXPECT_TRUE(engine.Create(10, 150, 8));
  EXPECT_EQ(engine.rowAlignment(), 8U);
  EXPECT_TRUE(keptTable());
}

TEST_F(BuiltEngine, NewMidToneMakesTheTableStale) {
  EXPECT_TRUE(engine.setMidToneValue(151));
  EXPECT_TRUE(rebuiltOnNextUse());
}

TEST_F(BuiltEngine, CreateWithNewMidToneRebuilds) {
  EXPECT_TRUE(engine.Create(10, 151, 4));
  // Create builds at once, so the flag is set before anything asks for the table. The setters only
  // clear it and leave the work to the next use.
  EXPECT_TRUE(engine.tableBuilt());
  EXPECT_FALSE(engine.tablePoisoned());
}

TEST_F(BuiltEngine, NewStrengthMakesTheTableStale) {
  EXPECT_TRUE(engine.setBackgroundStrength(11));
  EXPECT_TRUE(rebuiltOnNextUse());
}

// The clamped value equals the one held, yet the flag is cleared.
TEST_F(BuiltEngine, StrengthClampedToTheHeldValueStillMakesTheTableStale) {
  // Going from strength 10 to 100 rebuilds the table and wipes the mark from the set-up, so it is
  // marked again. The request for 150 then clamps to the 100 already held.
  ASSERT_TRUE(engine.Create(100, 150, 4));
  engine.poisonTable();
  EXPECT_TRUE(keptTable());
  EXPECT_FALSE(engine.setBackgroundStrength(150));
  EXPECT_EQ(engine.getBackgroundStrength(), 100);
  EXPECT_TRUE(rebuiltOnNextUse());
}

// The old bytes are not handed out once the strength is 0: the result is null, not the table for
// strength 10.
TEST_F(BuiltEngine, StrengthZeroLeavesNoTable) {
  EXPECT_TRUE(engine.setBackgroundStrength(0));
  EXPECT_EQ(engine.contrastTable(), nullptr);
  EXPECT_FALSE(engine.tableBuilt());
}

TEST_F(BuiltEngine, ResetKeepsOnlyTheRowAlignment) {
  // Mid-tone 200 differs from the default, so the return to 150 is visible.
  ASSERT_TRUE(engine.Create(10, 200, 4));
  engine.resetToDefault();
  EXPECT_EQ(engine.getBackgroundStrength(), 0);
  EXPECT_EQ(engine.getMidToneValue(), 150U);
  EXPECT_EQ(engine.rowAlignment(), 4U);
  EXPECT_FALSE(engine.tableBuilt());
  EXPECT_EQ(engine.contrastTable(), nullptr);
}

// The source is still marked when copied. Finding the mark in both copies shows that they took
// over the bytes and the flag, and did not compute a table of their own.
TEST_F(BuiltEngine, CopiesCarryTheBuiltTable) {
  EngineProbe constructed(engine);
  EngineProbe assigned;
  assigned = engine;
  for (EngineProbe* copy : {&constructed, &assigned}) {
    EXPECT_TRUE(copy->tableBuilt());
    EXPECT_EQ(copy->getBackgroundStrength(), 10);
    EXPECT_EQ(copy->getMidToneValue(), 150U);
    EXPECT_EQ(copy->rowAlignment(), 4U);
    const unsigned char* table = copy->contrastTable();
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(copy->tablePoisoned());
    EXPECT_EQ(std::memcmp(table, engine.tableBytes(), 256), 0);
  }
}

TEST(AutoBkgRemovalParams, DefaultsCopiesAndCheck) {
  SAutoBkgRemovalParams params;
  EXPECT_EQ(params.highlightThreshold, 150);
  EXPECT_EQ(params.backgroundStdThreshold, 5000U);
  EXPECT_EQ(params.backgroundOffset, 10);
  EXPECT_EQ(params.minMonoAbsLevel, 180);
  EXPECT_EQ(params.blockSize, 32U);
  EXPECT_TRUE(params.checkparams());

  // Each field gets a different value, none of them its default, so a field that is skipped or
  // swapped in copying shows up. The set also fails checkparams(), and copying must carry it over
  // unchanged all the same.
  params.highlightThreshold = 1;
  params.backgroundStdThreshold = 2;
  params.backgroundOffset = -3;
  params.minMonoAbsLevel = 4;
  params.blockSize = 0;
  EXPECT_FALSE(params.checkparams());

  const SAutoBkgRemovalParams constructed(params);
  SAutoBkgRemovalParams assigned;
  SAutoBkgRemovalParams& result = (assigned = params);
  EXPECT_EQ(&result, &assigned);
  // The cast adds const so that both pointers have the same type, which the braced list needs to
  // deduce its element type.
  for (const SAutoBkgRemovalParams* copy :
       {&constructed, static_cast<const SAutoBkgRemovalParams*>(&assigned)}) {
    EXPECT_EQ(copy->highlightThreshold, 1);
    EXPECT_EQ(copy->backgroundStdThreshold, 2U);
    EXPECT_EQ(copy->backgroundOffset, -3);
    EXPECT_EQ(copy->minMonoAbsLevel, 4);
    EXPECT_EQ(copy->blockSize, 0U);
  }
}

}  // namespace
